/*
 * Checks that the shortcut's release, or a direct call of the handler, schedules the toggle for a
 * later turn of the event loop, and that the toggle is dropped once the panel object is gone. The
 * shortcuts are real and the keys come from xdotool, so the key test needs an X display.
 */
#include "controllers/hot_key_controller.h"
#include "platform/shortcut/global_shortcuts.h"
#include "platform/user_defaults.h"

#include <QProcess>
#include <QTest>

#include <memory>

using quillet::GlobalShortcuts;
using quillet::HotKeyController;

class TestHotKeyController : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<GlobalShortcuts> m_shortcuts;

private Q_SLOTS:
    void init() {
        // Cleared before the shortcuts are built, so a stored choice cannot replace the
        // ctrl+alt+Return that the key test presses.
        quillet::UserDefaults::standard().remove(
            GlobalShortcuts::storageKey(quillet::rewriteFocusedField()));
        m_shortcuts = std::make_unique<GlobalShortcuts>();
    }
    void cleanup() { m_shortcuts.reset(); }

    void releasingTheShortcutTogglesInALaterTurn() {
        QObject panel;
        int toggles = 0;
        HotKeyController controller(
            &panel, [&] { ++toggles; }, *m_shortcuts);
        // Checked before any key is sent, so a failed registration shows here and not as a timeout
        // below.
        QCOMPARE(m_shortcuts->status(quillet::rewriteFocusedField()),
                 GlobalShortcuts::Status::registered);

        QCOMPARE(QProcess::execute(QStringLiteral("xdotool"),
                                   {QStringLiteral("keydown"), QStringLiteral("ctrl+alt+Return")}),
                 0);
        QCOMPARE(toggles, 0);
        QCOMPARE(QProcess::execute(QStringLiteral("xdotool"),
                                   {QStringLiteral("keyup"), QStringLiteral("ctrl+alt+Return")}),
                 0);
        // QProcess::execute() blocks without running this thread's event loop, so the toggle gets
        // its turn only while this line waits.
        QTRY_COMPARE_WITH_TIMEOUT(toggles, 1, 10000);
    }

    void theHandlerReturnsBeforeTheActionRuns() {
        QObject panel;
        int toggles = 0;
        HotKeyController controller(
            &panel, [&] { ++toggles; }, *m_shortcuts);
        controller.handleKeyPress();
        controller.handleKeyPress();
        QCOMPARE(toggles, 0);
        // Two calls give two toggles; scheduled actions are not merged into one.
        QTRY_COMPARE(toggles, 2);
    }

    void aPanelThatIsGoneIsNotToggled() {
        int toggles = 0;
        auto panel = std::make_unique<QObject>();
        HotKeyController controller(
            panel.get(), [&] { ++toggles; }, *m_shortcuts);
        controller.handleKeyPress();
        panel.reset(); // gone before the scheduled turn
        // Posted after the action, so the action's turn has come once this has run.
        bool later = false;
        // A separate object, so its queued call survives the panel's destruction.
        QObject sentinel;
        QMetaObject::invokeMethod(
            &sentinel, [&] { later = true; }, Qt::QueuedConnection);
        QTRY_VERIFY(later);
        QCOMPARE(toggles, 0);
        // This time the panel is gone before the press, so the controller must not use the pointer
        // it was given.
        controller.handleKeyPress();
        later = false;
        QMetaObject::invokeMethod(
            &sentinel, [&] { later = true; }, Qt::QueuedConnection);
        QTRY_VERIFY(later);
        QCOMPARE(toggles, 0);
    }
};

QTEST_MAIN(TestHotKeyController)
#include "tst_hot_key_controller.moc"
