#pragma once

#include "support/stored_settings.h"

#include "platform/user_defaults.h"
#include "presets/preset_store.h"
#include "window/main/main_window_model.h"

#include <QStringList>

#include <memory>

// A store of named presets over a cleared settings file, and a window model over it that
// counts the calls of its change callback.
namespace windowfixture {

inline quillet::Preset named(const QString& name) {
    quillet::Preset preset = quillet::Preset::defaultPresets(false).at(1); // a fresh id each time
    preset.name = name;
    return preset;
}

struct Presets {
    std::unique_ptr<quillet::PresetStore> store;
    std::unique_ptr<quillet::MainWindowModel> model;
    int changes = 0;

    // `active` is the index of the active preset.
    explicit Presets(const QStringList& names, int active = 0) {
        storedsettings::clear();
        store = std::make_unique<quillet::PresetStore>(quillet::UserDefaults::standard());
        QList<quillet::Preset> presets;
        for (const QString& name : names)
            presets.append(named(name));
        store->setPresets(presets);
        if (!presets.isEmpty())
            store->setActivePresetID(presets.at(active).id);
        model = std::make_unique<quillet::MainWindowModel>(*store);
        model->onChanged = [this] { ++changes; };
    }

    QUuid id(int index) const { return store->presets().at(index).id; }
    QStringList names() const {
        QStringList list;
        for (const quillet::Preset& preset : store->presets())
            list.append(preset.name);
        return list;
    }
    int indexOf(const QString& name) const { return int(names().indexOf(name)); }
    QUuid idOf(const QString& name) const { return id(indexOf(name)); }
};

} // namespace windowfixture
