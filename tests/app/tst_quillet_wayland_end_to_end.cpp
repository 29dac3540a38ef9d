// The real program on a KDE Wayland desktop: a headless KWin with Xwayland, the desktop portal
// with its KDE backend, a session bus with a keyring and the accessibility bus. The shortcut is
// bound by the desktop through the portal and pressed through KWin with quillet-inject-keys,
// the panel is typed into the same way, and the answer is read from the Wayland clipboard with
// wl-paste. Its one preset talks to a server on 127.0.0.1 that this test runs.

#include "platform/user_defaults.h"
#include "presets/preset_store.h"
#include "support/desktop_tools.h"
#include "support/loopback_preset.h"
#include "support/sse_answer.h"
#include "support/test_http_server.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QElapsedTimer>
#include <QProcess>
#include <QTest>

#include <xcb/xcb.h>

#include <cstdlib>

using namespace quillet;
using namespace quillet::test;

namespace {

// Generous: on a loaded machine the compositor, the portal and the program can take seconds.
constexpr int timeoutMs = 20000;

const QString sample = QStringLiteral("This sentense has a typo.");
const QString answer = QStringLiteral("This sentence has a typo.");

// Evdev codes: left Ctrl 29, left Alt 56, Return 28.
const QStringList pressChord{QStringLiteral("down"), QStringLiteral("29"),   QStringLiteral("down"),
                             QStringLiteral("56"),   QStringLiteral("down"), QStringLiteral("28")};
const QStringList releaseChord{QStringLiteral("up"), QStringLiteral("28"), QStringLiteral("up"),
                               QStringLiteral("56"), QStringLiteral("up"), QStringLiteral("29")};

bool injectKeys(const QStringList& steps) {
    const ToolResult result = runTool(QStringLiteral(QUILLET_INJECT_KEYS), steps, timeoutMs);
    if (!result.err.isEmpty())
        qWarning().noquote() << result.err;
    return result.finished && result.exitCode == 0;
}

// wl-paste waits for ever while nothing is on the clipboard: a short bound, and poll.
ToolResult wlPaste(const QStringList& arguments) {
    return runTool(QStringLiteral("wl-paste"), arguments, 2000);
}

// The name of the window KWin has made active, read straight from the X server so that the
// time it is seen is close to the time it happened.
class ActiveWindow {
public:
    ActiveWindow()
        : m_connection(xcb_connect(nullptr, nullptr)) {
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        m_activeAtom = atom("_NET_ACTIVE_WINDOW");
        m_nameAtom = atom("_NET_WM_NAME");
        m_utf8Atom = atom("UTF8_STRING");
    }
    ~ActiveWindow() { xcb_disconnect(m_connection); }
    ActiveWindow(const ActiveWindow&) = delete;
    ActiveWindow& operator=(const ActiveWindow&) = delete;

    QString name() {
        const QByteArray active = property(m_root, m_activeAtom, XCB_ATOM_WINDOW);
        if (active.size() < 4)
            return {};
        const xcb_window_t window = *reinterpret_cast<const xcb_window_t*>(active.constData());
        return window ? QString::fromUtf8(property(window, m_nameAtom, m_utf8Atom)) : QString();
    }

private:
    xcb_atom_t atom(const char* name) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        return result;
    }
    QByteArray property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type) {
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, window, name, type, 0, 1024), nullptr);
        QByteArray value;
        if (reply)
            value = QByteArray(static_cast<const char*>(xcb_get_property_value(reply)),
                               xcb_get_property_value_length(reply));
        free(reply);
        return value;
    }

    xcb_connection_t* m_connection;
    xcb_window_t m_root = 0;
    xcb_atom_t m_activeAtom = 0;
    xcb_atom_t m_nameAtom = 0;
    xcb_atom_t m_utf8Atom = 0;
};

// The portal's signals are sent to every client: counting them tells when a press or a release
// has reached the program.
class PortalSignals : public QObject {
    Q_OBJECT
public:
    PortalSignals() {
        QDBusConnection bus = QDBusConnection::sessionBus();
        const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
        const QString path = QStringLiteral("/org/freedesktop/portal/desktop");
        const QString interface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
        m_listening = bus.connect(service, path, interface, QStringLiteral("Activated"), this,
                                  SLOT(onActivated(QDBusMessage))) &&
                      bus.connect(service, path, interface, QStringLiteral("Deactivated"), this,
                                  SLOT(onDeactivated(QDBusMessage)));
    }
    bool isListening() const { return m_listening; }
    int activated = 0;
    int deactivated = 0;

public Q_SLOTS:
    void onActivated(const QDBusMessage&) { ++activated; }
    void onDeactivated(const QDBusMessage&) { ++deactivated; }

private:
    bool m_listening = false;
};

// Whether the desktop has bound the program's shortcut: kglobalaccel has its component, named
// after the program's session token.
bool desktopHasBoundQuillet() {
    const QDBusMessage reply = QDBusConnection::sessionBus().call(
        QDBusMessage::createMethodCall(
            QStringLiteral("org.kde.kglobalaccel"), QStringLiteral("/kglobalaccel"),
            QStringLiteral("org.kde.KGlobalAccel"), QStringLiteral("allComponents")),
        QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    const QDBusArgument argument = reply.arguments().first().value<QDBusArgument>();
    QList<QDBusObjectPath> components;
    argument >> components;
    for (const QDBusObjectPath& component : std::as_const(components))
        if (component.path() == QStringLiteral("/component/quillet"))
            return true;
    return false;
}

QString panelText() {
    return findAccessible(accessibleTree(QStringLiteral("Quillet")), "text", "Text")
        .value("text")
        .toString();
}

} // namespace

class TestQuilletWaylandEndToEnd : public QObject {
    Q_OBJECT

    TestHttpServer m_server;
    QProcess m_app;

private Q_SLOTS:
    void initTestCase() {
        QCOMPARE(qEnvironmentVariable("QUILLET_TEST_SESSION"), QStringLiteral("wayland-keyring"));
        qRegisterMetaType<QDBusObjectPath>();
        QVERIFY(m_server.isListening());
        m_server.setHandler([](const RecordedRequest& request) {
            if (request.target.endsWith("/chat/completions"))
                return sseAnswer({QStringLiteral("This sentence "), QStringLiteral("has a typo.")},
                                 50);
            return ScriptedResponse::json(200, R"({"data":[{"id":"loopback-model"}]})");
        });
        addLoopbackPreset(m_server);
        // Not a first launch: no panel until the shortcut asks for it.
        UserDefaults::standard().setValue(QStringLiteral("quillet.panel.has-seen"), true);

        QVERIFY(startAccessibleProgram(m_app, QStringLiteral(QUILLET_BINARY)));
        QTRY_VERIFY_WITH_TIMEOUT(desktopHasBoundQuillet(), timeoutMs);
        QVERIFY(!findWindow(QStringLiteral("Quillet")));
    }

    void cleanupTestCase() {
        if (m_app.state() != QProcess::NotRunning) {
            m_app.terminate();
            if (!m_app.waitForFinished(10000))
                m_app.kill();
        }
    }

    void theShortcutOpensThePanelAndTheAnswerLandsOnTheWaylandClipboard() {
        PortalSignals portal;
        QVERIFY(portal.isListening());
        ActiveWindow active;

        // Held: the press reaches the program, and nothing opens until the release.
        QVERIFY(
            injectKeys(pressChord + QStringList{QStringLiteral("wait"), QStringLiteral("300")}));
        QTRY_VERIFY_WITH_TIMEOUT(portal.activated > 0, timeoutMs);
        QVERIFY2(!findWindow(QStringLiteral("Quillet")), "the panel opened on the press");
        QCOMPARE(portal.deactivated, 0);

        QElapsedTimer sinceRelease;
        sinceRelease.start();
        QVERIFY(injectKeys(releaseChord));
        QVERIFY2(
            QTest::qWaitFor([&] { return active.name() == QStringLiteral("Quillet"); }, timeoutMs),
            "the panel did not get the keyboard after the release");
        qInfo("release to panel focused: %lld ms", sinceRelease.elapsed());
        QVERIFY(findWindow(QStringLiteral("Quillet")));

        // The keyboard is the panel's: keys typed through KWin land in its editor.
        QVERIFY(injectKeys({QStringLiteral("type"), sample}));
        QTRY_COMPARE_WITH_TIMEOUT(panelText(), sample, timeoutMs);
        QVERIFY(injectKeys({QStringLiteral("tap"), QStringLiteral("28")}));

        // The answer reaches Wayland programs, concealed.
        QTRY_COMPARE_WITH_TIMEOUT(QString::fromUtf8(wlPaste({QStringLiteral("--no-newline")}).out),
                                  answer, timeoutMs);
        const QStringList types = QString::fromUtf8(wlPaste({QStringLiteral("--list-types")}).out)
                                      .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY2(types.contains(QStringLiteral("org.nspasteboard.ConcealedType")),
                 qPrintable(types.join(QLatin1Char(' '))));
        QVERIFY2(types.contains(QStringLiteral("x-kde-passwordManagerHint")),
                 qPrintable(types.join(QLatin1Char(' '))));
        QCOMPARE(wlPaste({QStringLiteral("--no-newline"), QStringLiteral("--type"),
                          QStringLiteral("x-kde-passwordManagerHint")})
                     .out,
                 QByteArray("secret"));
        QVERIFY(m_server.requestCount() >= 1);
        QVERIFY(m_server.requests().last().body.contains("This sentense has a typo."));

        // The chord again closes the panel.
        QVERIFY(injectKeys(pressChord + releaseChord));
        QTRY_VERIFY_WITH_TIMEOUT(!findWindow(QStringLiteral("Quillet")), timeoutMs);
    }

    // KWin repeats a held global shortcut: past its repeat delay the portal sends Activated
    // again and again, and Deactivated once on the release. The panel still opens once, on
    // the release.
    void aChordHeldPastTheRepeatDelayOpensThePanelOnceOnRelease() {
        QTRY_VERIFY_WITH_TIMEOUT(!findWindow(QStringLiteral("Quillet")), timeoutMs);
        PortalSignals portal;
        QVERIFY(portal.isListening());
        ActiveWindow active;

        QVERIFY(
            injectKeys(pressChord + QStringList{QStringLiteral("wait"), QStringLiteral("1200")}));
        QTRY_VERIFY_WITH_TIMEOUT(portal.activated > 1, timeoutMs);
        QVERIFY2(!findWindow(QStringLiteral("Quillet")),
                 "the panel opened while the chord was held");
        QVERIFY(injectKeys(releaseChord));
        QVERIFY2(
            QTest::qWaitFor([&] { return active.name() == QStringLiteral("Quillet"); }, timeoutMs),
            "the panel did not get the keyboard after the release");
        QCOMPARE(portal.deactivated, 1);
        // Escape, typed through KWin, closes it as it would any panel.
        QVERIFY(injectKeys({QStringLiteral("tap"), QStringLiteral("1")}));
        QTRY_VERIFY_WITH_TIMEOUT(!findWindow(QStringLiteral("Quillet")), timeoutMs);
    }

    // What the desktop's own keyboard settings run where it has no portal shortcut: handed to
    // the running program, it opens the panel with the keyboard, and closes it the next time.
    void theToggleCommandOpensAndClosesThePanel() {
        QTRY_VERIFY_WITH_TIMEOUT(!findWindow(QStringLiteral("Quillet")), timeoutMs);
        ActiveWindow active;
        const auto toggle = [] {
            QProcess command;
            command.start(QStringLiteral(QUILLET_BINARY), {QStringLiteral("--toggle-panel")});
            return command.waitForFinished(timeoutMs) &&
                   command.exitStatus() == QProcess::NormalExit && command.exitCode() == 0;
        };
        QVERIFY(toggle());
        QVERIFY2(
            QTest::qWaitFor([&] { return active.name() == QStringLiteral("Quillet"); }, timeoutMs),
            "the panel did not get the keyboard");
        QVERIFY(toggle());
        QTRY_VERIFY_WITH_TIMEOUT(!findWindow(QStringLiteral("Quillet")), timeoutMs);
        QCOMPARE(m_app.state(), QProcess::Running);
    }

    // A chord the user binds in the desktop's own settings is the one the settings page shows,
    // in the desktop's words. Last: it leaves the chord changed.
    void aRebindingInTheDesktopReachesTheSettingsPage() {
        QTRY_VERIFY_WITH_TIMEOUT(!findWindow(QStringLiteral("Quillet")), timeoutMs);
        QDBusMessage rebind = QDBusMessage::createMethodCall(
            QStringLiteral("org.kde.kglobalaccel"), QStringLiteral("/kglobalaccel"),
            QStringLiteral("org.kde.KGlobalAccel"), QStringLiteral("setForeignShortcut"));
        rebind << QStringList{QStringLiteral("quillet"), QStringLiteral("rewriteFocusedField"),
                              QString(), QString()}
               << QVariant::fromValue(
                      QList<int>{(Qt::CTRL | Qt::ALT | Qt::Key_Space).toCombined()});
        const QDBusMessage reply =
            QDBusConnection::sessionBus().call(rebind, QDBus::Block, timeoutMs);
        QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));

        // A second launch opens the main window; Ctrl+, its settings page.
        ActiveWindow active;
        QProcess second;
        second.start(QStringLiteral(QUILLET_BINARY));
        QVERIFY(second.waitForFinished(timeoutMs));
        QCOMPARE(second.exitCode(), 0);
        QVERIFY2(
            QTest::qWaitFor([&] { return active.name() == QStringLiteral("Quillet"); }, timeoutMs),
            "the main window did not get the keyboard");
        QVERIFY(injectKeys({QStringLiteral("down"), QStringLiteral("29"), QStringLiteral("tap"),
                            QStringLiteral("51"), QStringLiteral("up"), QStringLiteral("29")}));
        const QString shown = QStringLiteral("Keyboard shortcut: Ctrl+Alt+Space");
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         return !findAccessible(accessibleTree(QStringLiteral("Quillet")),
                                                [&](const QJsonObject& node) {
                                                    return node.value("name").toString() == shown;
                                                })
                                     .isEmpty();
                     },
                     timeoutMs),
                 "the settings page does not show the chord the desktop bound");
    }
};

QTEST_MAIN(TestQuilletWaylandEndToEnd)
#include "tst_quillet_wayland_end_to_end.moc"
