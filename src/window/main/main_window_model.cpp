#include "window/main/main_window_model.h"

#include "presets/preset_store.h"

namespace quillet {

MainWindowModel& MainWindowModel::shared() {
    // Never destroyed: callbacks installed here may still be asked for while the program ends.
    static auto* instance = new MainWindowModel(PresetStore::shared());
    return *instance;
}

MainWindowModel::MainWindowModel(PresetStore& store, QObject* parent)
    : QObject(parent)
    , m_store(store) {}

void MainWindowModel::setSelection(const std::optional<MainSidebarItem>& selection) {
    if (m_selection == selection)
        return;
    m_selection = selection;
    Q_EMIT selectionChanged();
}

void MainWindowModel::setShowingPackPicker(bool showing) {
    if (m_isShowingPackPicker == showing)
        return;
    m_isShowingPackPicker = showing;
    Q_EMIT isShowingPackPickerChanged();
}

void MainWindowModel::prepareSelection(bool showingSettings) {
    if (showingSettings) {
        setSelection(MainSidebarItem::settings());
        return;
    }
    if (m_selection && m_selection->isPreset())
        return;
    // The active preset already falls back to the first one.
    const std::optional<Preset> active = m_store.activePreset();
    setSelection(active ? std::optional(MainSidebarItem::preset(active->id)) : std::nullopt);
}

} // namespace quillet
