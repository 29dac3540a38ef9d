#pragma once

#include "presets/preset.h"
#include "presets/preset_pack.h"
#include "window/main/main_view_panes.h"

#include <QPointer>
#include <QSet>
#include <QUuid>
#include <QVariantMap>
#include <QWidget>

#include <memory>
#include <optional>

class QMenu;
class QMessageBox;
class QToolButton;
class QVBoxLayout;

namespace quillet {

class MainSidebarList;
class MainSidebarModel;
class MainWindowModel;
class PresetPackPickerView;
class PresetStore;

// The main window's content: the sidebar of presets with the Settings item, the bar under it
// (add, delete, transfer), and the detail pane with the selected preset's editor or the
// settings page. It owns the delete confirmation and the pack picker, and follows the import
// notification. Every change it makes to the presets ends in the window model's change
// callback, read at that moment. Main thread only.
class MainView : public QWidget {
    Q_OBJECT
public:
    MainView(MainWindowModel& model, MainViewPanes panes, QWidget* parent = nullptr);
    ~MainView() override;

    MainWindowModel& model() const { return m_model; }
    PresetStore& store() const;

    // The stored preset that the sidebar selects; none for Settings, nothing, or a preset
    // that is gone.
    std::optional<Preset> selectedPreset() const;
    bool isActive(const Preset& preset) const;

    // The view's operations.
    void addPreset();
    void deleteSelectedPreset();
    void requestDelete(const Preset& preset);
    void confirmDelete(const QUuid& id);
    void usePreset(const Preset& preset);
    void usePresetFromEditor(const QUuid& id);
    void movePresets(const QSet<int>& fromOffsets, int toOffset);
    void showPackPicker();
    void cancelPackPicker();
    void addPresets(PresetPackDocument pack);
    void importPresets();
    void exportAllPresets();
    void exportPreset(const Preset& preset);
    void handleDidImport(const QVariantMap& userInfo);
    void forwardChanged();

    // The delete flow.
    const std::optional<Preset>& presetPendingDeletion() const { return m_presetPendingDeletion; }
    bool isShowingDeleteConfirmation() const { return m_isShowingDeleteConfirmation; }
    // “Name” will be permanently deleted.
    static QString deleteConfirmationMessage(const QString& name);

    // The parts, for the window and for tests.
    MainSidebarList* sidebar() const { return m_sidebar; }
    MainSidebarModel* sidebarModel() const { return m_sidebarModel; }
    QToolButton* addButton() const { return m_addButton; }
    QToolButton* deleteButton() const { return m_deleteButton; }
    QToolButton* transferButton() const { return m_transferButton; }
    QMenu* transferMenu() const { return m_transferMenu; }
    // While shown.
    QMessageBox* deleteConfirmation() const;
    PresetPackPickerView* packPicker() const;
    // The detail pane's widget now shown.
    QWidget* detail() const { return m_detail; }
    // The context menu of one preset's row.
    std::unique_ptr<QMenu> makeRowMenu(const Preset& preset);

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct DetailState {
        enum class Kind { None, Placeholder, Settings, Editor };
        Kind kind = Kind::None;
        QUuid presetID;
        bool operator==(const DetailState& other) const = default;
    };

    QWidget* makeSidebar();
    QWidget* makeBottomBar(QWidget* parent);
    QWidget* makePlaceholder();
    QToolButton* makeBarButton(const QString& symbol, const QString& name, const QString& help,
                               QWidget* parent);

    std::optional<Preset> storedPreset(const QUuid& id) const;
    void callChanged();
    void selectionDidChange();
    void presetsDidChange();
    void syncSidebarSelection();
    void sidebarSelectionDidChange();
    void updateControls();
    void rebuildTransferMenu();
    void updateDetail();
    void replaceDetail(DetailState state);
    void syncEditorActive();
    void presentDeleteConfirmation();
    void dismissDeleteConfirmation();
    void syncPackPicker();
    void showRowMenu(const QPoint& position);

    MainWindowModel& m_model;
    MainViewPanes m_panes;

    std::optional<Preset> m_presetPendingDeletion;
    bool m_isShowingDeleteConfirmation = false;

    MainSidebarModel* m_sidebarModel = nullptr;
    MainSidebarList* m_sidebar = nullptr;
    QToolButton* m_addButton = nullptr;
    QToolButton* m_deleteButton = nullptr;
    QToolButton* m_transferButton = nullptr;
    QMenu* m_transferMenu = nullptr;
    QWidget* m_detailHost = nullptr;
    QVBoxLayout* m_detailLayout = nullptr;
    QPointer<QWidget> m_detail;
    DetailState m_detailState;
    bool m_editorActive = false;
    QPointer<QMessageBox> m_deleteConfirmation;
    QPointer<PresetPackPickerView> m_packPicker;
    bool m_syncingSelection = false;
};

} // namespace quillet
