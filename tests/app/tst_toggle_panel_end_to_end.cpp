// `quillet --toggle-panel`, the command a desktop's own keyboard settings run where no global
// shortcut can be bound for us: the real program in a fresh account on an X desktop with a
// window manager, a tray host and the accessibility bus, the command run as such a desktop
// runs it, the panel read with xdotool and AT-SPI.

#include "platform/user_defaults.h"
#include "presets/preset_store.h"
#include "support/desktop_tools.h"
#include "support/loopback_preset.h"
#include "support/test_http_server.h"

#include <QProcess>
#include <QSettings>
#include <QTest>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <utility>

using namespace quillet;
using namespace quillet::test;

namespace {

constexpr int patienceMs = 20000;
const QString toggle = QStringLiteral("--toggle-panel");
const QString hasSeenPanelKey = QStringLiteral("quillet.panel.has-seen");
const QString sample = QStringLiteral("This sentense has a typo.");
// Where the user was typing when the desktop ran the command: any X client that takes the
// keyboard (xev, from the X utilities the tests already use).
const QString otherProgram = QStringLiteral("Other program");
// The panel and the main window share the title; the panel is 440 wide.
constexpr int mainWindowMinimumWidth = 700;

std::optional<QString> findPanel() {
    for (const QString& window : findWindows(QStringLiteral("Quillet")))
        if (windowGeometry(window).width() < mainWindowMinimumWidth)
            return window;
    return std::nullopt;
}

std::optional<QString> findMainWindow() {
    for (const QString& window : findWindows(QStringLiteral("Quillet")))
        if (windowGeometry(window).width() >= mainWindowMinimumWidth)
            return window;
    return std::nullopt;
}

std::optional<QString> waitForPanel() {
    std::optional<QString> panel;
    (void)QTest::qWaitFor([&] { return (panel = findPanel()).has_value(); }, patienceMs);
    return panel;
}

bool panelIsGone() {
    return QTest::qWaitFor([] { return !findPanel(); }, patienceMs);
}

QString panelText() {
    return findAccessible(accessibleTree(QStringLiteral("Quillet")), "text", "Text")
        .value("text")
        .toString();
}

bool movePointer(const QPoint& point) {
    return xdotool(
        {QStringLiteral("mousemove"), QString::number(point.x()), QString::number(point.y())});
}

// Where the panel opened at a pointer puts its corner: 24 left of it, 12 below.
QPoint panelCornerFor(const QPoint& pointer) {
    return pointer + QPoint(-24, 12);
}

// The account's record that the first-run panel was seen, as the next start reads it.
void setPanelSeen(bool seen) {
    QSettings settings(QStringLiteral("Quillet"), QStringLiteral("Quillet"));
    if (seen)
        settings.setValue(hasSeenPanelKey, true);
    else
        settings.remove(hasSeenPanelKey);
    settings.sync();
}

// The startup-notification messages sent to the root window, put together from their
// 20-byte pieces, as a launcher's feedback reads them.
class StartupMessages {
public:
    StartupMessages()
        : m_connection(xcb_connect(nullptr, nullptr)) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_generic_error_t* error = xcb_request_check(
            m_connection,
            xcb_change_window_attributes_checked(m_connection, root, XCB_CW_EVENT_MASK, &mask));
        m_listening = !error;
        free(error);
        m_begin = atom("_NET_STARTUP_INFO_BEGIN");
        m_more = atom("_NET_STARTUP_INFO");
    }
    ~StartupMessages() { xcb_disconnect(m_connection); }
    StartupMessages(const StartupMessages&) = delete;
    StartupMessages& operator=(const StartupMessages&) = delete;

    bool isListening() const { return m_listening; }

    QList<QByteArray> received() {
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
            if ((event->response_type & ~0x80) == XCB_CLIENT_MESSAGE) {
                const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
                if (message->type == m_begin)
                    m_partial.clear();
                if (message->type == m_begin || message->type == m_more) {
                    const QByteArray piece(reinterpret_cast<const char*>(message->data.data8), 20);
                    const qsizetype end = piece.indexOf('\0');
                    m_partial += piece.left(end < 0 ? 20 : end);
                    if (end >= 0)
                        m_messages.append(std::exchange(m_partial, QByteArray()));
                }
            }
            free(event);
        }
        return m_messages;
    }

private:
    xcb_atom_t atom(const char* name) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        return result;
    }

    xcb_connection_t* m_connection;
    bool m_listening = false;
    xcb_atom_t m_begin = XCB_ATOM_NONE;
    xcb_atom_t m_more = XCB_ATOM_NONE;
    QByteArray m_partial;
    QList<QByteArray> m_messages;
};

} // namespace

class TestTogglePanelEndToEnd : public QObject {
    Q_OBJECT

    TestHttpServer m_server;
    QProcess m_app; // the running instance

    // Up and running: its icon is in the tray and its widgets are on the accessibility bus.
    static bool isUp() {
        return QTest::qWaitFor(
                   [] { return trayIconGeometry(QStringLiteral("quillet")).has_value(); },
                   patienceMs) &&
               QTest::qWaitFor(
                   [] { return !accessibleTree(QStringLiteral("Quillet")).toObject().isEmpty(); },
                   patienceMs);
    }

    // A launch beside the running instance; its exit status, -1 when it did not end.
    static int launchBeside(const QStringList& arguments) {
        QProcess launch;
        if (!startAccessibleProgram(launch, QStringLiteral(QUILLET_BINARY), arguments) ||
            !QTest::qWaitFor([&] { return launch.state() == QProcess::NotRunning; }, patienceMs))
            return -1;
        return launch.exitStatus() == QProcess::NormalExit ? launch.exitCode() : -1;
    }

    // Ended as the session ends it.
    bool quitsWithStatusZero() {
        m_app.terminate();
        return QTest::qWaitFor([this] { return m_app.state() == QProcess::NotRunning; },
                               patienceMs) &&
               m_app.exitStatus() == QProcess::NormalExit && m_app.exitCode() == 0;
    }

    bool startInstance(const QStringList& arguments = {}) {
        return startAccessibleProgram(m_app, QStringLiteral(QUILLET_BINARY), arguments) && isUp();
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_server.isListening());
        m_server.setHandler([](const RecordedRequest&) {
            return ScriptedResponse::json(200, R"({"data":[{"id":"loopback-model"}]})");
        });
        // The account's one preset: a server of our own, no key needed.
        addLoopbackPreset(m_server);
    }

    // Each case starts its own instance, and must not take the last one's icon for its own.
    void cleanup() {
        if (m_app.state() != QProcess::NotRunning && !quitsWithStatusZero()) {
            m_app.kill();
            m_app.waitForFinished(5000);
        }
        QTRY_COMPARE_WITH_TIMEOUT(trayIconCount(QStringLiteral("quillet")), 0, patienceMs);
    }

    // With no instance running the command starts one, which shows the panel and stays.
    void withNoneRunningTheCommandStartsQuilletWithThePanel_data() {
        QTest::addColumn<bool>("firstRun");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("showsPanel");
        // The first run's panel, above the centre with its sample, is the panel asked for:
        // it stays up.
        QTest::newRow("first run of the account") << true << QStringList{toggle} << true;
        QTest::newRow("later run") << false << QStringList{toggle} << true;
        QTest::newRow("an unknown argument")
            << false << QStringList{QStringLiteral("--panel")} << false;
    }
    void withNoneRunningTheCommandStartsQuilletWithThePanel() {
        QFETCH(bool, firstRun);
        QFETCH(QStringList, arguments);
        QFETCH(bool, showsPanel);
        setPanelSeen(!firstRun);
        const QPoint pointer(520, 340);
        QVERIFY(movePointer(pointer));

        QVERIFY2(startInstance(arguments), "the program did not start");
        if (!showsPanel) {
            QVERIFY(!findPanel());
            return;
        }
        const std::optional<QString> panel = waitForPanel();
        QVERIFY2(panel, "no panel came up");
        QTRY_COMPARE_WITH_TIMEOUT(activeWindow(), *panel, patienceMs);
        if (firstRun) {
            QTRY_COMPARE_WITH_TIMEOUT(panelText(), sample, patienceMs);
        } else {
            QCOMPARE(windowGeometry(*panel).topLeft(), panelCornerFor(pointer));
            QCOMPARE(panelText(), QString());
        }
        // It is the instance now: the next command is handed to it and closes the panel.
        QVERIFY(m_app.state() == QProcess::Running);
        QCOMPARE(launchBeside({toggle}), 0);
        QVERIFY2(panelIsGone(), "the running instance did not close its panel");
        QCOMPARE(trayIconCount(QStringLiteral("quillet")), 1);
    }

    // Each command toggles the running instance's panel as the shortcut's release does: shown
    // at the pointer with the keyboard taken from the program the user was in, then emptied
    // and hidden, and that program has the keyboard again.
    void withOneRunningEachCommandTogglesThePanel() {
        setPanelSeen(true);
        QVERIFY2(startInstance(), "the program did not start");
        QVERIFY(!findPanel());
        QProcess other;
        other.start(QStringLiteral("xev"), {QStringLiteral("-name"), otherProgram});
        QVERIFY(other.waitForStarted(10000));
        const std::optional<QString> otherWindow = waitForWindow(otherProgram);
        QVERIFY2(otherWindow, "the other program's window did not appear");

        const QString typed = QStringLiteral("Typed into the panel");
        for (const QPoint& pointer : {QPoint(400, 300), QPoint(760, 520)}) {
            QVERIFY(xdotool(
                {QStringLiteral("windowactivate"), QStringLiteral("--sync"), *otherWindow}));
            QVERIFY(xdotool({QStringLiteral("type"), QStringLiteral("typing elsewhere")}));
            QVERIFY(movePointer(pointer));
            QCOMPARE(launchBeside({toggle}), 0);
            const std::optional<QString> panel = waitForPanel();
            QVERIFY2(panel, "the command did not open the panel");
            QCOMPARE(windowGeometry(*panel).topLeft(), panelCornerFor(pointer));
            QTRY_COMPARE_WITH_TIMEOUT(activeWindow(), *panel, patienceMs);
            // Closed by the command, the panel was emptied, as the shortcut empties it.
            QCOMPARE(panelText(), QString());
            QVERIFY(xdotool(
                {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("10"), typed}));
            QTRY_COMPARE_WITH_TIMEOUT(panelText(), typed, patienceMs);

            QCOMPARE(launchBeside({toggle}), 0);
            QVERIFY2(panelIsGone(), "the command did not close the panel");
            QTRY_COMPARE_WITH_TIMEOUT(activeWindow(), *otherWindow, patienceMs);
        }
        QVERIFY(!findMainWindow());
        QCOMPARE(trayIconCount(QStringLiteral("quillet")), 1);
        other.kill();
        other.waitForFinished(5000);
    }

    // A launcher's startup id goes with the command to the panel it shows: the window manager
    // reads it there before the panel is mapped, and the launch's feedback is ended for it.
    void theLaunchsStartupIdGoesToThePanel() {
        setPanelSeen(true);
        QVERIFY2(startInstance(), "the program did not start");
        const QByteArray startupId = "launcher-4242-host_TIME0";
        StartupMessages messages;
        QVERIFY(messages.isListening());
        qputenv("DESKTOP_STARTUP_ID", startupId);
        const int status = launchBeside({toggle});
        qunsetenv("DESKTOP_STARTUP_ID");
        QCOMPARE(status, 0);
        const std::optional<QString> panel = waitForPanel();
        QVERIFY2(panel, "the command did not open the panel");
        const ToolResult property =
            runTool(QStringLiteral("xprop"),
                    {QStringLiteral("-id"), *panel, QStringLiteral("_NET_STARTUP_ID")});
        QVERIFY2(property.out.contains('"' + startupId + '"'), property.out.constData());
        QVERIFY(QTest::qWaitFor(
            [&] { return messages.received().contains("remove: ID=" + startupId); }, patienceMs));
        QCOMPARE(launchBeside({toggle}), 0);
        QVERIFY2(panelIsGone(), "the command did not close the panel");
    }

    // Any other argument is no request of ours: the launch hands over as a plain one does and
    // the main window opens; the panel is left alone.
    void withOneRunningAnUnknownArgumentOpensTheMainWindow_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("none") << QStringList();
        QTest::newRow("unknown") << QStringList{QStringLiteral("--toggle")};
        QTest::newRow("unknown, as a value") << QStringList{QStringLiteral("toggle-panel")};
    }
    void withOneRunningAnUnknownArgumentOpensTheMainWindow() {
        QFETCH(QStringList, arguments);
        setPanelSeen(true);
        QVERIFY2(startInstance(), "the program did not start");
        QVERIFY(!findMainWindow());

        QCOMPARE(launchBeside(arguments), 0);
        QTRY_VERIFY_WITH_TIMEOUT(findMainWindow().has_value(), patienceMs);
        QVERIFY(!findPanel());
        QCOMPARE(trayIconCount(QStringLiteral("quillet")), 1);
    }
};

QTEST_MAIN(TestTogglePanelEndToEnd)
#include "tst_toggle_panel_end_to_end.moc"
