/*
 * Fills the main view's table of pane functions with the real preset editor and settings page.
 */
#include "window/main/main_view_panes.h"

#include "controllers/updater_controller.h"
#include "presets/preset_store.h"
#include "window/editor/preset_editor_model.h"
#include "window/editor/preset_editor_view.h"
#include "window/settings/settings_view.h"

namespace quillet {

MainViewPanes mainViewPanes(UpdaterController& updater) {
    MainViewPanes panes;
    panes.makeEditor = [](const Preset& preset, PresetStore& store, bool isActive,
                          std::function<void()> onChanged, std::function<void()> onUse,
                          QWidget* parent) -> QWidget* {
        // The model's loader, key store and test runner keep their defaults; the view owns it.
        auto* model = new PresetEditorModel(preset, store, std::move(onChanged));
        auto* editor = new PresetEditorView(model, isActive, parent);
        // With the editor as receiver, the connection ends when the editor does.
        QObject::connect(editor, &PresetEditorView::useRequested, editor, std::move(onUse));
        return editor;
    };
    panes.setEditorActive = [](QWidget* editor, bool isActive) {
        // The main view passes whatever its detail pane holds, possibly a placeholder, so other
        // widgets are ignored.
        if (auto* view = qobject_cast<PresetEditorView*>(editor))
            view->setActive(isActive);
    };
    // The updater is captured by reference and must outlive each copy of the panes.
    panes.makeSettings = [&updater](QWidget* parent) -> QWidget* {
        return new SettingsView(updater, parent);
    };
    return panes;
}

} // namespace quillet
