#pragma once

#include <functional>

class QWidget;

namespace quillet {

class PresetStore;
class UpdaterController;
struct Preset;

// The detail panes that the main view shows, made by whoever builds the view: the program's
// own editor and settings page, or stand-ins in tests. Each made widget is handed a parent and
// belongs to the view from then on.
struct MainViewPanes {
    // The editor of one stored preset. It saves through `store`, reports each saved change
    // through `onChanged` and makes the preset the active one through `onUse`. A new editor is
    // made for each selection of a preset; the old one is hidden, then deleted, and flushes
    // pending edits as it goes.
    std::function<QWidget*(const Preset& preset, PresetStore& store, bool isActive,
                           std::function<void()> onChanged, std::function<void()> onUse,
                           QWidget* parent)>
        makeEditor;
    // The shown editor's preset became, or stopped being, the active one.
    std::function<void(QWidget* editor, bool isActive)> setEditorActive;
    // The settings page.
    std::function<QWidget*(QWidget* parent)> makeSettings;
};

// The program's panes: the preset editor and the settings page over `updater`.
MainViewPanes mainViewPanes(UpdaterController& updater);

} // namespace quillet
