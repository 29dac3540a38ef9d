/*
 * Builds the main menu on real windows and checks its items, its shortcuts and what they act on. A
 * helper window holds fields of several kinds and a recording target, so a command shows either as
 * a word in one shared list or as a change to a window or field. Items are triggered directly,
 * chords are sent as key events to a field that has the focus. The stacking checks ask the X
 * server through command-line tools and therefore need a running window manager.
 */
#include "platform/updater/updater.h"
#include "support/desktop_tools.h"
#include "window/main/main_menu.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QKeySequenceEdit>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTextEdit>
#include <QVBoxLayout>

using quillet::buildMainMenu;
using quillet::MainMenuTarget;

namespace {

// "Title<TAB>shortcut" per item, "----" for a separator.
QStringList items(const QMenu* menu) {
    QStringList list;
    // The portable form of a shortcut does not vary with the language. An item without one ends in
    // the bare tab, as "About Quillet" does.
    for (const QAction* action : menu->actions()) {
        if (action->isSeparator())
            list.append(QStringLiteral("----"));
        else
            list.append(action->text() + u'\t' +
                        action->shortcut().toString(QKeySequence::PortableText));
    }
    return list;
}

// Looks at the bar's own entries only and needs the exact title; null when there is no such menu.
QMenu* menuNamed(const QMenuBar& bar, const QString& title) {
    for (QAction* action : bar.actions()) {
        if (action->menu() && action->text() == title)
            return action->menu();
    }
    return nullptr;
}

// Null when either the menu or the item is missing, so a caller has to check before triggering.
// Separators have no text and do not match a title.
QAction* item(const QMenuBar& bar, const QString& menu, const QString& title) {
    if (const QMenu* found = menuNamed(bar, menu)) {
        for (QAction* action : found->actions()) {
            if (action->text() == title)
                return action;
        }
    }
    return nullptr;
}

// Notes the standard commands instead of doing them.
class RecordingTarget : public MainMenuTarget {
public:
    // The list is kept by reference: the target writes into the caller's list, which has to exist
    // for as long as commands can arrive.
    RecordingTarget(QStringList& calls, QObject* parent)
        : MainMenuTarget(parent)
        , m_calls(calls) {}

    void about(QWidget*) override { m_calls.append(QStringLiteral("about")); }
    void hide() override { m_calls.append(QStringLiteral("hide")); }
    void quit() override { m_calls.append(QStringLiteral("quit")); }

private:
    // The same list that the window's signal handlers append to, so the order across both kinds of
    // command is kept.
    QStringList& m_calls;
};

// A window with the menu, one editor of each kind, the other kinds of field that take the
// keyboard, and a button with a shortcut of its own, as the preset editor's "Use Preset".
struct Window {
    QMainWindow window;
    // Made without a parent; adding them to the layout gives them to the content widget, which the
    // window owns, so none is deleted by hand.
    QLineEdit* line = new QLineEdit;
    QPlainTextEdit* plain = new QPlainTextEdit;
    QTextEdit* rich = new QTextEdit;
    QListWidget* list = new QListWidget;
    QComboBox* combo = new QComboBox;
    QKeySequenceEdit* recorder = new QKeySequenceEdit;
    QPushButton* use = new QPushButton(QStringLiteral("Use"));
    QStringList calls;

    Window() {
        auto* content = new QWidget;
        auto* layout = new QVBoxLayout(content);
        for (QWidget* field :
             std::initializer_list<QWidget*>{line, plain, rich, list, combo, recorder, use})
            layout->addWidget(field);
        window.setCentralWidget(content);
        list->addItems({QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")});
        // Being editable gives the box the line edit that state and focusFilled reach for; without
        // it they would dereference null.
        combo->setEditable(true);
        combo->addItems({QStringLiteral("model-a"), QStringLiteral("model-b")});
        use->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_U));
        // Makes a handler that appends one word. It captures the bare pointer, which is fine for
        // the string literals passed here because they last as long as the program.
        const auto record = [this](const char* name) {
            return [this, name] { calls.append(QString::fromLatin1(name)); };
        };
        auto* target = new RecordingTarget(calls, &window);
        // Settings, import, export and pack reach the target as signals, while about, hide and
        // quit are overridden methods. Both ways end in calls.
        QObject::connect(target, &MainMenuTarget::settingsRequested, target, record("settings"));
        QObject::connect(target, &MainMenuTarget::importPresetsRequested, target, record("import"));
        QObject::connect(target, &MainMenuTarget::exportPresetsRequested, target, record("export"));
        QObject::connect(target, &MainMenuTarget::addFromPackRequested, target, record("pack"));
        buildMainMenu(window.menuBar(), target);
        QObject::connect(use, &QPushButton::clicked, use, record("use"));
    }
    // Waits for the window to be on the screen. Activation is only requested here, so a test that
    // needs the keyboard has to wait for the focus as well.
    bool show() {
        window.show();
        window.activateWindow();
        return QTest::qWaitForWindowExposed(&window);
    }
    // Any other word gives the rich text edit, so a mistyped kind is not noticed here.
    QWidget* editor(const QString& kind) const {
        if (kind == QLatin1String("line"))
            return line;
        return kind == QLatin1String("plain") ? static_cast<QWidget*>(plain) : rich;
    }
    // Adds the two fields that are not text editors and leaves the rest to editor.
    QWidget* field(const QString& kind) const {
        if (kind == QLatin1String("list"))
            return list;
        if (kind == QLatin1String("combo"))
            return combo;
        return editor(kind);
    }
    // What a key could have changed in a field: its text, the cursor and the selection.
    static QString state(QWidget* field) {
        // A line edit filled by focusFilled reads "kept text|0|": the text, the cursor at 0 and no
        // selection. In the same way the list reads "1|1" and the combo box "1|model-b|0|".
        if (auto* edit = qobject_cast<QLineEdit*>(field))
            return QStringLiteral("%1|%2|%3")
                .arg(edit->text())
                .arg(edit->cursorPosition())
                .arg(edit->selectedText());
        if (auto* edit = qobject_cast<QPlainTextEdit*>(field))
            return QStringLiteral("%1|%2|%3")
                .arg(edit->toPlainText())
                .arg(edit->textCursor().position())
                .arg(edit->textCursor().selectedText());
        if (auto* edit = qobject_cast<QTextEdit*>(field))
            return QStringLiteral("%1|%2|%3")
                .arg(edit->toPlainText())
                .arg(edit->textCursor().position())
                .arg(edit->textCursor().selectedText());
        if (auto* view = qobject_cast<QListWidget*>(field))
            return QStringLiteral("%1|%2")
                .arg(view->currentRow())
                .arg(view->selectedItems().size());
        // What is left is taken to be the combo box, so the recorder or the button must not be
        // passed. The box's own line edit goes through this function again.
        auto* box = qobject_cast<QComboBox*>(field);
        return QStringLiteral("%1|%2").arg(box->currentIndex()).arg(state(box->lineEdit()));
    }
    // Something in it, with the cursor at the start, and the keyboard in it.
    bool focusFilled(QWidget* field) {
        if (auto* edit = qobject_cast<QLineEdit*>(field)) {
            edit->setText(QStringLiteral("kept text"));
            // From the start, a chord that moves to the end of the line would show as a cursor
            // going from 0 to 9, and one that deletes would show in the text.
            edit->setCursorPosition(0);
        } else if (auto* edit = qobject_cast<QPlainTextEdit*>(field)) {
            edit->setPlainText(QStringLiteral("kept text"));
            edit->moveCursor(QTextCursor::Start);
        } else if (auto* edit = qobject_cast<QTextEdit*>(field)) {
            edit->setPlainText(QStringLiteral("kept text"));
            edit->moveCursor(QTextCursor::Start);
        } else if (auto* view = qobject_cast<QListWidget*>(field)) {
            // The middle of three rows, so a move in either direction would be seen.
            view->setCurrentRow(1);
        } else if (auto* box = qobject_cast<QComboBox*>(field)) {
            // Choosing the row writes "model-b" into the line edit, so the cursor is set after it.
            box->setCurrentIndex(1);
            box->lineEdit()->setCursorPosition(0);
        }
        // A field of another kind, such as the recorder, is focused without being filled. The
        // focus arrives only once the window is active, which the window manager decides, hence
        // the wait.
        field->setFocus();
        return QTest::qWaitFor([field] { return QApplication::focusWidget() == field; }, 5000);
    }
    // Needs one of the three editors; anything else ends in a null dereference on the last line.
    static QString text(QWidget* editor) {
        if (auto* edit = qobject_cast<QLineEdit*>(editor))
            return edit->text();
        if (auto* edit = qobject_cast<QPlainTextEdit*>(editor))
            return edit->toPlainText();
        return qobject_cast<QTextEdit*>(editor)->toPlainText();
    }
    // Triggers the action without opening the menu. If the item is missing, the check records the
    // failure and returns from this helper alone, so the calling test goes on.
    void choose(const QString& menu, const QString& title) const {
        QAction* action = item(*window.menuBar(), menu, title);
        QVERIFY2(action, qPrintable(title));
        action->trigger();
    }
};

// Used both to name the other program's window and to find it, so the two cannot drift apart.
const QString foreignTitle = QStringLiteral("Another program");

// The window manager's stacking of the client windows, bottom to top.
QList<WId> stacking() {
    const quillet::test::ToolResult result = quillet::test::runTool(
        QStringLiteral("xprop"),
        {QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST_STACKING")});
    QList<WId> windows;
    // xprop prints the ids in hexadecimal within a line of other text. "0x1200003, 0x1400007"
    // gives two entries, with the second window above the first.
    static const QRegularExpression id(QStringLiteral("0x[0-9a-f]+"));
    for (const QRegularExpressionMatch& match : id.globalMatch(QString::fromLatin1(result.out)))
        windows.append(WId(match.captured().toULongLong(nullptr, 16)));
    return windows;
}

// Both windows have to be in the list: a missing lower one would have index -1, and any listed
// window would then seem to be above it.
bool isAbove(WId upper, WId lower) {
    const QList<WId> order = stacking();
    return order.contains(upper) && order.contains(lower) &&
           order.indexOf(upper) > order.indexOf(lower);
}

} // namespace

// Tests make their own windows. The clipboard and the stacking order are shared with the desktop,
// so the tests that use them first bring them into a known state.
class TestMainMenu : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void menusInOrderWithTheirShortcuts_data() {
        QTest::addColumn<QString>("menu");
        QTest::addColumn<QStringList>("items");
        QTest::newRow("Quillet") << "Quillet" << QStringList{"About Quillet\t",      "----",
                                                             "Settings…\tCtrl+,",    "----",
                                                             "Hide Quillet\tCtrl+H", "----",
                                                             "Quit Quillet\tCtrl+Q"};
        QTest::newRow("File") << "File"
                              << QStringList{"Import Presets…\tCtrl+O", "Export Presets…\tCtrl+E",
                                             "----", "Add from Pack…\t"};
        QTest::newRow("Edit") << "Edit"
                              << QStringList{
                                     "Undo\tCtrl+Z",      "Redo\tCtrl+Shift+Z", "----",
                                     "Cut\tCtrl+X",       "Copy\tCtrl+C",       "Paste\tCtrl+V",
                                     "Select All\tCtrl+A"};
        QTest::newRow("Window") << "Window"
                                << QStringList{"Close\tCtrl+W", "Minimize\tCtrl+M", "----",
                                               "Bring All to Front\t"};
    }
    void menusInOrderWithTheirShortcuts() {
        QFETCH(QString, menu);
        QFETCH(QStringList, items);
        // The window is not shown: the menus can be read without it being on the screen.
        Window w;
        QStringList titles;
        for (const QAction* action : w.window.menuBar()->actions())
            titles.append(action->text());
        // The outer parentheses keep the commas of the list from splitting the macro's arguments.
        QCOMPARE(titles, (QStringList{"Quillet", "File", "Edit", "Window"}));
        // The fetched column hides the function of the same name, so the function is called with
        // its scope spelled out.
        QCOMPARE(::items(menuNamed(*w.window.menuBar(), menu)), items);
    }

    // Takes commands of both kinds, overridden methods and signals, and compares the whole list,
    // so a command that ran twice or reached the wrong handler would show.
    void theApplicationsCommandsGoToTheTarget() {
        Window w;
        w.choose(QStringLiteral("Quillet"), QStringLiteral("About Quillet"));
        w.choose(QStringLiteral("Quillet"), QStringLiteral("Settings…"));
        w.choose(QStringLiteral("File"), QStringLiteral("Import Presets…"));
        w.choose(QStringLiteral("File"), QStringLiteral("Export Presets…"));
        w.choose(QStringLiteral("File"), QStringLiteral("Add from Pack…"));
        w.choose(QStringLiteral("Quillet"), QStringLiteral("Quit Quillet"));
        QCOMPARE(w.calls, (QStringList{"about", "settings", "import", "export", "pack", "quit"}));
    }

    // Left to its standard action, About opens a box and returns at once.
    void aboutShowsTheNameAndVersion() {
        QMainWindow window;
        // Without a target the menu uses the standard actions, so there is no recording here and a
        // real box appears.
        buildMainMenu(window.menuBar(), nullptr);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        item(*window.menuBar(), QStringLiteral("Quillet"), QStringLiteral("About Quillet"))
            ->trigger();
        // The box has to be a child of the window to be found, and visible by the time the trigger
        // has returned.
        auto* box = window.findChild<QMessageBox*>();
        QVERIFY(box);
        QVERIFY(box->isVisible());
        QCOMPARE(box->windowTitle(), QStringLiteral("About Quillet"));
        QCOMPARE(box->text(), QStringLiteral("Quillet\nVersion %1")
                                  .arg(quillet::Updater::currentVersion().toString()));
        QVERIFY(!quillet::Updater::currentVersion().isNull());
        box->button(QMessageBox::Ok)->click();
        // The box is to be deleted once closed, not just hidden. The deletion can come later, from
        // the event loop, so it is polled for.
        QTRY_VERIFY_WITH_TIMEOUT(!window.findChild<QMessageBox*>(), 5000);
    }

    // Each command's chord acts wherever the keyboard is, and the field keeps what it had.
    void commandChordsActFromEveryField_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QKeySequence>("chord");
        QTest::addColumn<QString>("command");
        const QList<std::pair<QKeySequence, QString>> commands{
            {QKeySequence(Qt::CTRL | Qt::Key_Comma), QStringLiteral("settings")},
            {QKeySequence(Qt::CTRL | Qt::Key_H), QStringLiteral("hide")},
            {QKeySequence(Qt::CTRL | Qt::Key_Q), QStringLiteral("quit")},
            {QKeySequence(Qt::CTRL | Qt::Key_O), QStringLiteral("import")},
            {QKeySequence(Qt::CTRL | Qt::Key_E), QStringLiteral("export")},
            {QKeySequence(Qt::CTRL | Qt::Key_W), QStringLiteral("close")},
            {QKeySequence(Qt::CTRL | Qt::Key_M), QStringLiteral("minimize")},
            {QKeySequence(Qt::CTRL | Qt::Key_U), QStringLiteral("use")}};
        // Five fields by eight chords make 40 rows. The recorder is left out because it takes a
        // chord as its value; otherChordsStayWithTheField covers it.
        for (const char* field : {"line", "plain", "rich", "list", "combo"}) {
            for (const auto& [chord, command] : commands)
                QTest::addRow("%s, %s", field, qPrintable(chord.toString()))
                    << QString::fromLatin1(field) << chord << command;
        }
    }
    void commandChordsActFromEveryField() {
        QFETCH(QString, field);
        QFETCH(QKeySequence, chord);
        QFETCH(QString, command);
        // What a field would make of these chords itself on this desktop.
        QVERIFY(QKeySequence::keyBindings(QKeySequence::MoveToEndOfLine)
                    .contains(QKeySequence(Qt::CTRL | Qt::Key_E)));
        // If the desktop did not bind these, the fields would have no use of their own for Ctrl+E
        // and Ctrl+U, and those rows would pass without proving anything.
        QVERIFY(QKeySequence::keyBindings(QKeySequence::DeleteCompleteLine)
                    .contains(QKeySequence(Qt::CTRL | Qt::Key_U)));
        Window w;
        QVERIFY(w.show());
        QWidget* target = w.field(field);
        QVERIFY(w.focusFilled(target));
        // Taken after the field is filled and focused and before the key, so any difference
        // afterwards comes from the chord.
        const QString before = Window::state(target);

        QTest::keyClick(target, chord[0].key(), chord[0].keyboardModifiers());
        // Close and minimize are not sent to the recording target, so they are watched on the
        // window itself. The others must leave exactly one word in the list, which also rules out
        // a chord acting twice.
        if (command == QLatin1String("close"))
            QTRY_VERIFY_WITH_TIMEOUT(!w.window.isVisible(), 5000);
        else if (command == QLatin1String("minimize"))
            QTRY_VERIFY_WITH_TIMEOUT(w.window.isMinimized(), 5000);
        else // a button's shortcut clicks it with an animation
            QTRY_COMPARE_WITH_TIMEOUT(w.calls, QStringList{command}, 5000);
        // Read only after the command has taken effect, so a late reaction of the field is less
        // likely to be missed. A closed window still has its fields.
        QCOMPARE(Window::state(target), before);
    }

    // Chords that no command of the window has stay the field's, and so do the Edit chords,
    // whichever of the field or the item handles them; a shortcut recorder records them all.
    void otherChordsStayWithTheField() {
        Window w;
        QVERIFY(w.show());
        QVERIFY(w.focusFilled(w.line));
        QTest::keyClick(w.line, Qt::Key_K, Qt::ControlModifier); // delete to the end of line
        // The cursor was at the start, so deleting to the end of the line empties the field.
        QCOMPARE(w.line->text(), QString());

        // A hidden button has no chord to claim.
        w.use->hide();
        // Filled again because the chord before it emptied the field; otherwise an empty text
        // would prove nothing.
        QVERIFY(w.focusFilled(w.line));
        QTest::keyClick(w.line, Qt::Key_U, Qt::ControlModifier);
        QCOMPARE(w.line->text(), QString());

        // The box now holds "model-b" with nothing selected, so the selection can only come from
        // the Select All chord, and the clipboard text from the copy after it.
        QVERIFY(w.focusFilled(w.combo));
        QTest::keyClick(w.combo, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(w.combo->lineEdit()->selectedText(), QStringLiteral("model-b"));
        QTest::keyClick(w.combo, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("model-b"));

        QVERIFY(w.focusFilled(w.recorder));
        QTest::keyClick(w.recorder, Qt::Key_E, Qt::ControlModifier);
        // Ctrl+E is also the chord of Export Presets, but in a recorder it has to be stored as a
        // value.
        QCOMPARE(w.recorder->keySequence()[0], QKeyCombination(Qt::CTRL | Qt::Key_E));
        // Covers the whole test: neither the hidden button nor an export ran along the way.
        QVERIFY(w.calls.isEmpty());
    }

    // The kinds are the words that editor tells apart, with "rich" reached as its fallback.
    void editActsOnTheFocusedEditor_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("line edit") << "line";
        QTest::newRow("plain text edit") << "plain";
        QTest::newRow("text edit") << "rich";
    }
    void editActsOnTheFocusedEditor() {
        QFETCH(QString, kind);
        Window w;
        QVERIFY(w.show());
        QWidget* editor = w.editor(kind);
        // The keys are sent straight to the widget, so typing works before it has the focus. The
        // Edit items go by the focused widget, which is why the focus is awaited before they are
        // used.
        QTest::keyClicks(editor, QStringLiteral("hello"));
        QCOMPARE(Window::text(editor), QStringLiteral("hello"));
        editor->setFocus();
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), editor, 5000);

        w.choose(QStringLiteral("Edit"), QStringLiteral("Select All"));
        w.choose(QStringLiteral("Edit"), QStringLiteral("Cut"));
        QCOMPARE(Window::text(editor), QString());
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("hello"));
        // Two pastes give "hellohello", so one undo that returns to "hello" shows that they are
        // separate steps and that undo takes back just the last.
        w.choose(QStringLiteral("Edit"), QStringLiteral("Paste"));
        w.choose(QStringLiteral("Edit"), QStringLiteral("Paste"));
        QCOMPARE(Window::text(editor), QStringLiteral("hellohello"));
        w.choose(QStringLiteral("Edit"), QStringLiteral("Undo"));
        QCOMPARE(Window::text(editor), QStringLiteral("hello"));
        w.choose(QStringLiteral("Edit"), QStringLiteral("Redo"));
        QCOMPARE(Window::text(editor), QStringLiteral("hellohello"));
        // The other editors were not touched.
        for (const QString& other :
             {QStringLiteral("line"), QStringLiteral("plain"), QStringLiteral("rich")}) {
            // The untouched editors must still be empty, which shows that the commands went by the
            // focus and not to the first editor found.
            if (other != kind)
                QCOMPARE(Window::text(w.editor(other)), QString());
        }
    }

    void editDoesNothingWithoutAnEditor() {
        Window w;
        QVERIFY(w.show());
        w.line->setText(QStringLiteral("kept"));
        // Takes the keyboard away from the line edit, which has text that a misdirected Cut would
        // remove.
        w.window.menuBar()->setFocus();
        // A known text, so that a cut from any field would show in the clipboard too.
        QGuiApplication::clipboard()->setText(QStringLiteral("other"));
        w.choose(QStringLiteral("Edit"), QStringLiteral("Select All"));
        w.choose(QStringLiteral("Edit"), QStringLiteral("Cut"));
        QCOMPARE(w.line->text(), QStringLiteral("kept"));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("other"));
    }

    // One sequence in which later steps build on earlier ones: minimize and restore, raise over
    // another program, hide all, then close one. The second window shows which commands reach
    // beyond the menu's own.
    void windowCommandsActOnOurWindows() {
        Window w;
        QVERIFY(w.show());
        // Has no parent, so it is a second top-level window of the same application.
        QWidget other;
        other.show();
        QVERIFY(QTest::qWaitForWindowExposed(&other));
        w.choose(QStringLiteral("Window"), QStringLiteral("Minimize"));
        QTRY_VERIFY_WITH_TIMEOUT(w.window.isMinimized(), 5000);
        QVERIFY(!other.isMinimized());
        // Restored first, because the stacking checks below need the window on the screen.
        w.window.showNormal();
        QVERIFY(QTest::qWaitForWindowExposed(&w.window));

        // Another program's window opens over ours; back in the menu's window, the command
        // puts the other window of ours above it too, and keeps the menu's own on top.
        QProcess foreign;
        foreign.start(QStringLiteral("xmessage"),
                      {QStringLiteral("-title"), foreignTitle, QStringLiteral("Another program")});
        const std::optional<QString> foreignWindow = quillet::test::waitForWindow(foreignTitle);
        QVERIFY(foreignWindow);
        // This id is read as decimal text, whereas stacking reads hexadecimal; as numbers the two
        // can be compared.
        const WId foreignID = foreignWindow->toULongLong();
        // Activation is asked for from outside, as if the user had switched back. It brings up
        // this window alone and leaves the other one behind.
        QVERIFY(quillet::test::xdotool(
            {QStringLiteral("windowactivate"), QString::number(w.window.winId())}));
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeWindow() == &w.window, 5000);
        // The order from the bottom must first be other, foreign, window. Without this the check
        // after the command could pass with nothing having moved.
        QTRY_VERIFY_WITH_TIMEOUT(
            isAbove(w.window.winId(), foreignID) && isAbove(foreignID, other.winId()), 5000);
        // Expected afterwards, from the bottom: foreign, other, window.
        w.choose(QStringLiteral("Window"), QStringLiteral("Bring All to Front"));
        QTRY_VERIFY_WITH_TIMEOUT(
            isAbove(other.winId(), foreignID) && isAbove(w.window.winId(), other.winId()), 5000);
        // Waiting after the kill makes sure that the process has ended before its object is
        // destroyed.
        foreign.kill();
        foreign.waitForFinished();

        // Hide Quillet, left to its standard action: every window of ours goes.
        QMainWindow plain;
        // This menu belongs to a window that is not shown, so hiding the other two cannot come
        // from the command acting on its own window.
        quillet::buildMainMenu(plain.menuBar(), nullptr);
        QAction* hide =
            item(*plain.menuBar(), QStringLiteral("Quillet"), QStringLiteral("Hide Quillet"));
        hide->trigger();
        QVERIFY(!w.window.isVisible());
        QVERIFY(!other.isVisible());

        // Both windows were hidden by the step before and have to be back before Close can show
        // that it takes just the menu's own.
        QVERIFY(w.show());
        other.show();
        w.choose(QStringLiteral("Window"), QStringLiteral("Close"));
        QVERIFY(!w.window.isVisible());
        QVERIFY(other.isVisible());
    }
};

// Creates the application object that the windows, the focus and the clipboard depend on.
QTEST_MAIN(TestMainMenu)
#include "tst_main_menu.moc"
