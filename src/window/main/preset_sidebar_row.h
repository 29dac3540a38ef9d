#pragma once

#include "presets/preset.h"

#include <QCoreApplication>
#include <QString>

namespace quillet {

// What one preset's row in the sidebar says: its name, the provider and model under it, and
// whether it carries the active mark. The sidebar's delegate draws it; selecting, the context
// menu and dragging belong to the main view.
struct PresetSidebarRow {
    Q_DECLARE_TR_FUNCTIONS(PresetSidebarRow)

public:
    Preset preset;
    bool isActive = false;

    // The provider label, then " · " and the model unless the preset runs on the device or
    // names no model.
    QString subtitle() const;
    // What assistive technologies read for the row: the name and the subtitle together.
    QString accessibleText() const;
    // "Active preset" on the active row, empty elsewhere.
    QString accessibleValue() const;
    // The tooltip.
    QString helpText() const;
};

} // namespace quillet
