/*
 * Runs the menus that buildMainMenu puts on a menu bar and checks what each command does. Window
 * wires the application commands to callbacks that append a name to its calls list, and hosts
 * three editors for the Edit menu to work on. Tests look up an action by menu and item title,
 * trigger it or press its shortcut, then compare the recorded names, editor text, clipboard or
 * window visibility. Tests that depend on focus must show the window first and move focus before
 * choosing a command.
 */
#include "platform/updater/updater.h"
#include "window/main_menu.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QVBoxLayout>

using quillet::buildMainMenu;
using quillet::MainMenuTarget;

namespace {

// "Title<TAB>shortcut" per item, "----" for a separator.
QStringList items(const QMenu* menu) {
    QStringList list;
    for (const QAction* action : menu->actions()) {
        // A separator is tested first because its text says nothing useful. PortableText gives the
        // same string on every platform and in every language, and an action without a shortcut
        // yields an empty one, so "About Quillet" is listed with a bare trailing tab.
        if (action->isSeparator())
            list.append(QStringLiteral("----"));
        else
            list.append(action->text() + u'\t' +
                        action->shortcut().toString(QKeySequence::PortableText));
    }
    return list;
}

QMenu* menuNamed(const QMenuBar& bar, const QString& title) {
    for (QAction* action : bar.actions()) {
        if (action->menu() && action->text() == title)
            return action->menu();
    }
    return nullptr;
}

// Matches titles exactly, including the single "…" character, and looks only at the menu's own
// items, not at submenus. Returns null if either the menu or the item is missing.
QAction* item(const QMenuBar& bar, const QString& menu, const QString& title) {
    if (const QMenu* found = menuNamed(bar, menu)) {
        for (QAction* action : found->actions()) {
            if (action->text() == title)
                return action;
        }
    }
    return nullptr;
}

// A window with the menu and one editor of each kind.
struct Window {
    QMainWindow window;
    // The editors are created without a parent. Adding them to the layout hands them to the
    // content widget, which the window then owns, so these pointers are valid as long as the
    // window is.
    QLineEdit* line = new QLineEdit;
    QPlainTextEdit* plain = new QPlainTextEdit;
    QTextEdit* rich = new QTextEdit;
    QStringList calls;

    Window() {
        auto* content = new QWidget;
        auto* layout = new QVBoxLayout(content);
        layout->addWidget(line);
        layout->addWidget(plain);
        layout->addWidget(rich);
        window.setCentralWidget(content);
        MainMenuTarget target;
        // The returned callback keeps only the pointer to the name, which is enough because string
        // literals live for the whole program. It also holds this, so the Window must outlive its
        // menu.
        const auto record = [this](const char* name) {
            return [this, name] { calls.append(QString::fromLatin1(name)); };
        };
        target.showSettings = record("settings");
        target.importPresets = record("import");
        target.exportPresets = record("export");
        target.addFromPack = record("pack");
        target.quit = record("quit");
        target.about = record("about");
        buildMainMenu(window.menuBar(), target);
    }
    // Waits for the window to be exposed, not for it to become active, so a test that needs
    // keyboard focus has to wait for that separately. Returns false on timeout.
    bool show() {
        window.show();
        window.activateWindow();
        return QTest::qWaitForWindowExposed(&window);
    }
    // Any kind other than "line" or "plain" gives the rich editor. The cast gives both branches of
    // the conditional a common type.
    QWidget* editor(const QString& kind) const {
        if (kind == QLatin1String("line"))
            return line;
        return kind == QLatin1String("plain") ? static_cast<QWidget*>(plain) : rich;
    }
    // The three classes share no text accessor, so each is tried in turn. The widget must be one
    // of them, as the last cast is used unchecked.
    static QString text(QWidget* editor) {
        if (auto* edit = qobject_cast<QLineEdit*>(editor))
            return edit->text();
        if (auto* edit = qobject_cast<QPlainTextEdit*>(editor))
            return edit->toPlainText();
        return qobject_cast<QTextEdit*>(editor)->toPlainText();
    }
    // Triggers the action directly without opening the menu, so focus stays where the test put it.
    // When the item is missing, QVERIFY2 records the failure but returns only from this function,
    // not from the calling test.
    void choose(const QString& menu, const QString& title) const {
        QAction* action = item(*window.menuBar(), menu, title);
        QVERIFY2(action, qPrintable(title));
        action->trigger();
    }
};

} // namespace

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
        Window w;
        QStringList titles;
        for (const QAction* action : w.window.menuBar()->actions())
            titles.append(action->text());
        // A failed comparison ends the test here, before the menu is looked up by title. The extra
        // parentheses keep the commas in the braces from splitting the macro's arguments.
        QCOMPARE(titles, (QStringList{"Quillet", "File", "Edit", "Window"}));
        // The leading :: is needed because the fetched variable named items hides the function.
        QCOMPARE(::items(menuNamed(*w.window.menuBar(), menu)), items);
    }

    void theApplicationsCommandsGoToTheTarget() {
        Window w;
        w.choose(QStringLiteral("Quillet"), QStringLiteral("About Quillet"));
        w.choose(QStringLiteral("Quillet"), QStringLiteral("Settings…"));
        w.choose(QStringLiteral("File"), QStringLiteral("Import Presets…"));
        w.choose(QStringLiteral("File"), QStringLiteral("Export Presets…"));
        w.choose(QStringLiteral("File"), QStringLiteral("Add from Pack…"));
        w.choose(QStringLiteral("Quillet"), QStringLiteral("Quit Quillet"));
        // Comparing the whole list checks the order and also that each command called its own
        // callback exactly once.
        QCOMPARE(w.calls, (QStringList{"about", "settings", "import", "export", "pack", "quit"}));
    }

    // Left to its standard action, About opens a box and returns at once.
    void aboutShowsTheNameAndVersion() {
        QMainWindow window;
        buildMainMenu(window.menuBar(), {});
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        item(*window.menuBar(), QStringLiteral("Quillet"), QStringLiteral("About Quillet"))
            ->trigger();
        auto* box = window.findChild<QMessageBox*>();
        QVERIFY(box);
        QVERIFY(box->isVisible());
        QCOMPARE(box->windowTitle(), QStringLiteral("About Quillet"));
        QCOMPARE(box->text(), QStringLiteral("Quillet\nVersion %1")
                                  .arg(quillet::Updater::currentVersion().toString()));
        // The expected text above is built from the same version, so a null one could still
        // compare equal; this rules it out.
        QVERIFY(!quillet::Updater::currentVersion().isNull());
        box->button(QMessageBox::Ok)->click();
        // The box may be deleted only once the event loop runs, so the check is repeated for up to
        // five seconds.
        QTRY_VERIFY_WITH_TIMEOUT(!window.findChild<QMessageBox*>(), 5000);
    }

    void theShortcutsReachTheTarget() {
        Window w;
        QVERIFY(w.show());
        w.window.menuBar()->setFocus();
        QTest::keyClick(&w.window, Qt::Key_Comma, Qt::ControlModifier);
        QTest::keyClick(&w.window, Qt::Key_O, Qt::ControlModifier);
        QCOMPARE(w.calls, (QStringList{"settings", "import"}));
    }

    void editActsOnTheFocusedEditor_data() {
        QTest::addColumn<QString>("kind");
        // The values are passed to Window::editor(), so they must be spelled as it expects.
        QTest::newRow("line edit") << "line";
        QTest::newRow("plain text edit") << "plain";
        QTest::newRow("text edit") << "rich";
    }
    void editActsOnTheFocusedEditor() {
        QFETCH(QString, kind);
        Window w;
        QVERIFY(w.show());
        QWidget* editor = w.editor(kind);
        QTest::keyClicks(editor, QStringLiteral("hello"));
        QCOMPARE(Window::text(editor), QStringLiteral("hello"));
        editor->setFocus();
        // focusWidget() stays null until the window becomes active, which can happen after
        // setFocus() returns. The commands below depend on this focus.
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), editor, 5000);

        w.choose(QStringLiteral("Edit"), QStringLiteral("Select All"));
        w.choose(QStringLiteral("Edit"), QStringLiteral("Cut"));
        QCOMPARE(Window::text(editor), QString());
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("hello"));
        w.choose(QStringLiteral("Edit"), QStringLiteral("Paste"));
        w.choose(QStringLiteral("Edit"), QStringLiteral("Paste"));
        QCOMPARE(Window::text(editor), QStringLiteral("hellohello"));
        // Each paste is its own undo step: "hellohello" goes back to "hello", not to empty, and
        // Redo restores the second paste.
        w.choose(QStringLiteral("Edit"), QStringLiteral("Undo"));
        QCOMPARE(Window::text(editor), QStringLiteral("hello"));
        w.choose(QStringLiteral("Edit"), QStringLiteral("Redo"));
        QCOMPARE(Window::text(editor), QStringLiteral("hellohello"));
        // The other editors were not touched.
        for (const QString& other :
             {QStringLiteral("line"), QStringLiteral("plain"), QStringLiteral("rich")}) {
            if (other != kind)
                QCOMPARE(Window::text(w.editor(other)), QString());
        }
    }

    void editDoesNothingWithoutAnEditor() {
        Window w;
        QVERIFY(w.show());
        w.line->setText(QStringLiteral("kept"));
        w.window.menuBar()->setFocus();
        // A marker value: had Cut reached the line edit, the clipboard would hold "kept" instead.
        // Select All comes first because Cut without a selection changes nothing and would prove
        // nothing.
        QGuiApplication::clipboard()->setText(QStringLiteral("other"));
        w.choose(QStringLiteral("Edit"), QStringLiteral("Select All"));
        w.choose(QStringLiteral("Edit"), QStringLiteral("Cut"));
        QCOMPARE(w.line->text(), QStringLiteral("kept"));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("other"));
    }

    void windowCommandsActOnOurWindows() {
        Window w;
        QVERIFY(w.show());
        // A second top-level window without a menu, shown last, to tell commands for the menu's
        // own window from those for all windows.
        QWidget other;
        other.show();
        QVERIFY(QTest::qWaitForWindowExposed(&other));
        w.choose(QStringLiteral("Window"), QStringLiteral("Minimize"));
        QTRY_VERIFY_WITH_TIMEOUT(w.window.isMinimized(), 5000);
        QVERIFY(!other.isMinimized());
        w.window.showNormal();
        w.choose(QStringLiteral("Window"), QStringLiteral("Bring All to Front"));
        QVERIFY(w.window.isVisible() && other.isVisible());

        // Hide Quillet, left to its standard action: every window of ours goes.
        QMainWindow plain;
        quillet::buildMainMenu(plain.menuBar(), {});
        QAction* hide =
            item(*plain.menuBar(), QStringLiteral("Quillet"), QStringLiteral("Hide Quillet"));
        hide->trigger();
        QVERIFY(!w.window.isVisible());
        QVERIFY(!other.isVisible());

        // Hiding left both windows invisible, so they are shown again before checking that Close
        // affects just one.
        QVERIFY(w.show());
        other.show();
        w.choose(QStringLiteral("Window"), QStringLiteral("Close"));
        QVERIFY(!w.window.isVisible());
        QVERIFY(other.isVisible());
    }
};

// Supplies main() with a QApplication and runs the private slots, once per row where a _data
// partner exists. The .moc include must follow because the Q_OBJECT class is defined in a source
// file.
QTEST_MAIN(TestMainMenu)
#include "tst_main_menu.moc"
