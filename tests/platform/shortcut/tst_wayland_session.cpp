// The headless KDE Wayland session that the portal shortcut suites run in, on its real parts:
// the desktop portal binds a shortcut through KWin, keys from quillet-inject-keys reach KWin's
// shortcut handling, and the clipboard crosses between Xwayland and Wayland programs. A small
// QtDBus client of its own speaks to the portal here.
#include "support/desktop_tools.h"

#include <QClipboard>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QGuiApplication>
#include <QMimeData>
#include <QRasterWindow>
#include <QSet>
#include <QTest>

using quillet::test::runTool;
using quillet::test::ToolResult;

namespace {

// Generous: on a loaded machine the compositor and the portal can take seconds.
constexpr int timeoutMs = 10000;

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString shortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

// Evdev codes of the chord.
const QStringList pressChord{QStringLiteral("down"), QStringLiteral("29"),   QStringLiteral("down"),
                             QStringLiteral("56"),   QStringLiteral("down"), QStringLiteral("28")};
const QStringList releaseChord{QStringLiteral("up"), QStringLiteral("28"), QStringLiteral("up"),
                               QStringLiteral("56"), QStringLiteral("up"), QStringLiteral("29")};

// One entry of the portal's a(sa{sv}) shortcut lists.
struct PortalShortcut {
    QString id;
    QVariantMap properties;
};

QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut) {
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut) {
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

ToolResult injectKeys(const QStringList& steps) {
    return runTool(QStringLiteral(QUILLET_INJECT_KEYS), steps, timeoutMs);
}

// wl-paste waits for ever while nothing is on the clipboard: a short bound, and poll.
ToolResult wlPaste(const QStringList& arguments) {
    return runTool(QStringLiteral("wl-paste"), arguments, 2000);
}

QStringList wlPasteTypes() {
    return QString::fromUtf8(wlPaste({QStringLiteral("--list-types")}).out)
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// KWin hands the clipboard between X11 and Wayland programs only while an X11 window has the
// keyboard, as Quillet's panel has when it copies; a selection taken before KWin counts the
// window as active stays on the X11 side.
bool activateXwaylandWindow(QWindow& window) {
    window.resize(200, 100);
    window.show();
    window.requestActivate();
    const QByteArray id = "0x" + QByteArray::number(window.winId(), 16);
    return QTest::qWaitFor(
        [&] {
            return runTool(QStringLiteral("xprop"),
                           {QStringLiteral("-root"), QStringLiteral("_NET_ACTIVE_WINDOW")})
                .out.trimmed()
                .endsWith(id);
        },
        timeoutMs);
}

} // namespace

Q_DECLARE_METATYPE(PortalShortcut)

// A portal session with one shortcut, asked for as KDE 5.27 binds it: in CreateSession's
// options. Keeps the Activated and Deactivated signals of its own session only.
class PortalSession : public QObject {
    Q_OBJECT
public:
    ~PortalSession() override {
        if (!handle.isEmpty())
            QDBusConnection::sessionBus().call(
                QDBusMessage::createMethodCall(portalService, handle,
                                               QStringLiteral("org.freedesktop.portal.Session"),
                                               QStringLiteral("Close")),
                QDBus::Block, timeoutMs);
    }

    bool create(const QString& token, const QString& shortcutId, const QString& trigger) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        QString sender = bus.baseService().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        const QString handleToken = token + QStringLiteral("_request");
        // The answer may come before the call returns: listen first.
        if (!bus.connect(portalService,
                         QStringLiteral("/org/freedesktop/portal/desktop/request/") + sender +
                             QLatin1Char('/') + handleToken,
                         QStringLiteral("org.freedesktop.portal.Request"),
                         QStringLiteral("Response"), this, SLOT(onResponse(uint, QVariantMap))))
            return false;
        if (!bus.connect(portalService, portalPath, shortcutsInterface, QStringLiteral("Activated"),
                         this,
                         SLOT(onActivated(QDBusObjectPath, QString, qulonglong, QVariantMap))) ||
            !bus.connect(portalService, portalPath, shortcutsInterface,
                         QStringLiteral("Deactivated"), this,
                         SLOT(onDeactivated(QDBusObjectPath, QString, qulonglong, QVariantMap))) ||
            !bus.connect(portalService, portalPath, shortcutsInterface,
                         QStringLiteral("ShortcutsChanged"), this,
                         SLOT(onShortcutsChanged(QDBusMessage))))
            return false;
        const QList<PortalShortcut> shortcuts{
            {shortcutId,
             {{QStringLiteral("description"), QStringLiteral("Test shortcut")},
              {QStringLiteral("preferred_trigger"), trigger}}}};
        const QVariantMap options{{QStringLiteral("handle_token"), handleToken},
                                  {QStringLiteral("session_handle_token"), token},
                                  {QStringLiteral("shortcuts"), QVariant::fromValue(shortcuts)}};
        QDBusMessage call = QDBusMessage::createMethodCall(
            portalService, portalPath, shortcutsInterface, QStringLiteral("CreateSession"));
        call << options;
        const QDBusMessage reply = bus.call(call, QDBus::Block, timeoutMs);
        if (reply.type() != QDBusMessage::ReplyMessage)
            qWarning() << "CreateSession:" << reply.errorName() << reply.errorMessage();
        return reply.type() == QDBusMessage::ReplyMessage;
    }

    bool answered = false;
    uint responseCode = 0;
    QString handle;
    QList<PortalShortcut> boundShortcuts;
    QStringList activated;
    QStringList deactivated;
    // The trigger_description of each ShortcutsChanged for this session, in order.
    QStringList changedTriggers;

public Q_SLOTS:
    void onResponse(uint code, const QVariantMap& results) {
        answered = true;
        responseCode = code;
        // KDE 5.27 sends the handle as a string, the documentation says an object path.
        const QVariant value = results.value(QStringLiteral("session_handle"));
        handle = value.canConvert<QDBusObjectPath>() && value.metaType().id() != QMetaType::QString
                     ? value.value<QDBusObjectPath>().path()
                     : value.toString();
        const QVariant shortcuts = results.value(QStringLiteral("shortcuts"));
        if (shortcuts.canConvert<QDBusArgument>())
            shortcuts.value<QDBusArgument>() >> boundShortcuts;
    }
    void onActivated(const QDBusObjectPath& session, const QString& id, qulonglong,
                     const QVariantMap&) {
        if (session.path() == handle)
            activated << id;
    }
    void onShortcutsChanged(const QDBusMessage& message) {
        const QList<QVariant> arguments = message.arguments();
        if (arguments.size() != 2 || arguments.at(0).value<QDBusObjectPath>().path() != handle)
            return;
        QList<PortalShortcut> shortcuts;
        arguments.at(1).value<QDBusArgument>() >> shortcuts;
        for (const PortalShortcut& shortcut : std::as_const(shortcuts))
            changedTriggers
                << shortcut.properties.value(QStringLiteral("trigger_description")).toString();
    }
    void onDeactivated(const QDBusObjectPath& session, const QString& id, qulonglong,
                       const QVariantMap&) {
        if (session.path() == handle)
            deactivated << id;
    }
};

class TestWaylandSession : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        QCOMPARE(qEnvironmentVariable("QUILLET_TEST_SESSION"), QStringLiteral("wayland"));
        QVERIFY(!qEnvironmentVariable("WAYLAND_DISPLAY").isEmpty());
        QCOMPARE(qEnvironmentVariable("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
        // Our own windows live on Xwayland.
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        qRegisterMetaType<QDBusObjectPath>();
        qDBusRegisterMetaType<PortalShortcut>();
        qDBusRegisterMetaType<QList<PortalShortcut>>();
    }

    // The chord bound through the portal reaches its session from KWin: Activated on the
    // press, Deactivated once, on the release. Held past KWin's key repeat delay (600 ms) it
    // sends Activated again at the repeat rate until the release, so a client must act on
    // one press only. Keys that are not the chord reach nobody (they come first, and signals
    // keep their order).
    // Every row signs up with the same token, as a program does at each start: KWin keeps a
    // chord with the component named after the token even once its session is closed, so a
    // second token would get the chord's name but never its key.
    void chordReachesPortalSession_data() {
        QTest::addColumn<QStringList>("keysBefore");
        QTest::addColumn<int>("holdMs");
        QTest::newRow("pressed and released") << QStringList{} << 0;
        QTest::newRow("after Return, Ctrl+Return and Alt+Return")
            << QStringList{QStringLiteral("tap"), QStringLiteral("28"),  QStringLiteral("down"),
                           QStringLiteral("29"),  QStringLiteral("tap"), QStringLiteral("28"),
                           QStringLiteral("up"),  QStringLiteral("29"),  QStringLiteral("down"),
                           QStringLiteral("56"),  QStringLiteral("tap"), QStringLiteral("28"),
                           QStringLiteral("up"),  QStringLiteral("56")}
            << 0;
        QTest::newRow("held past the repeat delay") << QStringList{} << 1500;
    }
    void chordReachesPortalSession() {
        QFETCH(QStringList, keysBefore);
        QFETCH(int, holdMs);
        const QString token = QStringLiteral("quillet_test");
        const QString id = QStringLiteral("open-panel");

        PortalSession session;
        QVERIFY(session.create(token, id, QStringLiteral("CTRL+ALT+Return")));
        QTRY_VERIFY_WITH_TIMEOUT(session.answered, timeoutMs);
        QCOMPARE(session.responseCode, 0u);
        QVERIFY2(
            session.handle.startsWith(QStringLiteral("/org/freedesktop/portal/desktop/session/")),
            qPrintable(session.handle));
        QCOMPARE(session.boundShortcuts.size(), 1);
        QCOMPARE(session.boundShortcuts.first().id, id);
        QCOMPARE(session.boundShortcuts.first()
                     .properties.value(QStringLiteral("trigger_description"))
                     .toString(),
                 QStringLiteral("Ctrl+Alt+Return"));

        if (!keysBefore.isEmpty())
            QCOMPARE(injectKeys(keysBefore).exitCode, 0);
        if (holdMs == 0) {
            // One run of the injector: far quicker than the repeat delay.
            QCOMPARE(injectKeys(pressChord + releaseChord).exitCode, 0);
            QTRY_COMPARE_WITH_TIMEOUT(session.deactivated, QStringList{id}, timeoutMs);
            QCOMPARE(session.activated, QStringList{id});
            return;
        }
        // The keys stay down after the injector has gone, until it releases them.
        QCOMPARE(
            injectKeys(pressChord + QStringList{QStringLiteral("wait"), QString::number(holdMs)})
                .exitCode,
            0);
        QTRY_VERIFY_WITH_TIMEOUT(session.activated.size() > 1, timeoutMs);
        QCOMPARE(session.deactivated, QStringList{});
        QCOMPARE(injectKeys(releaseChord).exitCode, 0);
        QTRY_COMPARE_WITH_TIMEOUT(session.deactivated, QStringList{id}, timeoutMs);
        QCOMPARE(QSet<QString>(session.activated.cbegin(), session.activated.cend()),
                 QSet<QString>{id});
    }

    // A rebinding made in the desktop (System Settings writes it to kglobalaccel as here)
    // reaches the session as ShortcutsChanged, in the desktop's words; then only the new
    // chord reaches it. Last of the shortcut cases: the rebinding outlives the session.
    void rebindingReachesPortalSession() {
        const QString token = QStringLiteral("quillet_test");
        const QString id = QStringLiteral("open-panel");
        PortalSession session;
        QVERIFY(session.create(token, id, QStringLiteral("CTRL+ALT+Return")));
        QTRY_VERIFY_WITH_TIMEOUT(session.answered, timeoutMs);
        QCOMPARE(session.responseCode, 0u);

        // kglobalaccel names the component after the token (the app id is empty without
        // systemd); keys are Qt key combinations.
        QDBusMessage rebind = QDBusMessage::createMethodCall(
            QStringLiteral("org.kde.kglobalaccel"), QStringLiteral("/kglobalaccel"),
            QStringLiteral("org.kde.KGlobalAccel"), QStringLiteral("setForeignShortcut"));
        rebind << QStringList{token, id, QString(), QString()}
               << QVariant::fromValue(
                      QList<int>{(Qt::CTRL | Qt::ALT | Qt::Key_Space).toCombined()});
        const QDBusMessage reply =
            QDBusConnection::sessionBus().call(rebind, QDBus::Block, timeoutMs);
        QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
        QTRY_COMPARE_WITH_TIMEOUT(session.changedTriggers,
                                  QStringList{QStringLiteral("Ctrl+Alt+Space")}, timeoutMs);

        QCOMPARE(injectKeys(pressChord + releaseChord).exitCode, 0);
        QCOMPARE(injectKeys({QStringLiteral("down"), QStringLiteral("29"), QStringLiteral("down"),
                             QStringLiteral("56"), QStringLiteral("tap"), QStringLiteral("57"),
                             QStringLiteral("up"), QStringLiteral("56"), QStringLiteral("up"),
                             QStringLiteral("29")})
                     .exitCode,
                 0);
        QTRY_COMPARE_WITH_TIMEOUT(session.deactivated, QStringList{id}, timeoutMs);
        QCOMPARE(session.activated, QStringList{id});
    }

    // Text with the concealment markers, put on the clipboard by a program on Xwayland (as
    // Quillet is), reaches Wayland programs with its markers.
    void clipboardFromXwaylandToWayland() {
        QRasterWindow window;
        QVERIFY(activateXwaylandWindow(window));
        auto* data = new QMimeData;
        data->setText(QStringLiteral("Ünïcode answer"));
        data->setData(QStringLiteral("x-kde-passwordManagerHint"), "secret");
        data->setData(QStringLiteral("org.nspasteboard.ConcealedType"), QByteArray());
        QGuiApplication::clipboard()->setMimeData(data);

        QStringList types;
        QTRY_VERIFY_WITH_TIMEOUT(
            (types = wlPasteTypes()).contains(QStringLiteral("x-kde-passwordManagerHint")),
            timeoutMs);
        QVERIFY2(types.contains(QStringLiteral("org.nspasteboard.ConcealedType")),
                 qPrintable(types.join(QLatin1Char(' '))));
        const ToolResult text = wlPaste({QStringLiteral("--no-newline")});
        QCOMPARE(text.exitCode, 0);
        QCOMPARE(QString::fromUtf8(text.out), QStringLiteral("Ünïcode answer"));
        const ToolResult hint = wlPaste({QStringLiteral("--no-newline"), QStringLiteral("--type"),
                                         QStringLiteral("x-kde-passwordManagerHint")});
        QCOMPARE(hint.out, QByteArray("secret"));
    }

    // And the other way: what a Wayland program copies, Xwayland programs read.
    void clipboardFromWaylandToXwayland() {
        QRasterWindow window;
        QVERIFY(activateXwaylandWindow(window));
        const ToolResult copy =
            runTool(QStringLiteral("wl-copy"), {QStringLiteral("from Wayland")});
        QCOMPARE(copy.exitCode, 0);
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::clipboard()->text(),
                                  QStringLiteral("from Wayland"), timeoutMs);
        const ToolResult paste = wlPaste({QStringLiteral("--no-newline")});
        QCOMPARE(paste.out, QByteArray("from Wayland"));
        runTool(QStringLiteral("wl-copy"), {QStringLiteral("--clear")});
    }
};

QTEST_MAIN(TestWaylandSession)
#include "tst_wayland_session.moc"
