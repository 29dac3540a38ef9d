// The real program, as a new user meets it: started in a fresh account on an X desktop with a
// window manager, a tray host, a session bus with a keyring and the accessibility bus; driven
// with xdotool, read with xclip, AT-SPI and a screenshot. Its one preset talks to a server on
// 127.0.0.1 that this test runs.

#include "platform/user_defaults.h"
#include "presets/preset_store.h"
#include "support/desktop_tools.h"
#include "support/loopback_preset.h"
#include "support/sse_answer.h"
#include "support/test_http_server.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScreen>
#include <QSettings>
#include <QTest>

#include <xcb/xcb.h>

#include <cstdlib>

using namespace quillet;
using namespace quillet::test;

namespace {

const QString sample = QStringLiteral("This sentense has a typo.");
const QString answer = QStringLiteral("This sentence has a typo.");

// The work area the window manager leaves (the tray host's strut taken off).
QRect workArea() {
    const ToolResult result = runTool(QStringLiteral("xprop"),
                                      {QStringLiteral("-root"), QStringLiteral("_NET_WORKAREA")});
    const QString text = QString::fromLatin1(result.out);
    const QStringList numbers =
        text.mid(text.indexOf(QLatin1Char('=')) + 1).split(QLatin1Char(','));
    if (numbers.size() < 4)
        return {};
    return QRect(numbers[0].trimmed().toInt(), numbers[1].trimmed().toInt(),
                 numbers[2].trimmed().toInt(), numbers[3].trimmed().toInt());
}

// The panel's showings and hidings as the X server makes them, in order: each map and unmap
// of one window, seen from a connection of our own.
class MapWatch {
public:
    explicit MapWatch(const QString& window)
        : m_connection(xcb_connect(nullptr, nullptr))
        , m_window(window.toUInt()) {
        const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_generic_error_t* error = xcb_request_check(
            m_connection,
            xcb_change_window_attributes_checked(m_connection, m_window, XCB_CW_EVENT_MASK, &mask));
        m_watching = !error;
        free(error);
    }
    ~MapWatch() { xcb_disconnect(m_connection); }
    MapWatch(const MapWatch&) = delete;
    MapWatch& operator=(const MapWatch&) = delete;

    bool isWatching() const { return m_watching; }

    // Everything up to now: the round trip puts every event the server has sent before it.
    QStringList changes() {
        free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
            const uint8_t type = event->response_type & ~0x80;
            if (type == XCB_MAP_NOTIFY &&
                reinterpret_cast<xcb_map_notify_event_t*>(event)->window == m_window)
                m_changes.append(QStringLiteral("shown"));
            if (type == XCB_UNMAP_NOTIFY &&
                reinterpret_cast<xcb_unmap_notify_event_t*>(event)->window == m_window)
                m_changes.append(QStringLiteral("hidden"));
            free(event);
        }
        return m_changes;
    }

private:
    xcb_connection_t* m_connection;
    xcb_window_t m_window;
    bool m_watching = false;
    QStringList m_changes;
};

// The chord pressed and held for holdMs before it goes up, Return first: it acts on release.
bool pressChord(int holdMs = 0) {
    if (!xdotool({QStringLiteral("keydown"), QStringLiteral("ctrl+alt+Return")}))
        return false;
    if (holdMs > 0)
        QTest::qWait(holdMs);
    return xdotool({QStringLiteral("keyup"), QStringLiteral("Return")}) &&
           xdotool({QStringLiteral("keyup"), QStringLiteral("ctrl+alt")});
}

QString panelText() {
    return findAccessible(accessibleTree(QStringLiteral("Quillet")), "text", "Text")
        .value("text")
        .toString();
}

const QString copyFailed =
    QStringLiteral("Couldn\u2019t copy the result. Select and copy it manually.");

// The panel on the screen: of the program's windows by that name, the one as wide as it.
std::optional<QString> visiblePanel() {
    for (const QString& window : findWindows(QStringLiteral("Quillet")))
        if (windowGeometry(window).width() == 440)
            return window;
    return std::nullopt;
}

std::optional<QString> waitForPanel() {
    std::optional<QString> panel;
    if (!QTest::qWaitFor([&] { return (panel = visiblePanel()).has_value(); }, 20000))
        return std::nullopt;
    return panel;
}

bool waitForNoPanel() {
    return QTest::qWaitFor([] { return !visiblePanel(); }, 10000);
}

// Every window of the program on the screen, menus and the tray icon included.
QStringList visibleWindowsOfTheProgram() {
    const ToolResult result = runTool(QStringLiteral("xdotool"),
                                      {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                       QStringLiteral("--class"), QStringLiteral("quillet")},
                                      5000);
    QStringList windows;
    for (const QByteArray& line : result.out.split('\n'))
        if (!line.trimmed().isEmpty())
            windows << QString::fromLatin1(line.trimmed());
    return windows;
}

// The tray icon's tooltip as it shows now; empty when none shows.
QString shownToolTip() {
    return findAccessible(accessibleTree(QStringLiteral("Quillet")), QStringLiteral("tool tip"))
        .value(QStringLiteral("name"))
        .toString();
}

// Waits until the tray icon's tooltip reads `expected`. The pointer moves onto the icon by a
// pixel and then rests while the tooltip is read: Qt asks the icon for its text again only
// once the pointer has rested a moment after moving (longer after a key was pressed).
bool trayToolTipBecomes(const QRect& icon, const QString& expected, int timeoutMs = 20000) {
    static int nudge = 0;
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        nudge ^= 1;
        const QPoint point = icon.center() + QPoint(nudge, 0);
        xdotool(
            {QStringLiteral("mousemove"), QString::number(point.x()), QString::number(point.y())});
        if (QTest::qWaitFor([&] { return shownToolTip() == expected; }, 1500))
            return true;
    }
    qWarning("the tray's tooltip reads \"%s\", not \"%s\"", qPrintable(shownToolTip()),
             qPrintable(expected));
    return false;
}

// Pointer away from the tray, tooltip gone: the next case starts where the others expect.
bool leaveTheTray() {
    xdotool({QStringLiteral("mousemove"), QStringLiteral("400"), QStringLiteral("300")});
    return QTest::qWaitFor(
        [] {
            return findAccessible(accessibleTree(QStringLiteral("Quillet")),
                                  QStringLiteral("tool tip"))
                .isEmpty();
        },
        10000);
}

// Hands another client's text to the clipboard, so that a copy of ours shows as a change.
bool putOnTheClipboard(const QByteArray& text) {
    const ToolResult result =
        runTool(QStringLiteral("xclip"),
                {QStringLiteral("-selection"), QStringLiteral("clipboard")}, 5000, text);
    return result.finished && result.exitCode == 0 &&
           QTest::qWaitFor([&] { return clipboard() == text; }, 5000);
}

// The X server refuses to hand a selection over at a time later than its own clock. An event
// that tells the program a time that far ahead makes its next copies fail until the clock
// has caught up, as when the clipboard is refused.
class ClipboardRefusal {
public:
    ClipboardRefusal()
        : m_connection(xcb_connect(nullptr, nullptr)) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        m_window = xcb_generate_id(m_connection);
        const quint32 mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(m_connection, 0, m_window, screen->root, -1, -1, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                          &mask);
    }
    ~ClipboardRefusal() { xcb_disconnect(m_connection); }

    // The server's clock now, in milliseconds, read off a property change of our own.
    quint32 serverTime() {
        xcb_change_property(m_connection, XCB_PROP_MODE_APPEND, m_window, XCB_ATOM_WM_NAME,
                            XCB_ATOM_STRING, 8, 0, nullptr);
        xcb_flush(m_connection);
        while (xcb_generic_event_t* event = xcb_wait_for_event(m_connection)) {
            const bool property = (event->response_type & ~0x80) == XCB_PROPERTY_NOTIFY;
            const quint32 time = reinterpret_cast<xcb_property_notify_event_t*>(event)->time;
            std::free(event);
            if (property)
                return time;
        }
        return 0;
    }

    // Tells the program's window that the time is `aheadMs` past the server's clock; returns
    // that time.
    quint32 tellAhead(const QString& window, quint32 aheadMs) {
        const quint32 time = serverTime() + aheadMs;
        xcb_property_notify_event_t event{};
        event.response_type = XCB_PROPERTY_NOTIFY;
        event.window = window.toUInt();
        event.atom = XCB_ATOM_WM_NAME;
        event.time = time;
        event.state = XCB_PROPERTY_NEW_VALUE;
        xcb_send_event(m_connection, 0, event.window, XCB_EVENT_MASK_PROPERTY_CHANGE,
                       reinterpret_cast<const char*>(&event));
        xcb_flush(m_connection);
        return time;
    }

private:
    xcb_connection_t* m_connection;
    xcb_window_t m_window = 0;
};

} // namespace

class TestQuilletEndToEnd : public QObject {
    Q_OBJECT

    TestHttpServer m_server;
    QProcess m_app;
    QString m_panel;

    void start(QProcess& process) {
        QVERIFY(startAccessibleProgram(process, QStringLiteral(QUILLET_BINARY)));
    }

    QRect panelGeometry() {
        const std::optional<QString> window = waitForWindow(QStringLiteral("Quillet"));
        return window ? windowGeometry(*window) : QRect();
    }

    // Another program's text on the clipboard, the panel opened by the chord with the sample
    // typed in, and the pointer resting on the tray icon, whose tooltip the panel's keyboard
    // leaves alone.
    void openThePanelWithTheSampleWhileThePointerRestsOn(const QRect& icon, QString& panel) {
        QVERIFY(putOnTheClipboard("another program's text"));
        QVERIFY(
            xdotool({QStringLiteral("mousemove"), QStringLiteral("400"), QStringLiteral("300")}));
        QVERIFY(pressChord());
        const std::optional<QString> shown = waitForPanel();
        QVERIFY2(shown, "the shortcut did not open the panel");
        panel = *shown;
        QTRY_COMPARE_WITH_TIMEOUT(activeWindow(), panel, 10000);
        QVERIFY(xdotool(
            {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("10"), sample}));
        QVERIFY(trayToolTipBecomes(icon, QStringLiteral("Quillet")));
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_server.isListening());
        m_server.setHandler([](const RecordedRequest& request) {
            if (request.target.endsWith("/chat/completions"))
                return sseAnswer({QStringLiteral("This sentence "), QStringLiteral("has a typo.")},
                                 50);
            return ScriptedResponse::json(200, R"({"data":[{"id":"loopback-model"}]})");
        });
        // The account's one preset: a server of our own, no key needed.
        addLoopbackPreset(m_server);
        QVERIFY(!UserDefaults::standard().contains(QStringLiteral("quillet.panel.has-seen")));
    }

    void cleanupTestCase() {
        if (m_app.state() != QProcess::NotRunning) {
            m_app.kill();
            m_app.waitForFinished(5000);
        }
    }

    void theFirstLaunchShowsThePanelAboveTheCentre() {
        start(m_app);
        const std::optional<QString> window = waitForWindow(QStringLiteral("Quillet"));
        QVERIFY2(window, "the first-run panel did not appear");
        m_panel = *window;
        const QRect panel = windowGeometry(m_panel);
        const QRect area = workArea();
        QVERIFY(!area.isEmpty());
        // Anchored 15 % of the visible height above the centre: left 24 left of it, top 12 below.
        const int anchorX = area.x() + area.width() / 2;
        const int anchorY = area.y() + area.height() / 2 - int(0.15 * area.height());
        QVERIFY2(qAbs(panel.x() - (anchorX - 24)) <= 2, qPrintable(QString::number(panel.x())));
        QVERIFY2(qAbs(panel.y() - (anchorY + 12)) <= 2, qPrintable(QString::number(panel.y())));
        QCOMPARE(panel.width(), 440);

        // The sample is in the editor and the hint names the shortcut.
        QJsonValue tree;
        QTRY_VERIFY_WITH_TIMEOUT(
            !findAccessible(tree = accessibleTree(QStringLiteral("Quillet")), "text", "Text")
                 .isEmpty(),
            20000);
        QCOMPARE(findAccessible(tree, "text", "Text").value("text").toString(), sample);
        QVERIFY(QJsonDocument(tree.toObject()).toJson().contains("anywhere to open Quillet."));

        // What is on the screen there is the panel, not a black hole.
        const QImage shot = screenshot().copy(panel);
        QVERIFY(!shot.isNull());
        QVERIFY2(distinctColours(shot) > 8, "the panel's pixels are all alike");
    }

    void theTrayMenuListsItsItemsInOrder() {
        std::optional<QRect> icon;
        QTRY_VERIFY_WITH_TIMEOUT((icon = trayIconGeometry(QStringLiteral("quillet"))).has_value(),
                                 20000);
        const QJsonValue menu = popupMenuOpenedBy(icon->center());
        QVERIFY2(menu.isObject(), "no menu opened from the tray icon");
        QCOMPARE(menuItemNames(menu),
                 (QStringList{"Status: Loopback · Ready", "----", "Open Panel", "Preset", "----",
                              "Settings…", "----", "Quit Quillet"}));
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
    }

    void theShortcutOpensThePanelAtThePointerAndTheAnswerLandsOnTheClipboard() {
        // Escape empties and hides the first-run panel.
        QVERIFY(xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), m_panel}));
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
        QTRY_VERIFY_WITH_TIMEOUT(!findWindow(QStringLiteral("Quillet")), 10000);

        QVERIFY(
            xdotool({QStringLiteral("mousemove"), QStringLiteral("400"), QStringLiteral("300")}));
        QVERIFY(pressChord());
        const std::optional<QString> window = waitForWindow(QStringLiteral("Quillet"));
        QVERIFY2(window, "the shortcut did not open the panel");
        QCOMPARE(windowGeometry(*window).topLeft(), QPoint(400 - 24, 300 + 12));
        QTRY_COMPARE_WITH_TIMEOUT(activeWindow(), *window, 10000);

        QVERIFY(xdotool(
            {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("10"), sample}));
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
        QTRY_COMPARE_WITH_TIMEOUT(QString::fromUtf8(clipboard()), answer, 20000);
        const QStringList targets = clipboardTargets();
        QVERIFY2(targets.contains(QStringLiteral("org.nspasteboard.ConcealedType")),
                 qPrintable(targets.join(' ')));
        QCOMPARE(clipboard(QStringLiteral("x-kde-passwordManagerHint")), QByteArray("secret"));
        QVERIFY(m_server.requestCount() >= 1);
        QVERIFY(m_server.requests().last().body.contains("This sentense has a typo."));

        // The chord again, with the panel holding the keyboard, closes it.
        QVERIFY(pressChord());
        QTRY_VERIFY_WITH_TIMEOUT(!findWindow(QStringLiteral("Quillet")), 10000);
    }

    // While the chord is down our grab has the keyboard; that is not the user leaving the
    // panel. Held as people hold it, the chord still closes the panel once, on its release,
    // and leaves it as a quick press does.
    void aHeldChordClosesThePanelOnceOnItsRelease_data() {
        QTest::addColumn<int>("holdMs");
        QTest::newRow("quick press") << 0;
        QTest::newRow("held 120 ms") << 120;
        QTest::newRow("held 400 ms") << 400;
    }
    void aHeldChordClosesThePanelOnceOnItsRelease() {
        QFETCH(int, holdMs);
        // A row that failed may have left the panel up.
        if (const std::optional<QString> left = findWindow(QStringLiteral("Quillet"))) {
            QVERIFY(xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), *left}));
            QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
            QTRY_VERIFY_WITH_TIMEOUT(!findWindow(QStringLiteral("Quillet")), 10000);
        }
        QVERIFY(pressChord());
        const std::optional<QString> window = waitForWindow(QStringLiteral("Quillet"));
        QVERIFY2(window, "the shortcut did not open the panel");
        QTRY_COMPARE_WITH_TIMEOUT(activeWindow(), *window, 10000);
        const QString typed = QStringLiteral("Typed before the hold");
        QVERIFY(xdotool(
            {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("10"), typed}));
        QTRY_COMPARE_WITH_TIMEOUT(panelText(), typed, 10000);

        MapWatch watch(*window);
        QVERIFY(watch.isWatching());
        QVERIFY(pressChord(holdMs));
        QVERIFY2(QTest::qWaitFor([] { return !findWindow(QStringLiteral("Quillet")); }, 10000),
                 qPrintable(QStringLiteral("shown after the release; it was ") +
                            watch.changes().join(QStringLiteral(", then "))));
        // Hidden once and shown again by the next chord, never opened again by the release.
        QVERIFY(pressChord());
        QVERIFY2(waitForWindow(QStringLiteral("Quillet"), 10000), "the next chord showed nothing");
        QCOMPARE(watch.changes(), (QStringList{QStringLiteral("hidden"), QStringLiteral("shown")}));
        QTRY_COMPARE_WITH_TIMEOUT(activeWindow(), *window, 10000);
        // Closed by the chord, the panel was emptied, as a quick chord or Escape empties it.
        QTRY_COMPARE_WITH_TIMEOUT(panelText(), QString(), 10000);

        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
        QTRY_VERIFY_WITH_TIMEOUT(!findWindow(QStringLiteral("Quillet")), 10000);
    }

    // The tray follows the rewrite of the panel: "Complete" once the result is on the
    // clipboard, then the readiness line again.
    void afterACopiedResultTheTrayReadsCompleteThenItsReadiness() {
        const std::optional<QRect> icon = trayIconGeometry(QStringLiteral("quillet"));
        QVERIFY(icon);
        QString panel;
        openThePanelWithTheSampleWhileThePointerRestsOn(*icon, panel);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Return")}));

        QVERIFY(trayToolTipBecomes(*icon, QStringLiteral("Complete")));
        QCOMPARE(QString::fromUtf8(clipboard()), answer);
        // Two seconds on, the idle look and the readiness line are back.
        QVERIFY(trayToolTipBecomes(*icon, QStringLiteral("Quillet")));
        const QJsonValue menu = popupMenuOpenedBy(icon->center());
        QVERIFY2(menu.isObject(), "no menu opened from the tray icon");
        QCOMPARE(menuItemNames(menu).value(0), QStringLiteral("Status: Loopback · Ready"));
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
        QVERIFY(leaveTheTray());
        QVERIFY(xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), panel}));
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
        QVERIFY(waitForNoPanel());
    }

    // A result that the clipboard refuses leaves the panel's message in the tray as an error.
    void afterAFailedCopyTheTrayReadsTheError() {
        const std::optional<QRect> icon = trayIconGeometry(QStringLiteral("quillet"));
        QVERIFY(icon);
        QString panel;
        openThePanelWithTheSampleWhileThePointerRestsOn(*icon, panel);
        if (QTest::currentTestFailed())
            return;

        ClipboardRefusal refusal;
        const quint32 refusedUntil = refusal.tellAhead(panel, 6000);
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
        QVERIFY(trayToolTipBecomes(*icon, copyFailed));
        QCOMPARE(clipboard(), QByteArray("another program's text"));
        QVERIFY(QJsonDocument(accessibleTree(QStringLiteral("Quillet")).toObject())
                    .toJson()
                    .contains(copyFailed.toUtf8()));

        // The program's clock is its own again before anything else happens.
        QTRY_VERIFY_WITH_TIMEOUT(qint32(refusal.serverTime() - refusedUntil) > 0, 20000);
        QVERIFY(leaveTheTray());
        QVERIFY(xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), panel}));
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
        QVERIFY(waitForNoPanel());
    }

    // Ctrl, then Alt, then Return with the tray menu open: Alt closes the menu while Ctrl and
    // Alt are still down. That chord does not open the panel; the next one does.
    void aChordBegunInTheTrayMenuDoesNotOpenThePanel() {
        const std::optional<QRect> icon = trayIconGeometry(QStringLiteral("quillet"));
        QVERIFY(icon);
        QVERIFY(!visiblePanel());
        const QStringList before = visibleWindowsOfTheProgram();
        QVERIFY(popupMenuOpenedBy(icon->center()).isObject());
        // The menu's window: the one of ours that came up with it.
        QString menuWindow;
        QVERIFY(QTest::qWaitFor(
            [&] {
                QStringList added = visibleWindowsOfTheProgram();
                for (const QString& window : before)
                    added.removeAll(window);
                menuWindow = added.value(0);
                return added.size() == 1;
            },
            10000));

        QVERIFY(xdotool({QStringLiteral("keydown"), QStringLiteral("ctrl")}));
        QVERIFY(xdotool({QStringLiteral("keydown"), QStringLiteral("alt")}));
        QVERIFY2(QTest::qWaitFor([&] { return !visibleWindowsOfTheProgram().contains(menuWindow); },
                                 10000),
                 "Alt did not close the menu");
        QVERIFY(xdotool({QStringLiteral("keydown"), QStringLiteral("Return")}));
        QVERIFY(xdotool({QStringLiteral("keyup"), QStringLiteral("Return")}));
        QVERIFY(xdotool({QStringLiteral("keyup"), QStringLiteral("alt")}));
        QVERIFY(xdotool({QStringLiteral("keyup"), QStringLiteral("ctrl")}));
        // The program has answered over the accessibility bus meanwhile, many turns of its
        // event loop after the keys came up: a panel the chord had opened would be there.
        QVERIFY(trayToolTipBecomes(*icon, QStringLiteral("Quillet")));
        QVERIFY(!visiblePanel());

        QVERIFY(leaveTheTray());
        QVERIFY(pressChord());
        const std::optional<QString> window = waitForPanel();
        QVERIFY2(window, "the shortcut no longer opens the panel");
        QCOMPARE(windowGeometry(*window).topLeft(), QPoint(400 - 24, 300 + 12));
        QTRY_COMPARE_WITH_TIMEOUT(activeWindow(), *window, 10000);
        QVERIFY(pressChord());
        QVERIFY(waitForNoPanel());
    }

    void aSecondLaunchHandsOverAndEnds() {
        QProcess second;
        start(second);
        QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 20000);
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(trayIconCount(QStringLiteral("quillet")), 1);
        QVERIFY(m_app.state() == QProcess::Running);
    }

    void quitFromTheTrayEndsWithStatusZero() {
        const std::optional<QRect> icon = trayIconGeometry(QStringLiteral("quillet"));
        QVERIFY(icon);
        const QJsonValue menu = popupMenuOpenedBy(icon->center());
        const QJsonObject quit = findAccessible(menu, "menu item", "Quit Quillet");
        QVERIFY(!quit.isEmpty());
        const QPoint centre = accessibleCentre(quit);
        QVERIFY(
            xdotool({QStringLiteral("mousemove"), QString::number(centre.x()),
                     QString::number(centre.y()), QStringLiteral("click"), QStringLiteral("1")}));
        QTRY_VERIFY_WITH_TIMEOUT(m_app.state() == QProcess::NotRunning, 20000);
        QCOMPARE(m_app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_app.exitCode(), 0);
    }

    void theNextLaunchOfTheAccountShowsNoPanel() {
        // Read afresh: the program wrote the file after this process last read it.
        const QSettings written(QStringLiteral("Quillet"), QStringLiteral("Quillet"));
        QVERIFY(written.value(QStringLiteral("quillet.panel.has-seen")).toBool());
        start(m_app);
        // Up and running: its icon is in the tray and its widgets are on the accessibility bus.
        QTRY_VERIFY_WITH_TIMEOUT(trayIconGeometry(QStringLiteral("quillet")).has_value(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(
            accessibleTree(QStringLiteral("Quillet")).isObject() &&
                !accessibleTree(QStringLiteral("Quillet")).toObject().isEmpty(),
            20000);
        QVERIFY(!findWindow(QStringLiteral("Quillet")));
        m_app.terminate();
        QVERIFY(m_app.waitForFinished(10000));
    }
};

QTEST_MAIN(TestQuilletEndToEnd)
#include "tst_quillet_end_to_end.moc"
