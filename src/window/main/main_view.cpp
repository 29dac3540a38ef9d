/*
 * Lays out a sidebar beside a detail pane and keeps both in step with the window model's selection
 * and the preset store. User actions write to the store or the model, whose signals lead back to
 * the sync and update methods. Those compare the wanted state with the shown one before they
 * change widgets, which, with the m_syncingSelection flag, keeps the loop from feeding itself. The
 * pack picker follows a flag in the model, while the delete confirmation is driven from here.
 */
#include "window/main/main_view.h"

#include "platform/symbols/symbol_image.h"
#include "presets/preset_store.h"
#include "presets/preset_transfer.h"
#include "window/main/main_sidebar_delegate.h"
#include "window/main/main_sidebar_list.h"
#include "window/main/main_sidebar_model.h"
#include "window/main/main_window_model.h"
#include "window/main/preset_pack_picker_view.h"

#include "widgets/secondary_text_color.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QToolButton>
#include <QVBoxLayout>

namespace quillet {

namespace {

constexpr int sidebarWidth = 240;

QFrame* divider(QFrame::Shape shape, QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(shape);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    return line;
}

// Whatever is installed now; a copy, as the callback may replace itself.
void reportChange(const MainWindowModel& model) {
    if (const std::function<void()> changed = model.onChanged)
        changed();
}

} // namespace

MainView::MainView(MainWindowModel& model, MainViewPanes panes, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_panes(std::move(panes)) {
    setAccessibleName(tr("Quillet"));
    auto* root = new QHBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addWidget(makeSidebar());
    root->addWidget(divider(QFrame::VLine, this));
    m_detailHost = new QWidget(this);
    m_detailLayout = new QVBoxLayout(m_detailHost);
    m_detailLayout->setContentsMargins(0, 0, 0, 0);
    m_detailLayout->setSpacing(0);
    root->addWidget(m_detailHost, 1);

    // The sidebar's model listens to the store first, so the rows are current when the
    // handlers below look at them.
    connect(&store(), &PresetStore::presetsChanged, this, &MainView::presetsDidChange);
    connect(&store(), &PresetStore::activePresetIDChanged, this, &MainView::syncEditorActive);
    connect(&m_model, &MainWindowModel::selectionChanged, this, &MainView::selectionDidChange);
    connect(&m_model, &MainWindowModel::isShowingPackPickerChanged, this,
            &MainView::syncPackPicker);
    connect(&PresetTransfer::shared(), &PresetTransfer::didImport, this,
            &MainView::handleDidImport);

    // The connections report later changes only, so what the model already holds is pulled in once
    // here. The first updateDetail() always fills the pane: m_detailState starts as Kind::None,
    // which no wanted state equals. The pack picker waits for showEvent().
    syncSidebarSelection();
    updateControls();
    updateDetail();
}

MainView::~MainView() {
    // The editor flushes its edits as it goes: let it do so while this view is whole, and
    // without the store's notifications coming back here.
    disconnect(&store(), nullptr, this, nullptr);
    // Cleared before the delete, so detail() and syncEditorActive() find no widget while the
    // editor is being destroyed. Left to QWidget's destructor, the child would go only after this
    // class's own members are gone.
    QWidget* detail = m_detail;
    m_detail = nullptr;
    delete detail;
}

PresetStore& MainView::store() const {
    return m_model.store();
}

QMessageBox* MainView::deleteConfirmation() const {
    return m_deleteConfirmation;
}

PresetPackPickerView* MainView::packPicker() const {
    return m_packPicker;
}

QWidget* MainView::makeSidebar() {
    auto* sidebar = new QWidget(this);
    sidebar->setFixedWidth(sidebarWidth);
    auto* layout = new QVBoxLayout(sidebar);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Qt calls slots in the order they were connected, so making the model here, before the
    // constructor connects to the store, is what puts its update first. Moves reported by the
    // model go through movePresets() and so end in the change callback.
    m_sidebarModel = new MainSidebarModel(
        store(), [this](const QSet<int>& from, int to) { movePresets(from, to); }, this);
    m_sidebar = new MainSidebarList(sidebar);
    m_sidebar->setAccessibleName(tr("Presets and Settings"));
    m_sidebar->setModel(m_sidebarModel);
    m_sidebar->setItemDelegate(new MainSidebarDelegate(m_sidebar));
    m_sidebar->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_sidebar, &QWidget::customContextMenuRequested, this, &MainView::showRowMenu);
    // setModel() gives the list a new selection model, so this connection has to come after it.
    connect(m_sidebar->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &MainView::sidebarSelectionDidChange);
    layout->addWidget(m_sidebar, 1);

    layout->addWidget(divider(QFrame::HLine, sidebar));
    layout->addWidget(makeBottomBar(sidebar));
    return sidebar;
}

QToolButton* MainView::makeBarButton(const QString& symbol, const QString& name,
                                     const QString& help, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setIcon(SymbolImage::icon(symbol));
    button->setIconSize(QSize(16, 16));
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button->setAutoRaise(true);
    // The whole 28 × 22 frame takes clicks.
    button->setFixedSize(28, 22);
    button->setAccessibleName(name);
    button->setToolTip(help);
    button->setFocusPolicy(Qt::TabFocus);
    return button;
}

QWidget* MainView::makeBottomBar(QWidget* parent) {
    auto* bar = new QWidget(parent);
    bar->setAutoFillBackground(true);
    bar->setBackgroundRole(QPalette::Window);
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->setSpacing(2);

    m_addButton = makeBarButton(QStringLiteral("plus"), tr("Add Preset"),
                                tr("Add a preset, copied from the selected one"), bar);
    connect(m_addButton, &QToolButton::clicked, this, &MainView::addPreset);
    m_deleteButton = makeBarButton(QStringLiteral("minus"), tr("Delete Preset"),
                                   tr("Delete the selected preset"), bar);
    connect(m_deleteButton, &QToolButton::clicked, this, &MainView::deleteSelectedPreset);
    m_transferButton = makeBarButton(QStringLiteral("ellipsis.circle"), tr("Preset Transfer"),
                                     tr("Import, export, or add presets from a pack"), bar);
    m_transferMenu = new QMenu(m_transferButton);
    m_transferMenu->setAccessibleName(tr("Preset Transfer"));
    // The last entry depends on the selection, so the menu is filled again at each opening.
    // updateControls() fills it too, which keeps transferMenu() current while it is closed.
    connect(m_transferMenu, &QMenu::aboutToShow, this, &MainView::rebuildTransferMenu);
    m_transferButton->setMenu(m_transferMenu);
    m_transferButton->setPopupMode(QToolButton::InstantPopup);
    // The icon alone, without the menu arrow.
    m_transferButton->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));

    layout->addWidget(m_addButton);
    layout->addWidget(m_deleteButton);
    layout->addWidget(m_transferButton);
    layout->addStretch(1);
    return bar;
}

QWidget* MainView::makePlaceholder() {
    auto* placeholder = new QWidget(m_detailHost);
    placeholder->setAccessibleName(tr("Select a preset"));
    auto* layout = new QVBoxLayout(placeholder);
    layout->addStretch(1);
    const QColor secondary = secondaryTextColor(palette());
    auto* symbol = new QLabel(placeholder);
    symbol->setPixmap(SymbolImage::pixmap(QStringLiteral("slider.horizontal.3"), QSize(40, 40),
                                          secondary, devicePixelRatioF()));
    symbol->setAlignment(Qt::AlignCenter);
    layout->addWidget(symbol);
    auto* title = new QLabel(tr("Select a preset"), placeholder);
    title->setAlignment(Qt::AlignCenter);
    QFont font = title->font();
    font.setBold(true);
    // A 10-point font becomes 13 points.
    font.setPointSizeF(font.pointSizeF() * 1.3);
    title->setFont(font);
    QPalette titlePalette = title->palette();
    titlePalette.setColor(QPalette::WindowText, secondary);
    title->setPalette(titlePalette);
    layout->addWidget(title);
    layout->addStretch(1);
    return placeholder;
}

// Searches by id and returns a copy, which stays usable when the store changes afterwards. An id
// that is no longer stored gives nullopt.
std::optional<Preset> MainView::storedPreset(const QUuid& id) const {
    for (const Preset& preset : store().presets()) {
        if (preset.id == id)
            return preset;
    }
    return std::nullopt;
}

std::optional<Preset> MainView::selectedPreset() const {
    const std::optional<MainSidebarItem>& selection = m_model.selection();
    if (!selection || !selection->isPreset())
        return std::nullopt;
    return storedPreset(selection->presetID());
}

// Compares ids, not contents, so an older copy of a preset still counts as active.
bool MainView::isActive(const Preset& preset) const {
    const std::optional<Preset> active = store().activePreset();
    return active && active->id == preset.id;
}

void MainView::callChanged() {
    reportChange(m_model);
}

void MainView::addPreset() {
    const Preset made = store().makeNewPreset(selectedPreset());
    // The store comes before the selection: setSelection() leads to updateDetail(), which looks
    // the new id up and would show the placeholder if it were not stored yet.
    store().add(made);
    m_model.setSelection(MainSidebarItem::preset(made.id));
    callChanged();
}

void MainView::deleteSelectedPreset() {
    // Without a stored preset selected, the pending preset is empty and the flag false, so
    // presentDeleteConfirmation() just takes down a box that is still open.
    m_presetPendingDeletion = selectedPreset();
    m_isShowingDeleteConfirmation = m_presetPendingDeletion.has_value();
    presentDeleteConfirmation();
}

void MainView::requestDelete(const Preset& preset) {
    m_presetPendingDeletion = preset;
    m_isShowingDeleteConfirmation = true;
    presentDeleteConfirmation();
}

void MainView::confirmDelete(const QUuid& id) {
    const std::optional<QUuid> next = store().deletePreset(id);
    // The selection goes to the preset that deletePreset() names, even if the deleted one was not
    // selected. With none named it becomes empty, and the detail pane shows the placeholder.
    m_model.setSelection(next ? std::optional(MainSidebarItem::preset(*next)) : std::nullopt);
    m_presetPendingDeletion.reset();
    m_isShowingDeleteConfirmation = false;
    callChanged();
}

void MainView::usePreset(const Preset& preset) {
    store().selectPreset(preset.id);
    callChanged();
}

void MainView::usePresetFromEditor(const QUuid& id) {
    store().selectPreset(id);
    callChanged();
}

void MainView::movePresets(const QSet<int>& fromOffsets, int toOffset) {
    store().move(fromOffsets, toOffset);
    callChanged();
}

void MainView::showPackPicker() {
    // Moves away from Settings, or from no selection, to the active preset; a selected preset
    // stays. The sheet itself is opened by syncPackPicker(), which the model's signal calls when
    // the flag goes up.
    m_model.prepareSelection(false);
    m_model.setShowingPackPicker(true);
}

void MainView::cancelPackPicker() {
    m_model.setShowingPackPicker(false);
}

// Takes the pack by value because the first step dismisses the picker that handed it over. A
// failed import ends at the error message, with no notification, selection change or change
// callback from here.
void MainView::addPresets(PresetPackDocument pack) {
    m_model.setShowingPackPicker(false);
    const PresetStore::ImportResult result = store().importPack(pack, true);
    if (result.error) {
        PresetTransfer::showImportError(*result.error, this);
        return;
    }
    PresetTransfer::postDidImport(result.affectedIDs);
    if (result.affectedIDs.isEmpty())
        return;
    m_model.setSelection(MainSidebarItem::preset(result.affectedIDs.first()));
    callChanged();
}

void MainView::importPresets() {
    PresetTransfer::importPresets(store(), this, [this](std::optional<QUuid> id) {
        if (!id)
            return;
        m_model.setSelection(MainSidebarItem::preset(*id));
        callChanged();
    });
}

void MainView::exportAllPresets() {
    PresetTransfer::exportAllPresets(store(), this);
}

void MainView::exportPreset(const Preset& preset) {
    PresetTransfer::exportPresets({preset.id}, store(), this);
}

// The id travels as text. If it is missing, not a string, unreadable as an id or not in the store,
// the selection stays as it is, but the change is still reported.
void MainView::handleDidImport(const QVariantMap& userInfo) {
    const QVariant value = userInfo.value(PresetTransfer::firstAffectedIDKey);
    if (value.typeId() == QMetaType::QString) {
        const std::optional<QUuid> id = uuidFromText(value.toString());
        if (id && storedPreset(*id))
            m_model.setSelection(MainSidebarItem::preset(*id));
    }
    callChanged();
}

void MainView::forwardChanged() {
    callChanged();
}

QString MainView::deleteConfirmationMessage(const QString& name) {
    return tr("“%1” will be permanently deleted.").arg(name);
}

void MainView::presentDeleteConfirmation() {
    // Leaves at most one box. It must run before the flag is tested and without the old box's
    // handler, which would lower the flag that the new question has just raised.
    dismissDeleteConfirmation();
    if (!m_isShowingDeleteConfirmation || !m_presetPendingDeletion)
        return;
    // The answer applies to the preset named in this box, even if m_presetPendingDeletion changes
    // while it is open.
    const QUuid id = m_presetPendingDeletion->id;
    auto* box = new QMessageBox(QMessageBox::Warning, tr("Delete this preset?"),
                                deleteConfirmationMessage(m_presetPendingDeletion->name),
                                QMessageBox::NoButton, this);
    // The name is the user's text, never markup.
    box->setTextFormat(Qt::PlainText);
    QPushButton* remove = box->addButton(tr("Delete Preset"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box->addButton(QMessageBox::Cancel);
    // Return keeps the preset; deleting takes a deliberate choice.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    // open() does not block, so the answer arrives here, for Cancel and Escape as well. The box is
    // inside its own signal at this point, hence deleteLater(). The members are reset before
    // confirmDelete(), whose store changes can call back into this view.
    connect(box, &QMessageBox::finished, this, [this, box, remove, id] {
        const bool confirmed = box->clickedButton() == remove;
        m_deleteConfirmation = nullptr;
        m_isShowingDeleteConfirmation = false;
        box->deleteLater();
        if (confirmed)
            confirmDelete(id);
    });
    m_deleteConfirmation = box;
    box->open();
}

void MainView::dismissDeleteConfirmation() {
    if (QMessageBox* box = m_deleteConfirmation) {
        m_deleteConfirmation = nullptr;
        disconnect(box, &QMessageBox::finished, this, nullptr);
        box->hide();
        box->deleteLater();
    }
}

// Each action holds its own copy of the preset, so the menu does not depend on the row staying
// where it is. The enabled states are those at the time of the call, so a new menu is made for
// each request.
std::unique_ptr<QMenu> MainView::makeRowMenu(const Preset& preset) {
    auto menu = std::make_unique<QMenu>();
    menu->setAccessibleName(preset.name);
    QAction* use =
        menu->addAction(tr("Use This Preset"), this, [this, preset] { usePreset(preset); });
    use->setEnabled(!isActive(preset));
    menu->addAction(tr("Export Preset…"), this, [this, preset] { exportPreset(preset); });
    QAction* remove =
        menu->addAction(tr("Delete Preset"), this, [this, preset] { requestDelete(preset); });
    // The last preset cannot be deleted: with one stored the action is dimmed, with two it is
    // enabled. updateControls() applies the same limit to the bar's button.
    remove->setEnabled(store().presets().size() >= 2);
    return menu;
}

// The position is in the viewport's coordinates, as scroll areas report it, so it suits indexAt()
// and is mapped to the screen through the viewport. Rows that are not presets get no menu.
void MainView::showRowMenu(const QPoint& position) {
    const QModelIndex index = m_sidebar->indexAt(position);
    if (!index.isValid() ||
        m_sidebarModel->rowKind(index.row()) != MainSidebarModel::RowKind::Preset)
        return;
    const std::optional<Preset> preset =
        storedPreset(m_sidebarModel->item(index.row())->presetID());
    if (!preset)
        return;
    QMenu* menu = makeRowMenu(*preset).release();
    // popup() returns at once, so the view takes ownership and the menu deletes itself on closing.
    // The flags are passed on because setParent() without them would turn the popup into an
    // ordinary child widget.
    menu->setParent(this, menu->windowFlags());
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(m_sidebar->viewport()->mapToGlobal(position));
}

void MainView::rebuildTransferMenu() {
    m_transferMenu->clear();
    m_transferMenu->addAction(tr("Add from Pack…"), this, &MainView::showPackPicker);
    m_transferMenu->addSeparator();
    m_transferMenu->addAction(tr("Import…"), this, &MainView::importPresets);
    m_transferMenu->addAction(tr("Export All…"), this, &MainView::exportAllPresets);
    // Absent, not dimmed, without a stored preset selected.
    if (const std::optional<Preset> selected = selectedPreset()) {
        const QUuid id = selected->id;
        // Checks the selection again when triggered: the entry exports only if the same preset is
        // still selected, and then uses its stored state at that moment.
        m_transferMenu->addAction(tr("Export Selected…"), this, [this, id] {
            if (const std::optional<Preset> preset = selectedPreset(); preset && preset->id == id)
                exportPreset(*preset);
        });
    }
}

void MainView::updateControls() {
    m_deleteButton->setEnabled(selectedPreset().has_value() && store().presets().size() >= 2);
    rebuildTransferMenu();
}

void MainView::selectionDidChange() {
    syncSidebarSelection();
    updateControls();
    updateDetail();
}

// Rows may have shifted, so the selection is put on its present row. Saves from the open editor
// come through here too; updateDetail() sees the same preset id and leaves that editor in place.
void MainView::presetsDidChange() {
    syncSidebarSelection();
    updateControls();
    updateDetail();
}

void MainView::syncSidebarSelection() {
    // Changing the rows calls sidebarSelectionDidChange(), which would write back to the model or,
    // for an empty selection, call this method again without end. The rollback restores the
    // earlier value on the early return too.
    const QScopedValueRollback guard(m_syncingSelection, true);
    const std::optional<MainSidebarItem>& selection = m_model.selection();
    const int row = selection ? m_sidebarModel->row(*selection) : -1;
    QItemSelectionModel* rows = m_sidebar->selectionModel();
    if (row < 0) {
        rows->clearSelection();
        return;
    }
    const QModelIndex index = m_sidebarModel->index(row);
    // Both are checked because the arrow keys start from the current index, which can differ from
    // the selected row.
    if (!rows->isSelected(index) || rows->currentIndex() != index)
        rows->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    m_sidebar->scrollTo(index);
}

void MainView::sidebarSelectionDidChange() {
    if (m_syncingSelection)
        return;
    const QModelIndexList rows = m_sidebar->selectionModel()->selectedRows();
    // The list offers no way to select nothing: keep showing what the model has.
    if (rows.isEmpty()) {
        syncSidebarSelection();
        return;
    }
    // A row without an item leaves the model's selection unchanged.
    if (const std::optional<MainSidebarItem> item = m_sidebarModel->item(rows.first().row()))
        m_model.setSelection(item);
}

// Works out the pane that the selection calls for and rebuilds only if it differs from
// m_detailState. An editor is identified by its preset's id: going from preset A to B replaces it,
// while renaming A does not. No selection, or a preset that is gone, gives the placeholder.
void MainView::updateDetail() {
    DetailState wanted{DetailState::Kind::Placeholder, QUuid()};
    const std::optional<MainSidebarItem>& selection = m_model.selection();
    if (selection && selection->isSettings())
        wanted.kind = DetailState::Kind::Settings;
    else if (const std::optional<Preset> preset = selectedPreset())
        wanted = {DetailState::Kind::Editor, preset->id};
    if (wanted == m_detailState) {
        syncEditorActive();
        return;
    }
    replaceDetail(wanted);
}

void MainView::replaceDetail(DetailState state) {
    // Record the new state first: the old editor saves as it goes, and the store's
    // notification comes back here.
    QWidget* old = m_detail;
    m_detailState = state;
    m_detail = nullptr;
    if (old) {
        m_detailLayout->removeWidget(old);
        // Hidden now but deleted from the event loop, so the old editor's last save comes when the
        // new pane is already in place.
        old->hide();
        old->deleteLater();
    }

    QWidget* made = nullptr;
    switch (state.kind) {
    case DetailState::Kind::None:
    case DetailState::Kind::Placeholder:
        break;
    case DetailState::Kind::Settings:
        if (m_panes.makeSettings)
            made = m_panes.makeSettings(m_detailHost);
        break;
    case DetailState::Kind::Editor:
        if (const std::optional<Preset> preset = selectedPreset(); preset && m_panes.makeEditor) {
            const QUuid id = preset->id;
            // Records what the new editor is told, so syncEditorActive() later passes on
            // differences only.
            m_editorActive = isActive(*preset);
            // What forwardChanged() does, without this view: an editor's key commit can
            // finish, and save the model it chose, after the window has closed.
            auto forward = [model = QPointer<MainWindowModel>(&m_model)] {
                if (model)
                    reportChange(*model);
            };
            made = m_panes.makeEditor(
                *preset, store(), m_editorActive, std::move(forward),
                [this, id] { usePresetFromEditor(id); }, m_detailHost);
        }
        break;
    }
    // Also covers a pane function that is not set. m_detailState still holds the kind asked for,
    // so the next updateDetail() does not try again.
    if (!made)
        made = makePlaceholder();
    m_detail = made;
    m_detailLayout->addWidget(made);
    made->show();
}

void MainView::syncEditorActive() {
    if (m_detailState.kind != DetailState::Kind::Editor || !m_detail)
        return;
    const std::optional<Preset> active = store().activePreset();
    const bool nowActive = active && active->id == m_detailState.presetID;
    if (nowActive == m_editorActive)
        return;
    m_editorActive = nowActive;
    if (m_panes.setEditorActive)
        m_panes.setEditorActive(m_detail, nowActive);
}

void MainView::syncPackPicker() {
    if (!m_model.isShowingPackPicker()) {
        // The pointer is cleared before the picker is hidden, so packPicker() no longer returns it
        // and showEvent() cannot open it again while its deletion is pending.
        if (PresetPackPickerView* picker = m_packPicker) {
            m_packPicker = nullptr;
            // Possibly inside one of the picker's own buttons: let it unwind first.
            picker->hide();
            picker->deleteLater();
        }
        return;
    }
    // A sheet needs its window on screen; showEvent comes back here.
    if (m_packPicker || !isVisible())
        return;
    // Choosing a pack and cancelling both lower the model's flag, which leads back to the branch
    // above.
    m_packPicker = new PresetPackPickerView(
        PresetPackDocument::loadResourcePacks(PresetPackDocument::bundledResourceDirectory()),
        [this](const PresetPackDocument& pack) { addPresets(pack); },
        [this] { cancelPackPicker(); }, this);
    m_packPicker->open();
}

void MainView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A sheet hidden with its window ("Hide Quillet") comes back with it.
    if (m_packPicker && !m_packPicker->isVisible())
        m_packPicker->open();
    if (m_deleteConfirmation && !m_deleteConfirmation->isVisible())
        m_deleteConfirmation->open();
    // Opens a picker that was asked for while the view was hidden; one that already exists is left
    // alone.
    syncPackPicker();
}

} // namespace quillet
