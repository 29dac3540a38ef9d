/*
 * Starts a separate program that shows the panel, steers it with one-line commands and reads one
 * JSON object back for each, while keys, pointer moves and window switches go through the X
 * server. Results are checked from two sides: the state the program reports, and what xdotool,
 * xprop and xclip see as other clients. Order matters: init starts the program, the panel is
 * shown, and keys are sent once the X server confirms that the panel has the focus. Positions
 * assume a 1280 × 800 screen; two tests stop the program, split that screen into two monitors and
 * start it again.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

namespace {

const QString typed = QStringLiteral("This sentense has a typo.");
const QString fixedText = QStringLiteral("This sentence has a typo.");

// The harness program, one command and one answer line at a time.
QString output(const QString& program, const QStringList& arguments);

// The window that has the X server's input focus.
QString inputFocus() {
    // xdotool ends the id with a line break, which must go because the id is compared as text with
    // the one the harness reports.
    return output(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")}).trimmed();
}

// Commands and replies alternate strictly: each write is followed by reading one line, so a reply
// left unread would be taken as the answer to the next command.
class Harness {
public:
    // Can be called again after stop(), as the monitor tests do. The program announces itself with
    // a ready line nobody asked for, which is read here so that it isn't taken for the first
    // command's reply.
    bool start() {
        // Error output goes straight to the test's own, so standard output carries nothing but
        // replies.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(QUILLET_PANEL_HARNESS), QStringList());
        return m_process.waitForStarted(10000) && readReply().value("ready").toBool();
    }
    void stop() {
        // A test may already have stopped the program when cleanup() calls this again.
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.write("quit\n");
        // The program gets 10 seconds to quit by itself before it is killed. The last wait
        // collects a killed process and returns at once for one that has ended; the same QProcess
        // can't start again while it still runs.
        if (!m_process.waitForFinished(10000))
            m_process.kill();
        m_process.waitForFinished(10000);
    }
    // The line break ends the command, so the line itself must hold none; breaks inside a text
    // travel as JSON escapes.
    QJsonObject command(const QString& line) {
        m_process.write(line.toUtf8() + '\n');
        return readReply();
    }
    // Every call is a new round trip, so two getters in a row may see different moments. Take one
    // state() when several values must belong together.
    QJsonObject state() { return command(QStringLiteral("state")); }
    QString stage() { return state().value("stage").toString(); }
    QString text() { return state().value("text").toString(); }
    bool visible() { return state().value("visible").toBool(); }
    QRect geometry() {
        const QJsonObject g = state().value("geometry").toObject();
        return {g.value("x").toInt(), g.value("y").toInt(), g.value("width").toInt(),
                g.value("height").toInt()};
    }
    // Shown, its editor focused, and the X server sending it the keys.
    bool readyForTyping() {
        // Qt's idea of the active window and the X server's input focus can differ for a moment,
        // and keys sent then would go elsewhere, so both must agree.
        const QJsonObject s = state();
        return s.value("visible").toBool() && s.value("active").toBool() &&
               s.value("editorFocused").toBool() && inputFocus() == s.value("window").toString();
    }

private:
    // Blocks for at most about 10 seconds. Without a reply the parse yields an empty object, whose
    // values read as false, 0 or an empty string, so the caller's check fails instead of hanging.
    QJsonObject readReply() {
        QDeadlineTimer deadline(10000);
        // A line may already be buffered, so that is asked first; waiting for new data would then
        // wait in vain. The time left can drop to 0 between the check and the wait, hence at least
        // 1 ms.
        while (!m_process.canReadLine() && !deadline.hasExpired())
            m_process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        return QJsonDocument::fromJson(m_process.readLine()).object();
    }

    QProcess m_process;
};

// The exit code is ignored: a program that fails or can't start gives what it printed, often
// nothing, and the caller's comparison fails on that. Trailing line breaks are kept.
QString output(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

// For tools whose success is all that counts. The exit code means something only after a normal
// exit, so that is asked first.
bool run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// True says that the tool did its part, not that the panel has handled the events yet, so callers
// poll for the effect.
bool xdotool(const QStringList& arguments) {
    return run(QStringLiteral("xdotool"), arguments);
}

// Where the X server has the window, as another client sees it.
QPoint positionOnScreen(const QString& window) {
    // From "Position: 376,312 (screen: 0)" the first cut leaves what follows the label, the second
    // stops at the space and leaves "376,312".
    const QString text = output(QStringLiteral("xdotool"), {"getwindowgeometry", window});
    const QString position = text.section(QStringLiteral("Position: "), 1).section(' ', 0, 0);
    // Output without a position gives (0, 0), which no test expects.
    return {position.section(',', 0, 0).toInt(), position.section(',', 1, 1).toInt()};
}

} // namespace

class TestFixPanelEndToEnd : public QObject {
    Q_OBJECT
private:
    // One object for all tests, but a new process for each test and data row, so no text or stage
    // carries over. The pointer, clipboard and monitors belong to the X server and do.
    Harness m_harness;

    // The pointer must be in place before the command, since the panel takes its position from it
    // when shown. The final wait makes it possible to type right after this returns.
    bool showAtPointer(const QPoint& pointer) {
        return xdotool({"mousemove", QString::number(pointer.x()), QString::number(pointer.y())}) &&
               m_harness.command(QStringLiteral("show")).value("ok").toBool() &&
               QTest::qWaitFor([&] { return m_harness.readyForTyping(); }, 10000);
    }
    // Needs the keyboard focus already. Waiting for the whole text before Return makes sure that
    // the run gets exactly this text.
    bool typeAndRun(const QString& text) {
        return xdotool({"type", "--delay", "5", text}) &&
               QTest::qWaitFor([&] { return m_harness.text() == text; }, 10000) &&
               xdotool({"key", "Return"});
    }

private Q_SLOTS:
    void init() { QVERIFY(m_harness.start()); }
    // Also runs after a failed check, so no leftover panel can hold the focus in the next test.
    void cleanup() { m_harness.stop(); }

    void thePanelOpensAtThePointerInsideTheScreen_data() {
        QTest::addColumn<QPoint>("pointer");
        QTest::addColumn<int>("left");
        QTest::addColumn<int>("top"); // -1: its bottom edge 8 above the screen's
        // The session's one screen is 1280 × 800; the panel is 440 wide.
        QTest::newRow("middle") << QPoint(400, 300) << 376 << 312;
        // Unclamped, the left edge would be 1275 - 24 = 1251 and the panel would reach 1691, so it
        // is moved back to 832, 8 inside the screen.
        QTest::newRow("right edge") << QPoint(1275, 300) << 1280 - 440 - 8 << 312;
        // Sideways there is room: 600 - 24 = 576. Below the pointer the top would be 807, off the
        // screen, so the bottom edge decides, and the top depends on a height known only at run
        // time.
        QTest::newRow("bottom edge") << QPoint(600, 795) << 576 << -1;
        QTest::newRow("bottom right corner") << QPoint(1279, 799) << 1280 - 440 - 8 << -1;
    }
    void thePanelOpensAtThePointerInsideTheScreen() {
        QFETCH(QPoint, pointer);
        QFETCH(int, left);
        QFETCH(int, top);
        QVERIFY(showAtPointer(pointer));
        const QRect geometry = m_harness.geometry();
        // A panel 200 high, for example, would have its top at 800 - 8 - 200 = 592.
        const QPoint expected(left, top >= 0 ? top : 800 - 8 - geometry.height());
        QCOMPARE(geometry.topLeft(), expected);
        const QString window = m_harness.state().value("window").toString();
        // The server may learn of the position later than the panel reports it, so this polls.
        QTRY_COMPARE(positionOnScreen(window), expected);

        // Floating on every desktop, out of the task bar.
        const QString hints =
            output(QStringLiteral("xprop"), {"-id", window, "_NET_WM_DESKTOP", "_NET_WM_STATE"});
        // This is 0xFFFFFFFF, the desktop number that the window manager hints use for a window on
        // all desktops.
        QVERIFY2(hints.contains(QStringLiteral("4294967295")), qPrintable(hints));
        QVERIFY2(hints.contains(QStringLiteral("_NET_WM_STATE_SKIP_TASKBAR")), qPrintable(hints));
        QVERIFY2(hints.contains(QStringLiteral("_NET_WM_STATE_ABOVE")), qPrintable(hints));
    }

    void theFirstRunPresentationIsCentredWithSampleAndHint() {
        // The rest of the line after the command is the sample text. showAtPointer() isn't used,
        // as the place must not depend on where an earlier test left the pointer.
        QVERIFY(m_harness.command(QStringLiteral("center ") + typed).value("ok").toBool());
        QTRY_VERIFY(m_harness.readyForTyping());
        const QJsonObject state = m_harness.state();
        QCOMPARE(state.value("text").toString(), typed);
        QCOMPARE(state.value("editorText").toString(), typed);
        QCOMPARE(state.value("hint").toString(),
                 QStringLiteral("Press Ctrl+Alt+Return anywhere to open Quillet."));
        // Anchored 15 % of 800 above the middle: (640, 280); the panel 24 left, 12 below.
        QCOMPARE(m_harness.geometry().topLeft(), QPoint(616, 292));
    }

    void aTypedTextIsRewrittenAndCopied() {
        QVERIFY(showAtPointer(QPoint(400, 300)));
        // The script must be set before Return starts the run. Its pieces join to fixedText, with
        // one cut inside a word.
        m_harness.command(QStringLiteral(R"(answer 30 ["This sen","tence has ","a typo."])"));
        QVERIFY(typeAndRun(typed));
        QTRY_COMPARE_WITH_TIMEOUT(m_harness.stage(), QStringLiteral("copied"), 10000);
        const QJsonObject state = m_harness.state();
        QCOMPARE(state.value("text").toString(), fixedText);
        QCOMPARE(state.value("editorText").toString(), fixedText);
        QCOMPARE(state.value("deliveries").toArray(), QJsonArray{QStringLiteral("Copied")});
        // On X the program that copied serves the clipboard itself, so this must be read while the
        // harness still runs.
        QCOMPARE(output(QStringLiteral("xclip"), {"-o", "-selection", "clipboard"}), fixedText);
        const QString targets =
            output(QStringLiteral("xclip"), {"-o", "-selection", "clipboard", "-t", "TARGETS"});
        QVERIFY2(targets.contains(QStringLiteral("org.nspasteboard.ConcealedType")),
                 qPrintable(targets));
        QVERIFY2(targets.contains(QStringLiteral("x-kde-passwordManagerHint")),
                 qPrintable(targets));
        // Offering the format isn't enough: clipboard managers that know this hint look for the
        // value "secret" to keep the text out of their history.
        QCOMPARE(output(QStringLiteral("xclip"),
                        {"-o", "-selection", "clipboard", "-t", "x-kde-passwordManagerHint"}),
                 QStringLiteral("secret"));
    }

    // The keys from the X server: modified Returns break the line, Tab leaves the editor for
    // the preset menu, where letters change nothing and Return runs.
    void theKeyboardBreaksLinesAndRunsFromThePresetMenu() {
        QVERIFY(showAtPointer(QPoint(400, 300)));
        // In the raw string \n stays two characters, which keeps the command on one line; the JSON
        // parser makes the line breaks.
        m_harness.command(QStringLiteral(R"(answer 30 ["Ab\n\n\nc."])"));
        QVERIFY(xdotool({"type", "--delay", "5", "ab"}));
        // Three modified Returns give the three breaks between "ab" and "c"; an unmodified one
        // would have started a run.
        QVERIFY(xdotool({"key", "ctrl+Return", "alt+Return", "shift+Return", "c"}));
        const QString typed = QStringLiteral("ab\n\n\nc");
        QTRY_COMPARE(m_harness.text(), typed);
        QVERIFY(xdotool({"key", "Tab", "x", "y"}));
        QTRY_VERIFY(!m_harness.state().value("editorFocused").toBool());
        QVERIFY(xdotool({"key", "Return"}));
        QTRY_COMPARE_WITH_TIMEOUT(m_harness.stage(), QStringLiteral("copied"), 10000);
        // A single request shows that neither the modified Returns nor the letters typed in the
        // menu started a run.
        QCOMPARE(m_harness.state().value("requests").toInt(), 1);
        QCOMPARE(m_harness.text(), QStringLiteral("Ab\n\n\nc."));
    }

    // Qt keeps a window that loses the keyboard as its focus window for a moment, in case the
    // keyboard comes back; a panel shown again within that moment must still take the keys.
    void aPanelShownAgainAtOnceTakesTheKeyboard() {
        QVERIFY(showAtPointer(QPoint(400, 300)));
        for (int i = 0; i < 3; ++i) {
            // Sent as a command rather than a key, so the panel is hidden by the time of the reply
            // and the next show follows without delay.
            QVERIFY(m_harness.command(QStringLiteral("escape")).value("ok").toBool());
            QVERIFY(!m_harness.visible());
            QVERIFY(showAtPointer(QPoint(400 + 50 * i, 300)));
        }
        // Real keys prove that the keyboard arrives, beyond what the reported focus says.
        QVERIFY(xdotool({"type", "--delay", "5", "abc"}));
        QTRY_COMPARE(m_harness.text(), QStringLiteral("abc"));
    }

    void escapeDuringARunCancelsItAndKeepsThePanel() {
        QVERIFY(showAtPointer(QPoint(400, 300)));
        m_harness.command(QStringLiteral("stall"));
        QVERIFY(typeAndRun(typed));
        QTRY_COMPARE(m_harness.stage(), QStringLiteral("working"));
        // Escape has to wait until the request exists, or there would be none to end early below.
        QTRY_COMPARE(m_harness.state().value("requests").toInt(), 1);
        QVERIFY(xdotool({"key", "Escape"}));
        QTRY_COMPARE(m_harness.stage(), QStringLiteral("input"));
        QVERIFY(m_harness.visible());
        QCOMPARE(m_harness.text(), typed);
        // The request underneath ended too.
        QTRY_COMPARE(m_harness.state().value("requestsEndedEarly").toInt(), 1);

        // With no run left to cancel, the same key now hides the panel and empties it.
        QVERIFY(xdotool({"key", "Escape"}));
        QTRY_VERIFY(!m_harness.visible());
        QCOMPARE(m_harness.text(), QString());
    }

    void clickingElsewhereHidesAnIdlePanel() {
        QVERIFY(showAtPointer(QPoint(400, 300)));
        QVERIFY(xdotool({"type", "--delay", "5", "abc"}));
        QTRY_COMPARE(m_harness.text(), QStringLiteral("abc"));
        const QString other =
            m_harness.command(QStringLiteral("other")).value("otherWindow").toString();
        // No click is sent: activating the other window takes the focus from the panel as a click
        // would. The tool returns once that window is active.
        QVERIFY(xdotool({"windowactivate", "--sync", other}));
        QTRY_VERIFY(!m_harness.visible());
        QCOMPARE(m_harness.text(), QString());
    }

    void clickingElsewhereDuringARunKeepsThePanel() {
        QVERIFY(showAtPointer(QPoint(400, 300)));
        m_harness.command(QStringLiteral("stall"));
        QVERIFY(typeAndRun(typed));
        QTRY_COMPARE(m_harness.stage(), QStringLiteral("working"));
        const QString other =
            m_harness.command(QStringLiteral("other")).value("otherWindow").toString();
        QVERIFY(xdotool({"windowactivate", "--sync", other}));
        // The panel is checked after the harness has seen the switch too; earlier, a panel about
        // to hide would still pass.
        QTRY_VERIFY(m_harness.state().value("otherActive").toBool());
        const QJsonObject state = m_harness.state();
        QVERIFY(state.value("visible").toBool());
        QVERIFY(!state.value("active").toBool());
        QCOMPARE(state.value("stage").toString(), QStringLiteral("working"));
    }

    // Two monitors side by side on the one screen: the panel keeps to the one under the pointer.
    void aSecondMonitorKeepsThePanel_data() {
        QTest::addColumn<QPoint>("pointer");
        QTest::addColumn<int>("left");
        // From 650 the left edge would be 626, on the other monitor, so it moves to 648. From 630
        // the panel would span 606 to 1046 and moves back to 192.
        QTest::newRow("right monitor, near its left edge") << QPoint(650, 100) << 640 + 8;
        QTest::newRow("left monitor, near its right edge") << QPoint(630, 100) << 640 - 440 - 8;
    }
    void aSecondMonitorKeepsThePanel() {
        QFETCH(QPoint, pointer);
        QFETCH(int, left);
        // init() started the program on the undivided screen; it is started again below, after the
        // split.
        m_harness.stop();
        // The size reads pixels/millimetres, then the offset; the star makes this monitor primary.
        // It takes the real output, while the right one gets none.
        QVERIFY(run(QStringLiteral("xrandr"),
                    {"--setmonitor", "*left", "640/169x800/254+0+0", "screen"}));
        QVERIFY(run(QStringLiteral("xrandr"),
                    {"--setmonitor", "right", "640/169x800/254+640+0", "none"}));
        // The monitors live in the X server and would outlast the test. The guard also runs when a
        // failed check returns early.
        const auto restore = qScopeGuard([] {
            run(QStringLiteral("xrandr"), {"--delmonitor", "right"});
            run(QStringLiteral("xrandr"), {"--delmonitor", "left"});
        });
        QVERIFY(m_harness.start());
        // If the harness saw one wide screen, the position checks below would fail for a
        // misleading reason.
        QCOMPARE(m_harness.state().value("screens").toArray().size(), 2);
        QVERIFY(showAtPointer(pointer));
        QCOMPARE(m_harness.geometry().topLeft(), QPoint(left, 112));
    }

    // "Open Panel" centres the panel on the monitor the user works on, the one with the
    // pointer, not always on the primary.
    void theCentredPanelOpensOnTheMonitorWithThePointer_data() {
        QTest::addColumn<QPoint>("pointer");
        QTest::addColumn<int>("left");
        // Each monitor 640 × 800: anchored at its middle, 15 % of 800 above the centre; the
        // panel, 440 wide, then keeps 8 inside the monitor's right edge.
        QTest::newRow("right monitor") << QPoint(1000, 700) << 640 + 640 - 440 - 8;
        QTest::newRow("left, primary monitor") << QPoint(100, 700) << 640 - 440 - 8;
    }
    void theCentredPanelOpensOnTheMonitorWithThePointer() {
        QFETCH(QPoint, pointer);
        QFETCH(int, left);
        m_harness.stop();
        QVERIFY(run(QStringLiteral("xrandr"),
                    {"--setmonitor", "*left", "640/169x800/254+0+0", "screen"}));
        QVERIFY(run(QStringLiteral("xrandr"),
                    {"--setmonitor", "right", "640/169x800/254+640+0", "none"}));
        const auto restore = qScopeGuard([] {
            run(QStringLiteral("xrandr"), {"--delmonitor", "right"});
            run(QStringLiteral("xrandr"), {"--delmonitor", "left"});
        });
        QVERIFY(m_harness.start());
        QCOMPARE(m_harness.state().value("screens").toArray().size(), 2);
        // The pointer is far below the expected top of 292, so a panel placed at the pointer
        // instead of the centre would show.
        QVERIFY(xdotool({"mousemove", QString::number(pointer.x()), QString::number(pointer.y())}));
        QVERIFY(m_harness.command(QStringLiteral("center")).value("ok").toBool());
        QTRY_VERIFY(m_harness.readyForTyping());
        QCOMPARE(m_harness.geometry().topLeft(), QPoint(left, 292));
    }
};

// This process opens no window of its own, so it needs no GUI application object.
QTEST_GUILESS_MAIN(TestFixPanelEndToEnd)
#include "tst_fix_panel_end_to_end.moc"
