/*
 * Builds the list of selectable providers, placing the built-in endpoints between two fixed
 * entries whose ids the editor also compares against.
 */
#include "window/editor/preset_provider_choice.h"

#include "providers/provider_endpoint.h"

#include <QCoreApplication>

namespace quillet {

const QString PresetProviderChoice::onDeviceID = QStringLiteral("onDevice");
const QString PresetProviderChoice::customID = QStringLiteral("custom");

const QList<PresetProviderChoice>& PresetProviderChoice::all() {
    // Built on the first call and then shared. The translated names keep the language installed at
    // that moment; a translator installed later doesn't change them.
    static const QList<PresetProviderChoice> choices = [] {
        QList<PresetProviderChoice> list;
        list.append({onDeviceID, QCoreApplication::translate("PresetProviderChoice", "On Device")});
        // Vendor names are names, not words: they stay as the endpoints spell them.
        for (const ProviderEndpoint& endpoint : ProviderEndpoint::builtIns())
            list.append({endpoint.id, endpoint.displayName});
        list.append(
            {customID, QCoreApplication::translate("PresetProviderChoice", "Custom\u2026")});
        return list;
    }();
    return choices;
}

} // namespace quillet
