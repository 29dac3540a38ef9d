#pragma once

#include <QList>
#include <QString>

namespace quillet {

// One entry of the editor's provider picker: the id stored in Preset::providerID and the name
// shown for it.
struct PresetProviderChoice {
    QString id;
    QString name;

    static const QString onDeviceID; // "onDevice"
    static const QString customID;   // "custom"

    // "On Device", the built-in endpoints in their order, then "Custom…". Made on first use.
    static const QList<PresetProviderChoice>& all();
};

} // namespace quillet
