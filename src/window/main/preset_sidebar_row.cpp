/*
 * Composes the texts of a sidebar row on demand from the preset and the active flag, and stores
 * none of them.
 */
#include "window/main/preset_sidebar_row.h"

#include "rewrite/provider_hub.h"

namespace quillet {

QString PresetSidebarRow::subtitle() const {
    const QString provider = preset.providerDisplayName();
    if (preset.providerID == ProviderHub::onDeviceProviderID || preset.model.isEmpty())
        return provider;
    return provider + QStringLiteral(" \u00B7 ") + preset.model;
}

QString PresetSidebarRow::accessibleText() const {
    // Both values go in with one arg call, so a "%2" inside a preset's name stays as typed.
    return tr("%1, %2").arg(preset.name, subtitle());
}

QString PresetSidebarRow::accessibleValue() const {
    return isActive ? tr("Active preset") : QString();
}

QString PresetSidebarRow::helpText() const {
    return isActive ? tr("The hotkey runs this preset")
                    : tr("Choose Use Preset to run this from the hotkey");
}

} // namespace quillet
