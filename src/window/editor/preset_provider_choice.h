#pragma once

#include "providers/provider_ids.h"

#include <QList>
#include <QString>

namespace quillet {

// One entry of the editor's provider picker: the id stored in Preset::providerID and the name
// shown for it.
struct PresetProviderChoice {
    QString id;
    QString name;

    // The editor's names for the two ids that are not a built-in endpoint's.
    static constexpr const QString& onDeviceID = onDeviceProviderID;
    static constexpr const QString& customID = customProviderID;

    // "On Device", the built-in endpoints in their order, then "Custom…". Made on first use.
    static const QList<PresetProviderChoice>& all();
};

} // namespace quillet
