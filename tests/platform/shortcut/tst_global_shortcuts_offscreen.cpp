/*
 * Checks the shortcut layer where no key can be grabbed: its status is unavailable and no handler
 * runs, yet a chord set through it reaches the bound action, the recorder's editor and a
 * GlobalShortcuts built later.
 */
#include "platform/shortcut/global_shortcuts.h"
#include "platform/shortcut/shortcut_recorder.h"
#include "platform/user_defaults.h"

#include <QAction>
#include <QKeySequenceEdit>
#include <QTest>

using quillet::GlobalShortcuts;
using quillet::rewriteFocusedField;

// Without an X11 display nothing can be grabbed: the layer says so and keeps working.
class TestGlobalShortcutsOffscreen : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void withoutX11TheShortcutIsUnavailableButStillStored() {
        GlobalShortcuts shortcuts;
        QVERIFY(!shortcuts.isAvailable());
        int fired = 0;
        shortcuts.onKeyUp(rewriteFocusedField(), this, [&] { ++fired; });
        QCOMPARE(shortcuts.status(rewriteFocusedField()), GlobalShortcuts::Status::unavailable);
        shortcuts.disable({rewriteFocusedField()});
        shortcuts.enable({rewriteFocusedField()});

        quillet::ShortcutRecorder recorder(rewriteFocusedField(), shortcuts);
        QVERIFY(!recorder.message().isEmpty());
        QAction openPanel;
        shortcuts.bindAction(&openPanel, rewriteFocusedField());
        // The default chord shows here only while the store holds no other one, because line by
        // line the test later saves its own.
        QCOMPARE(openPanel.shortcut(), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_Return));

        const QKeySequence chord(Qt::META | Qt::Key_F2);
        shortcuts.setShortcut(rewriteFocusedField(), chord);
        QCOMPARE(openPanel.shortcut(), chord);
        QCOMPARE(recorder.editor()->keySequence(), chord);
        // The temporary object was never given the chord, so finding it there proves that it is
        // kept outside the instance that set it.
        QCOMPARE(GlobalShortcuts().shortcut(rewriteFocusedField()), chord);
        QCOMPARE(fired, 0);
    }
};

QTEST_MAIN(TestGlobalShortcutsOffscreen)
#include "tst_global_shortcuts_offscreen.moc"
