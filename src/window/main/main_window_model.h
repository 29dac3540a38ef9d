#pragma once

#include "window/main/main_sidebar_item.h"

#include <QObject>

#include <functional>
#include <optional>

namespace quillet {

class PresetStore;

// What the main window shows and outlasts it: the sidebar selection, whether the pack picker
// is up, the store, and the change callback of whoever opened the window last. Setters
// notify only on a real change. Main thread only.
class MainWindowModel : public QObject {
    Q_OBJECT
public:
    // The program's model over the shared store, made on first use and kept until the end.
    static MainWindowModel& shared();

    explicit MainWindowModel(PresetStore& store, QObject* parent = nullptr);

    const std::optional<MainSidebarItem>& selection() const { return m_selection; }
    void setSelection(const std::optional<MainSidebarItem>& selection);

    bool isShowingPackPicker() const { return m_isShowingPackPicker; }
    void setShowingPackPicker(bool showing);

    PresetStore& store() const { return m_store; }

    // Called after every change the window makes to the presets. A plain field: replacing it
    // notifies nobody.
    std::function<void()> onChanged;

    // Settings when asked for; otherwise a selected preset stays (even one deleted meanwhile),
    // and no selection or Settings becomes the active preset, or nothing in an empty store.
    void prepareSelection(bool showingSettings);

Q_SIGNALS:
    void selectionChanged();
    void isShowingPackPickerChanged();

private:
    PresetStore& m_store;
    std::optional<MainSidebarItem> m_selection;
    bool m_isShowingPackPicker = false;
};

} // namespace quillet
