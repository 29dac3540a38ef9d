/*
 * Drives the main window's view through its buttons, menus, sidebar and sheets, and checks the
 * results in the preset store, the window model and the detail pane. Most cases build a View,
 * whose fake panes record the editors and settings pages they are asked for. The key commit case
 * uses EditingView, which puts real editors over answers supplied by the test. Expected outcomes
 * are compared as short words such as a preset's name, "settings", "none" or "gone", so table rows
 * stay readable. One fake for the file dialogs and alerts is shared by the whole class and must be
 * reset and installed before each test.
 */
#include "support/pack_fixture.h"
#include "support/qt_helpers.h"
#include "window/fake_panes.h"
#include "window/window_fixture.h"

#include "presets/preset_transfer.h"
#include "support/fake_transfer_dialogs.h"
#include "window/editor/preset_connection_view.h"
#include "window/main/main_sidebar_list.h"
#include "window/main/main_sidebar_model.h"
#include "window/main/main_view.h"
#include "window/main/preset_pack_picker_view.h"
#include "window/view_fixture.h"

#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

using quillet::MainSidebarItem;
using quillet::MainSidebarModel;
using quillet::MainView;
using quillet::Preset;
using quillet::PresetEditorModel;
using quillet::PresetEditorView;
using quillet::PresetPackDocument;
using quillet::PresetStore;
using quillet::PresetTransfer;
using windowfixture::Presets;

using testsupport::flushDeferredDeletes;

namespace {

// Matches the whole title exactly, so an ellipsis must be the single character "…" and not three
// dots. Returns nullptr for an absent item, which transferMenu() uses to check that an item is
// gone.
QAction* action(const QMenu* menu, const QString& title) {
    for (QAction* item : menu->actions()) {
        if (item->text() == title)
            return item;
    }
    return nullptr;
}

// A main view over a store of named presets, with stand-in panes.
struct View {
    // The order of these members matters. The view is built over the model and the panes, and
    // members are destroyed in reverse order, so the view declared last goes first, while both are
    // still there.
    Presets presets;
    FakePanes fake;
    std::unique_ptr<MainView> view;

    // The active argument is an index into names: add() passes 1 to make "B" active in A, B, C.
    // The window is not shown here, so tests that need neither focus nor painting can skip show().
    explicit View(const QStringList& names, int active = 0)
        : presets(names, active) {
        view = std::make_unique<MainView>(*presets.model, fake.panes());
        view->resize(900, 600);
    }

    // Activation is asked for as well as exposure, because the keyboard test needs the list to
    // take focus. A false result means the window did not appear within Qt's default wait, so
    // callers wrap this in QVERIFY.
    bool show() {
        view->show();
        view->activateWindow();
        return QTest::qWaitForWindowExposed(view.get());
    }
    PresetStore& store() const { return *presets.store; }
    quillet::MainWindowModel& model() const { return *presets.model; }
    // Returns a copy, so a test can change its fields and hand it to the store's update() without
    // touching the stored preset first.
    Preset preset(const QString& name) const { return store().presets().at(presets.indexOf(name)); }
    // The words "settings", "none" and "gone" are taken before preset names are looked up, so no
    // test preset may bear one of them. "gone" selects a freshly made id, which matches no stored
    // preset.
    void select(const QString& name) const {
        if (name == QLatin1String("settings"))
            model().setSelection(MainSidebarItem::settings());
        else if (name == QLatin1String("none"))
            model().setSelection(std::nullopt);
        else if (name == QLatin1String("gone"))
            model().setSelection(MainSidebarItem::preset(QUuid::createUuid()));
        else
            model().setSelection(MainSidebarItem::preset(presets.idOf(name)));
    }
    // The selection as the tables write it: a preset's name, "settings", "none" or "gone".
    QString selected() const {
        // The model may keep the id of a preset that has since been deleted. Such an id matches
        // nothing in the loop and comes out as "gone", which differs from "none", where there is
        // no selection at all.
        const auto& selection = model().selection();
        if (!selection)
            return QStringLiteral("none");
        if (selection->isSettings())
            return QStringLiteral("settings");
        for (const Preset& preset : store().presets()) {
            if (preset.id == selection->presetID())
                return preset.name;
        }
        return QStringLiteral("gone");
    }
    QString active() const { return store().activePreset()->name; }
    // The name of the row the sidebar list shows selected, "" for none.
    QString listSelection() const {
        // Reads the widget's own selection and not the model's, so comparing it with selected()
        // shows that the two agree. The text is the row's display data.
        const QModelIndexList rows = view->sidebar()->selectionModel()->selectedRows();
        return rows.isEmpty() ? QString() : rows.first().data().toString();
    }
    QMessageBox* confirmation() const { return view->deleteConfirmation(); }
    // Clicks the button through its label, as a user would. A QFAIL or QVERIFY in a helper returns
    // from the helper alone: the failure is recorded, but the calling test goes on with its next
    // line.
    void answerConfirmation(const QString& button) const {
        for (QAbstractButton* candidate : confirmation()->buttons()) {
            // A platform may put a mnemonic "&" into the label, so it is removed before comparing.
            // text() returns a copy, so the button keeps its label.
            if (candidate->text().remove(u'&') == button) {
                candidate->click();
                return;
            }
        }
        QFAIL(qPrintable(QStringLiteral("no button ") + button));
    }
    // Builds the row's menu directly and does not open it on screen. The menu lives until this
    // function returns, so the action's handlers run while it still exists.
    void triggerRowMenu(const QString& name, const QString& item) const {
        const std::unique_ptr<QMenu> menu = view->makeRowMenu(preset(name));
        QAction* chosen = action(menu.get(), item);
        QVERIFY(chosen && chosen->isEnabled());
        chosen->trigger();
    }
};

// A main view whose editors are the program's own, over keys, model lists and readiness that
// the test answers.
struct EditingView : quillet::test::ViewFixture {
    // Built over the base class's store, which is ready by now because a base is constructed
    // before the members.
    quillet::MainWindowModel windowModel{store};
    // Counts calls of the window model's change callback. It lives in the fixture and not in the
    // view, so it can still count after the view has been destroyed.
    int windowChanges = 0;
    std::unique_ptr<MainView> view;

    explicit EditingView(const QList<Preset>& presets)
        : ViewFixture(presets) {
        windowModel.onChanged = [this] { ++windowChanges; };
        quillet::MainViewPanes panes;
        // The lambda keeps a pointer to this fixture for the operations and the hub, so the
        // fixture has to stay in place for as long as the view can ask for an editor. The store
        // parameter hides the member of the same name.
        panes.makeEditor = [this](const Preset& preset, PresetStore& store, bool isActive,
                                  std::function<void()> onChanged, std::function<void()> onUse,
                                  QWidget* parent) -> QWidget* {
            auto* model = new PresetEditorModel(preset, store, std::move(onChanged), operations());
            auto* editor = new PresetEditorView(model, isActive, parent, &hub);
            // The editor is also the context object of the connection, so the use callback is
            // disconnected when the editor is destroyed.
            QObject::connect(editor, &PresetEditorView::useRequested, editor, std::move(onUse));
            return editor;
        };
        view = std::make_unique<MainView>(windowModel, std::move(panes));
        view->resize(900, 700);
    }
    bool show() {
        view->show();
        return QTest::qWaitForWindowExposed(view.get());
    }
    // Gives nullptr when the detail pane holds something other than an editor, so a test checks
    // the result before using it.
    PresetEditorView* editor() const { return qobject_cast<PresetEditorView*>(view->detail()); }
};

} // namespace

// Qt Test calls each private slot as a test, apart from init() and cleanup(), which run around
// each one. A slot ending in _data fills the table for the slot without that ending, and the names
// given to QFETCH must match the column names as strings.
class TestMainView : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs before each table row as well as before each plain test. Assigning a new fake drops the
    // recorded panels, alerts and answers, so counts such as "one alert" start from zero.
    void init() {
        m_dialogs = quillet::FakeTransferDialogs();
        quillet::TransferDialogs::install(&m_dialogs);
    }
    // Runs after a failed test too, so the dialogs are not left pointing at this object's fake.
    void cleanup() { quillet::TransferDialogs::install(nullptr); }

    // The selection moves to whatever stands at the deleted preset's index, or to the last preset
    // if that index is past the end. Deleting B (index 1) leaves A, C and selects C. Deleting C
    // (index 2) leaves A, B and selects B. This holds for an unselected preset too: with C
    // selected, deleting A (index 0) leaves B, C and selects B.
    void deletion_data() {
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QString>("via"); // "minus" or "row menu"
        QTest::addColumn<QString>("deleted");
        QTest::addColumn<QString>("selectedAfter");
        QTest::newRow("minus on the middle") << "B"
                                             << "minus"
                                             << "B"
                                             << "C";
        QTest::newRow("minus on the last") << "C"
                                           << "minus"
                                           << "C"
                                           << "B";
        QTest::newRow("row menu on the selected") << "B"
                                                  << "row menu"
                                                  << "B"
                                                  << "C";
        QTest::newRow("row menu on an unselected first") << "C"
                                                         << "row menu"
                                                         << "A"
                                                         << "B";
        QTest::newRow("row menu on an unselected last") << "A"
                                                        << "row menu"
                                                        << "C"
                                                        << "B";
    }
    void deletion() {
        QFETCH(QString, selected);
        QFETCH(QString, via);
        QFETCH(QString, deleted);
        QFETCH(QString, selectedAfter);
        View v({"A", "B", "C"});
        QVERIFY(v.show());
        v.select(selected);
        if (via == QLatin1String("minus")) {
            // click() on a disabled button does nothing, so the enabled state is checked first to
            // make a failure show up here and not at the confirmation.
            QVERIFY(v.view->deleteButton()->isEnabled());
            v.view->deleteButton()->click();
        } else {
            v.triggerRowMenu(deleted, QStringLiteral("Delete Preset"));
        }
        // The confirmation does not block: the click or menu action returns with the box still
        // open, which lets the test look at it and answer it afterwards.
        QVERIFY(v.view->isShowingDeleteConfirmation());
        QCOMPARE(v.view->presetPendingDeletion()->name, deleted);
        QVERIFY(v.confirmation());
        QCOMPARE(v.confirmation()->text(),
                 QStringLiteral("“%1” will be permanently deleted.").arg(deleted));
        // Nothing happens before the answer.
        QCOMPARE(v.presets.names().size(), 3);
        // Asking for confirmation is not a change. The count goes to 1 only after the answer, and
        // it must not go to 2.
        QCOMPARE(v.presets.changes, 0);

        v.answerConfirmation(QStringLiteral("Delete Preset"));
        QVERIFY(!v.presets.names().contains(deleted));
        QCOMPARE(v.selected(), selectedAfter);
        // The list widget must follow the model, so both are compared with the same expected name.
        QCOMPARE(v.listSelection(), selectedAfter);
        // A confirmed deletion clears the pending preset along with the flag and the box.
        // Cancelling clears only the last two.
        QVERIFY(!v.view->presetPendingDeletion());
        QVERIFY(!v.view->isShowingDeleteConfirmation());
        QVERIFY(!v.confirmation());
        QCOMPARE(v.presets.changes, 1);
    }

    // The row menu acts on the row's own preset: B is pending while A stays selected. After Cancel
    // the box and its flag are gone, but the pending preset remains set, so it alone does not tell
    // whether a confirmation is showing.
    void cancellingKeepsThePresetAndThePendingOne() {
        View v({"A", "B", "C"});
        QVERIFY(v.show());
        v.select(QStringLiteral("A"));
        v.triggerRowMenu(QStringLiteral("B"), QStringLiteral("Delete Preset"));
        v.answerConfirmation(QStringLiteral("Cancel"));
        QCOMPARE(v.presets.names(), (QStringList{"A", "B", "C"}));
        QCOMPARE(v.view->presetPendingDeletion()->name, QStringLiteral("B"));
        QVERIFY(!v.view->isShowingDeleteConfirmation());
        QVERIFY(!v.confirmation());
        QCOMPARE(v.selected(), QStringLiteral("A"));
        QCOMPARE(v.presets.changes, 0);
    }

    void theConfirmationWordsTheNameAsStored() {
        QCOMPARE(MainView::deleteConfirmationMessage(QStringLiteral("Notes")),
                 QStringLiteral("“Notes” will be permanently deleted."));
        // The name has spaces at both ends and markup inside, so trimming it or rendering it as
        // rich text would show up in the comparisons below.
        View v({" <b>Notes</b> ", "B"});
        QVERIFY(v.show());
        v.select(QStringLiteral(" <b>Notes</b> "));
        v.view->deleteSelectedPreset();
        QMessageBox* box = v.confirmation();
        QVERIFY(box);
        QCOMPARE(box->windowTitle(), QStringLiteral("Delete this preset?"));
        // The user's text, untrimmed and never read as markup.
        QCOMPARE(box->text(), QStringLiteral("“ <b>Notes</b> ” will be permanently deleted."));
        QCOMPARE(box->textFormat(), Qt::PlainText);
        QCOMPARE(box->windowModality(), Qt::WindowModal);
        // The button is looked up by its role and only then compared by label, so both the
        // destructive role and the wording are checked.
        QPushButton* remove = nullptr;
        for (QAbstractButton* button : box->buttons()) {
            if (box->buttonRole(button) == QMessageBox::DestructiveRole)
                remove = qobject_cast<QPushButton*>(button);
        }
        QVERIFY(remove);
        QCOMPARE(remove->text(), QStringLiteral("Delete Preset"));
        QVERIFY(box->button(QMessageBox::Cancel));
    }

    void withOnePresetNothingCanBeDeleted() {
        View v({"Only"});
        v.select(QStringLiteral("Only"));
        QVERIFY(!v.view->deleteButton()->isEnabled());
        // The menu lists the same three items as for any other preset. Items that do not apply are
        // disabled, not left out, so the titles stay the same.
        const std::unique_ptr<QMenu> menu = v.view->makeRowMenu(v.preset(QStringLiteral("Only")));
        QCOMPARE(testsupport::menuTitles(menu.get()),
                 (QStringList{"Use This Preset", "Export Preset…", "Delete Preset"}));
        QVERIFY(!action(menu.get(), QStringLiteral("Delete Preset"))->isEnabled());
        // The only preset is already the active one, so there is nothing to switch to.
        QVERIFY(!action(menu.get(), QStringLiteral("Use This Preset"))->isEnabled());
        QVERIFY(action(menu.get(), QStringLiteral("Export Preset…"))->isEnabled());

        // Should the confirmation still run, the store refuses and the selection stays.
        v.view->confirmDelete(v.presets.idOf(QStringLiteral("Only")));
        QCOMPARE(v.presets.names(), QStringList{"Only"});
        QCOMPARE(v.selected(), QStringLiteral("Only"));
    }

    void minusNeedsAStoredPresetSelected_data() {
        QTest::addColumn<QString>("selected");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("preset") << "B" << true;
        QTest::newRow("settings") << "settings" << false;
        QTest::newRow("nothing") << "none" << false;
        QTest::newRow("a preset that is gone") << "gone" << false;
    }
    // A selection that names a preset is not enough: its id must also be found in the store. The
    // "gone" row covers the case where the two differ.
    void minusNeedsAStoredPresetSelected() {
        QFETCH(QString, selected);
        QFETCH(bool, enabled);
        View v({"A", "B"});
        v.select(selected);
        QCOMPARE(v.view->deleteButton()->isEnabled(), enabled);
        // Without a stored preset the minus button offers nothing to confirm.
        v.view->deleteSelectedPreset();
        QCOMPARE(v.view->isShowingDeleteConfirmation(), enabled);
        // The flag and the box are compared separately because they are separate state and must
        // agree, even though this window has not been shown.
        QCOMPARE(bool(v.confirmation()), enabled);
    }

    void barButtonsAreNamedIconsOfOneSize() {
        View v({"A"});
        // Each button is paired with its accessible name and then its tooltip. The name matters
        // because these buttons show an icon and no text.
        const QList<QPair<QToolButton*, QStringList>> buttons{
            {v.view->addButton(), {"Add Preset", "Add a preset, copied from the selected one"}},
            {v.view->deleteButton(), {"Delete Preset", "Delete the selected preset"}},
            {v.view->transferButton(),
             {"Preset Transfer", "Import, export, or add presets from a pack"}}};
        for (const auto& [button, texts] : buttons) {
            QCOMPARE(button->accessibleName(), texts.at(0));
            QCOMPARE(button->toolTip(), texts.at(1));
            // Compared without showing the window, so the size must not depend on a first layout
            // pass.
            QCOMPARE(button->size(), QSize(28, 22));
            QCOMPARE(button->toolButtonStyle(), Qt::ToolButtonIconOnly);
            QVERIFY(!button->icon().isNull());
        }
    }

    // B is the active preset in each row, so only the row that selects C can tell "copied from the
    // selection" from "copied from the active preset".
    void add_data() {
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QString>("base");
        QTest::newRow("from Settings: the active preset") << "settings"
                                                          << "B";
        QTest::newRow("from a preset: that preset") << "C"
                                                    << "C";
        QTest::newRow("from nothing: the active preset") << "none"
                                                         << "B";
    }
    void add() {
        QFETCH(QString, selected);
        QFETCH(QString, base);
        View v({"A", "B", "C"}, 1);
        Preset basis = v.preset(base);
        // Gives the expected source a model text of its own, such as "model of C". Otherwise the
        // presets could be alike and a copy of the wrong one would pass.
        basis.model = QStringLiteral("model of ") + base;
        // Writes straight to the store, which does not count as a change of the window: the count
        // below is 1, from adding alone.
        v.store().update(basis);
        v.select(selected);

        v.view->addButton()->click();
        QCOMPARE(v.presets.names(), (QStringList{"A", "B", "C", "New Preset"}));
        const Preset made = v.store().presets().last();
        // The copy takes over the settings but must have an id of its own, since selection and
        // lookup go by id.
        QVERIFY(made.id != basis.id);
        QCOMPARE(made.model, basis.model);
        QCOMPARE(made.providerID, basis.providerID);
        QCOMPARE(made.instructions, basis.instructions);
        QCOMPARE(v.model().selection(), std::optional(MainSidebarItem::preset(made.id)));
        QCOMPARE(v.presets.changes, 1);
        // The new preset is selected at once, so the latest editor is made for it and is the
        // widget in the detail pane.
        QCOMPARE(v.fake.editors.last().preset, made);
        QCOMPARE(v.view->detail(), v.fake.editors.last().widget.data());
        // Adding does not change which preset is active.
        QCOMPARE(v.active(), QStringLiteral("B"));
    }

    void usingAPresetKeepsTheSelection() {
        View v({"A", "B", "C"});
        v.select(QStringLiteral("C"));
        v.triggerRowMenu(QStringLiteral("B"), QStringLiteral("Use This Preset"));
        QCOMPARE(v.active(), QStringLiteral("B"));
        QCOMPARE(v.selected(), QStringLiteral("C"));
        QCOMPARE(v.presets.changes, 1);
        // Row 0 of the sidebar is the header, so presets start at row 1: A is 1, B is 2 and C is
        // 3.
        QVERIFY(v.view->sidebarModel()->index(2).data(MainSidebarModel::IsActiveRole).toBool());
        const std::unique_ptr<QMenu> menu = v.view->makeRowMenu(v.preset(QStringLiteral("B")));
        QVERIFY(!action(menu.get(), QStringLiteral("Use This Preset"))->isEnabled());

        // The editor's use action does the same for the edited preset, and the editor hears
        // that it is active now.
        QCOMPARE(v.fake.editors.size(), 1);
        QVERIFY(!v.fake.editors.last().isActive);
        v.fake.editors.last().onUse();
        QCOMPARE(v.active(), QStringLiteral("C"));
        QCOMPARE(v.selected(), QStringLiteral("C"));
        QCOMPARE(v.presets.changes, 2);
        // Only one report arrives for two switches. Making B active left C's editor inactive, as
        // it was, so there was nothing to tell it. Making C active changed its state.
        QCOMPARE(v.fake.activeChanges.size(), 1);
        QCOMPARE(v.fake.activeChanges.last().first, v.fake.editors.last().widget);
        QVERIFY(v.fake.activeChanges.last().second);
        // The existing editor is told of its new state and is not replaced, so what the user has
        // typed there need not be lost.
        QCOMPARE(v.fake.editors.size(), 1);
    }

    // "Export Selected…" is the only item that depends on the selection, and it needs a preset
    // that is in the store. The other items stay in each case.
    void transferMenu_data() {
        QTest::addColumn<QString>("selected");
        QTest::addColumn<bool>("exportSelected");
        QTest::newRow("preset") << "B" << true;
        QTest::newRow("settings") << "settings" << false;
        QTest::newRow("nothing") << "none" << false;
        QTest::newRow("a preset that is gone") << "gone" << false;
    }
    void transferMenu() {
        QFETCH(QString, selected);
        QFETCH(bool, exportSelected);
        View v({"A", "B"});
        v.select(selected);
        QStringList expected{"Add from Pack…", "----", "Import…", "Export All…"};
        if (exportSelected)
            expected.append(QStringLiteral("Export Selected…"));
        QCOMPARE(testsupport::menuTitles(v.view->transferMenu()), expected);
        // The selected preset's deletion takes the item with it.
        if (exportSelected) {
            v.triggerRowMenu(QStringLiteral("B"), QStringLiteral("Delete Preset"));
            v.answerConfirmation(QStringLiteral("Delete Preset"));
            v.select(QStringLiteral("settings"));
            QVERIFY(!action(v.view->transferMenu(), QStringLiteral("Export Selected…")));
        }
    }

    void exportsProposeTheirNamesAndChangeNothing() {
        View v({"A", "B"});
        v.select(QStringLiteral("B"));
        action(v.view->transferMenu(), QStringLiteral("Export Selected…"))->trigger();
        v.triggerRowMenu(QStringLiteral("A"), QStringLiteral("Export Preset…"));
        action(v.view->transferMenu(), QStringLiteral("Export All…"))->trigger();
        // The fake records the save panels in the order they were asked for: the selected preset,
        // the row's preset, then all presets. The row menu names A although B is selected.
        QCOMPARE(m_dialogs.savePanels.size(), 3);
        QCOMPARE(m_dialogs.savePanels.at(0).fileName, QStringLiteral("B.quillet.json"));
        QCOMPARE(m_dialogs.savePanels.at(1).fileName, QStringLiteral("A.quillet.json"));
        QCOMPARE(m_dialogs.savePanels.at(2).fileName,
                 QStringLiteral("Quillet Presets.quillet.json"));
        QCOMPARE(v.presets.changes, 0);
    }

    void draggingARowMovesThePresetAndKeepsItSelected() {
        View v({"A", "B", "C"});
        QVERIFY(v.show());
        v.select(QStringLiteral("A"));
        MainSidebarModel* rows = v.view->sidebarModel();
        // The rows are header 0, A 1, B 2, C 3 and Settings 4. Row 1 is therefore A, and a drop at
        // row 4 puts it between C and Settings, which gives B, C, A.
        std::unique_ptr<QMimeData> data(rows->mimeData({rows->index(1)}));
        // Below the last preset, before Settings.
        QVERIFY(rows->dropMimeData(data.get(), Qt::MoveAction, 4, 0, {}));
        QCOMPARE(v.presets.names(), (QStringList{"B", "C", "A"}));
        QCOMPARE(v.presets.changes, 1);
        QCOMPARE(v.selected(), QStringLiteral("A"));
        QCOMPARE(v.listSelection(), QStringLiteral("A"));
        // The selection goes by id and not by row, so moving the preset keeps its editor and makes
        // no second one.
        QCOMPARE(v.fake.editors.size(), 1);
    }

    void theSidebarSelectsWithTheKeyboardAndTheMouse() {
        View v({"A", "B"});
        QVERIFY(v.show());
        v.select(QStringLiteral("A"));
        quillet::MainSidebarList* list = v.view->sidebar();
        list->setFocus();
        // Focus is handed over by the window system and may arrive later, and key events sent
        // before that would prove little, so the test waits for it.
        QTRY_VERIFY_WITH_TIMEOUT(list->hasFocus(), 5000);
        // The header is not a place to go.
        QTest::keyClick(list, Qt::Key_Up);
        QCOMPARE(v.selected(), QStringLiteral("A"));
        QTest::keyClick(list, Qt::Key_Down);
        QCOMPARE(v.selected(), QStringLiteral("B"));
        // Settings is the row after the last preset, so one more step down from B reaches it and
        // swaps the detail pane.
        QTest::keyClick(list, Qt::Key_Down);
        QCOMPARE(v.selected(), QStringLiteral("settings"));
        QCOMPARE(v.view->detail(), v.fake.settingsPages.last().data());

        // Clicks go to the viewport, because visualRect() gives its rectangles in viewport
        // coordinates.
        const QRect a = list->visualRect(v.view->sidebarModel()->index(1));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, a.center());
        QCOMPARE(v.selected(), QStringLiteral("A"));
        // Opening a row's menu does not select the row; clicking the header selects nothing.
        const QRect b = list->visualRect(v.view->sidebarModel()->index(2));
        // Press and release are both sent, since a selection could change on either one.
        QTest::mousePress(list->viewport(), Qt::RightButton, {}, b.center());
        QTest::mouseRelease(list->viewport(), Qt::RightButton, {}, b.center());
        QCOMPARE(v.selected(), QStringLiteral("A"));
        const QRect header = list->visualRect(v.view->sidebarModel()->index(0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, header.center());
        QCOMPARE(v.selected(), QStringLiteral("A"));
        QCOMPARE(v.listSelection(), QStringLiteral("A"));
        QCOMPARE(v.presets.changes, 0);
        // And the rows paint.
        QVERIFY(!v.view->grab().isNull());
    }

    void theDetailPaneFollowsTheSelection() {
        View v({"A", "B"});
        QVERIFY(v.show());
        // Nothing selected: the placeholder.
        QCOMPARE(v.view->detail()->accessibleName(), QStringLiteral("Select a preset"));
        v.select(QStringLiteral("A"));
        QCOMPARE(v.fake.editors.size(), 1);
        // A copy of the record, so it stays usable as the list of editors grows. Its widget
        // pointer turns null when the widget is destroyed, which the checks below rely on.
        const FakePanes::Editor first = v.fake.editors.first();
        QCOMPARE(first.preset.name, QStringLiteral("A"));
        QVERIFY(first.isActive);
        QCOMPARE(v.view->detail(), first.widget.data());

        // Saving through the store is no reason for a new editor; its change reaches the
        // installed callback.
        Preset renamed = v.preset(QStringLiteral("A"));
        renamed.name = QStringLiteral("A2");
        v.store().update(renamed);
        // The editor reports its own saves through this callback. The store update alone leaves
        // the window's count as it was, so the single change comes from this call.
        first.onChanged();
        QCOMPARE(v.fake.editors.size(), 1);
        QCOMPARE(v.presets.changes, 1);

        v.select(QStringLiteral("B"));
        QCOMPARE(v.fake.editors.size(), 2);
        QVERIFY(!v.fake.editors.last().isActive);
        // The replaced editor may still exist at this point, but it must not be visible. It has to
        // be gone once the deferred deletes have run.
        QVERIFY(!first.widget || !first.widget->isVisible());
        flushDeferredDeletes();
        QVERIFY(!first.widget);

        v.select(QStringLiteral("settings"));
        QCOMPARE(v.fake.settingsPages.size(), 1);
        QCOMPARE(v.view->detail(), v.fake.settingsPages.last().data());
        v.select(QStringLiteral("gone"));
        QCOMPARE(v.view->detail()->accessibleName(), QStringLiteral("Select a preset"));

        // Back to a preset: a fresh editor from the stored preset.
        v.select(QStringLiteral("A2"));
        QCOMPARE(v.fake.editors.size(), 3);
        // The editor must start from the renamed preset, not from the values the first editor was
        // given.
        QCOMPARE(v.fake.editors.last().preset, v.preset(QStringLiteral("A2")));

        // Its preset deleted elsewhere: the placeholder.
        v.store().deletePreset(v.presets.idOf(QStringLiteral("A2")));
        QCOMPARE(v.view->detail()->accessibleName(), QStringLiteral("Select a preset"));
        // Deleting through the store bypasses the view, so the selection does not move to a
        // neighbour as it does after a confirmed deletion. It keeps the old id, and the minus
        // button is disabled.
        QCOMPARE(v.selected(), QStringLiteral("gone"));
        QVERIFY(!v.view->deleteButton()->isEnabled());
    }

    void thePackPickerFollowsTheFlag() {
        View v({"A", "B"}, 1);
        // Set before the window is up: the sheet comes with it.
        v.model().setShowingPackPicker(true);
        // The flag alone makes no sheet while the window is hidden. The sheet appears when the
        // window is shown.
        QVERIFY(!v.view->packPicker());
        QVERIFY(v.show());
        QVERIFY(v.view->packPicker());
        v.view->packPicker()->reject();
        // Dismissing the sheet must also clear the flag, or the model would still claim that a
        // picker is showing.
        QVERIFY(!v.model().isShowingPackPicker());
        QVERIFY(!v.view->packPicker());

        // From the transfer menu with Settings selected: the active preset first.
        v.select(QStringLiteral("settings"));
        action(v.view->transferMenu(), QStringLiteral("Add from Pack…"))->trigger();
        QCOMPARE(v.selected(), QStringLiteral("B"));
        QVERIFY(v.model().isShowingPackPicker());
        quillet::PresetPackPickerView* picker = v.view->packPicker();
        QVERIFY(picker);
        QTRY_VERIFY_WITH_TIMEOUT(picker->isVisible(), 5000);
        QCOMPARE(picker->windowModality(), Qt::WindowModal);
        // The packs that ship with the program.
        QCOMPARE(picker->packs(), PresetPackDocument::loadResourcePacks(
                                      PresetPackDocument::bundledResourceDirectory()));
        QVERIFY(!picker->packs().isEmpty());
        // A pack is already chosen when the picker opens, so it can be added without clicking a
        // row first.
        QVERIFY(picker->selection());

        // Turned off from outside, it goes.
        v.model().setShowingPackPicker(false);
        // The view lets go of the picker at once, but the object is still read on the next line,
        // so its deletion has to come later and not within the setter.
        QVERIFY(!v.view->packPicker());
        QVERIFY(!picker->isVisible());
        QCOMPARE(v.presets.changes, 0);
    }

    void sheetsComeBackWithTheirWindow() {
        View v({"A", "B"});
        QVERIFY(v.show());
        v.select(QStringLiteral("A"));
        v.view->showPackPicker();
        // A guarded pointer, because the sheet must survive the hiding below. If it were
        // destroyed, this would turn null and not dangle.
        QPointer<quillet::PresetPackPickerView> picker = v.view->packPicker();
        QVERIFY(picker);
        // What "Hide Quillet" does: every window of ours goes, sheets included.
        picker->hide();
        v.view->hide();
        QVERIFY(v.show());
        QTRY_VERIFY_WITH_TIMEOUT(picker->isVisible(), 5000);
        // The same sheet has to come back, not a new one, so a choice made in it is not lost.
        QCOMPARE(v.view->packPicker(), picker.data());
        // Ends the picker first, so that the confirmation is the only sheet in the second half.
        picker->reject();

        v.view->deleteSelectedPreset();
        QPointer<QMessageBox> box = v.confirmation();
        QVERIFY(box);
        box->hide();
        v.view->hide();
        QVERIFY(v.show());
        QTRY_VERIFY_WITH_TIMEOUT(box->isVisible(), 5000);
        QVERIFY(v.view->isShowingDeleteConfirmation());
    }

    void addingAPackSelectsItsFirstPreset() {
        View v({"A", "B"});
        QVERIFY(v.show());
        // The transfer object is shared by the whole process, so the spy counts signals from any
        // sender while this test runs.
        QSignalSpy didImport(&PresetTransfer::shared(), &PresetTransfer::didImport);
        QList<bool> pickerShownAtChange;
        // Records the picker's flag at the moment the store changes, because checking it
        // afterwards could not show which came first. The flag must be off before the presets are
        // added.
        connect(&v.store(), &PresetStore::presetsChanged, this,
                [&] { pickerShownAtChange.append(v.model().isShowingPackPicker()); });
        v.view->showPackPicker();
        quillet::PresetPackPickerView* picker = v.view->packPicker();
        QVERIFY(picker);
        // Copied before add(), since adding closes the picker that holds the pack.
        const PresetPackDocument chosen = picker->selectedPack().value();
        picker->add();

        QVERIFY(!v.model().isShowingPackPicker());
        QVERIFY(!pickerShownAtChange.isEmpty());
        QVERIFY(!pickerShownAtChange.contains(true));
        // The pack's presets go after the two that were there, so the first new one is at index 2.
        QCOMPARE(v.store().presets().size(), 2 + chosen.presets.size());
        const Preset first = v.store().presets().at(2);
        QCOMPARE(first.name, chosen.presets.first().name);
        QCOMPARE(v.model().selection(), std::optional(MainSidebarItem::preset(first.id)));
        // Once from the notification, once from the action.
        QCOMPARE(didImport.size(), 1);
        QCOMPARE(v.presets.changes, 2);
        QVERIFY(m_dialogs.alerts.isEmpty());
    }

    void aRefusedPackChangesNothing() {
        View v({"A", "B"});
        v.select(QStringLiteral("B"));
        // The window is not shown, so this sets the flag without a sheet. Calling addPresets()
        // directly then stands for the picker's answer.
        v.model().setShowingPackPicker(true);
        QSignalSpy didImport(&PresetTransfer::shared(), &PresetTransfer::didImport);
        PresetPackDocument empty;
        empty.name = QStringLiteral("Empty");

        v.view->addPresets(empty);
        // The picker closes even when the pack is refused, and the reason is given in an alert.
        // The presets, the selection and the change count stay as they were.
        QVERIFY(!v.model().isShowingPackPicker());
        QCOMPARE(m_dialogs.alerts.size(), 1);
        QCOMPARE(m_dialogs.alerts.first().title, QStringLiteral("Couldn’t import presets"));
        QCOMPARE(m_dialogs.alerts.first().informativeText,
                 QStringLiteral("This pack does not contain any presets."));
        QCOMPARE(v.presets.names(), (QStringList{"A", "B"}));
        QCOMPARE(v.selected(), QStringLiteral("B"));
        QCOMPARE(didImport.size(), 0);
        QCOMPARE(v.presets.changes, 0);
    }

    // An id that cannot be used leaves A selected: a missing key, an unknown id, a preset's name
    // in place of its id, or a number. The "<B>" row stands for the real id of B, which is not
    // known until the test has made its presets.
    void handleDidImport_data() {
        QTest::addColumn<QVariantMap>("userInfo");
        QTest::addColumn<QString>("selectedAfter");
        const QString key = PresetTransfer::firstAffectedIDKey;
        QTest::newRow("no user info") << QVariantMap() << "A";
        QTest::newRow("an id no preset has")
            << QVariantMap{{key, QUuid::createUuid().toString(QUuid::WithoutBraces)}} << "A";
        QTest::newRow("not a UUID") << QVariantMap{{key, QStringLiteral("B")}} << "A";
        QTest::newRow("not a string") << QVariantMap{{key, 7}} << "A";
        QTest::newRow("a stored preset") << QVariantMap{{key, QStringLiteral("<B>")}} << "B";
    }
    void handleDidImport() {
        QFETCH(QVariantMap, userInfo);
        QFETCH(QString, selectedAfter);
        View v({"A", "B"});
        v.select(QStringLiteral("A"));
        const QString key = PresetTransfer::firstAffectedIDKey;
        // Replaces the "<B>" mark with the id's text, now that the preset exists.
        if (userInfo.value(key) == QStringLiteral("<B>"))
            userInfo[key] = quillet::uuidText(v.presets.idOf(QStringLiteral("B")));
        // Whoever posted it.
        PresetTransfer::shared().didImport(userInfo);
        QCOMPARE(v.selected(), selectedAfter);
        // The change is reported in each row, even when the id is of no use and the selection
        // stays.
        QCOMPARE(v.presets.changes, 1);
    }

    void importingSelectsTheFirstAffectedPreset() {
        View v({"A", "B"});
        v.select(QStringLiteral("settings"));
        QTemporaryDir dir;
        // The fake open dialog answers with the path of this file, so the import reads a real file
        // from a temporary directory that is removed with dir.
        m_dialogs.openAnswer = packfixture::write(
            QDir(dir.path()), QStringLiteral("in.quillet.json"),
            packfixture::pack(packfixture::item("First") + "," + packfixture::item("Second")));
        action(v.view->transferMenu(), QStringLiteral("Import…"))->trigger();
        QCOMPARE(v.presets.names(), (QStringList{"A", "B", "First", "Second"}));
        QCOMPARE(v.selected(), QStringLiteral("First"));
        // As with adding a pack, one import reports twice: once through the signal and once from
        // the action itself.
        QCOMPARE(v.presets.changes, 2);

        // Cancelled: nothing at all.
        m_dialogs.openAnswer.reset();
        v.view->importPresets();
        QCOMPARE(v.presets.names().size(), 4);
        QCOMPARE(v.presets.changes, 2);
    }

    void theCallbackIsTheOneInstalledAtTheTime() {
        View v({"A", "B"});
        v.select(QStringLiteral("A"));
        int later = 0;
        // Replaces the callback behind the fixture's own count, which is why that count stays 0
        // below. The view must look up the callback at each change and not keep the one it was
        // built with.
        v.model().onChanged = [&] { ++later; };
        v.view->addPreset();
        QCOMPARE(later, 1);
        QCOMPARE(v.presets.changes, 0);
        // The callback may be empty. Forwarding a change then has to do nothing, since calling an
        // empty std::function would throw.
        v.model().onChanged = nullptr;
        v.view->forwardChanged();
        QCOMPARE(later, 1);
    }

    void closingTheWindowLetsAKeyCommitFinish() {
        const Preset preset = quillet::test::makePreset("Notes", "openai", "gpt-4o");
        EditingView v({preset});
        // The stored key and model list are in place before the preset is selected, so opening the
        // editor needs no load of its own. That lets the test count the commit's load as the only
        // one.
        v.keys.keys.insert("openai", "sk-old");
        v.modelLists.setModels({"gpt-4o"}, *quillet::ProviderEndpoint::builtIn("openai"));
        v.windowModel.setSelection(MainSidebarItem::preset(preset.id));
        QVERIFY(v.show());
        QVERIFY(v.editor());
        QLineEdit* field = v.editor()->connectionView()->keyField();
        // The stored key can reach the field after the editor has opened. Typing before it arrives
        // could mix the two, so the test waits.
        QTRY_COMPARE_WITH_TIMEOUT(field->text(), QStringLiteral("sk-old"), 5000);
        quillet::test::typeInto(field, QStringLiteral("sk-new"));
        // The editor's model is watched on its own, because it has to outlive the view while the
        // key is being checked and must still be freed afterwards.
        QPointer<PresetEditorModel> model = v.editor()->model();

        // The window closes within the commit's wait: its content is hidden, then destroyed.
        v.view->close();
        v.view.reset();
        flushDeferredDeletes();
        // The deferred deletes have run and the view is gone, yet the model is still there, kept
        // for the commit that has not finished.
        QVERIFY(model);
        // The typed key goes out as a candidate: it is checked with the provider before it
        // replaces the stored one.
        QCOMPARE(v.loads.calls.size(), 1);
        QCOMPARE(v.loads.calls[0].credential,
                 quillet::EndpointCredential::candidate(QStringLiteral("sk-new")));

        // The provider accepts the key and lists one model, which becomes the preset's; the
        // window's change callback still hears of it.
        QVERIFY(v.loads.answer(0, QStringList{QStringLiteral("gpt-4.1")}));
        // With the answer in, nothing needs the model any more, so it must go by itself. The wait
        // allows for the steps that end the commit.
        QTRY_VERIFY_WITH_TIMEOUT(!model, 5000);
        QCOMPARE(v.keys.keys.value(QStringLiteral("openai")), QStringLiteral("sk-new"));
        // The preset used "gpt-4o", which is not in the accepted list, so it takes the list's only
        // entry, "gpt-4.1".
        QCOMPARE(v.stored(preset.id).model, QStringLiteral("gpt-4.1"));
        QCOMPARE(v.windowChanges, 1);
        // Saving the key and the new model must not start a second load.
        QCOMPARE(v.loads.calls.size(), 1);
    }

private:
    // Installed by address in init(), so it is a member that lasts for the whole run and not a
    // local of one test.
    quillet::FakeTransferDialogs m_dialogs;
};

// Creates the application object that widgets need and runs the slots. The moc file is included
// after the class because Q_OBJECT is used in a source file here, and the generated code needs the
// full class definition.
QTEST_MAIN(TestMainView)
#include "tst_main_view.moc"
