// The real program at the end of a session and through the faults around it, driven from
// outside: the desktop ends it with a signal a moment after an edit, its session bus goes away
// under it, and a damaged lock file waits for its next start. It runs in a fresh account on an
// X desktop with a window manager, a tray host and the accessibility bus; the test types with
// xdotool, reads the widgets over AT-SPI and the presets and the window's frame from the user
// defaults the program writes.

#include "platform/user_defaults.h"
#include "presets/preset_store.h"
#include "support/desktop_tools.h"
#include "support/loopback_preset.h"
#include "support/private_session_bus.h"
#include "support/qt_helpers.h"
#include "support/test_http_server.h"

#include <QDataStream>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>

#include <csignal>

using namespace quillet;
using namespace quillet::test;

namespace {

constexpr int patienceMs = 20000;
// The editor writes an edit this long after the last keystroke.
constexpr int saveDelayMs = 350;
const QString sidebarName = QStringLiteral("Presets and Settings");
const QString keychainFailure = QStringLiteral("Couldn’t access the API key in the keyring.");
// The panel shares the window title and is 440 wide.
constexpr int mainWindowMinimumWidth = 700;

using testsupport::readUntil;

// A value of the user defaults as the program last wrote them, read afresh from its file.
QVariant writtenDefault(const QString& key) {
    return QSettings(QStringLiteral("Quillet"), QStringLiteral("Quillet")).value(key);
}

QList<Preset> storedPresets() {
    const QJsonArray list =
        QJsonDocument::fromJson(writtenDefault(PresetStore::presetsKey).toByteArray()).array();
    QList<Preset> presets;
    for (const QJsonValue& item : list)
        if (const std::optional<Preset> preset = Preset::fromJson(item))
            presets << *preset;
    return presets;
}

QString storedName(const QUuid& id) {
    for (const Preset& preset : storedPresets())
        if (preset.id == id)
            return preset.name;
    return {};
}

// Where the stored frame puts the window's content: the last rectangle that
// QWidget::saveGeometry() writes (its format 3).
std::optional<QRect> storedContentArea() {
    const QByteArray bytes = writtenDefault(QStringLiteral("Quillet Main")).toByteArray();
    QDataStream stream(bytes);
    stream.setVersion(QDataStream::Qt_4_0);
    quint32 magic = 0;
    quint16 major = 0, minor = 0;
    QRect frame, normal, content;
    qint32 screen = 0, screenWidth = 0;
    quint8 maximized = 0, fullScreen = 0;
    stream >> magic >> major >> minor >> frame >> normal >> screen >> maximized >> fullScreen >>
        screenWidth >> content;
    if (stream.status() != QDataStream::Ok || magic != 0x1D9D0CB || major < 3)
        return std::nullopt;
    return content;
}

QString name(const QJsonObject& node) {
    return node.value(QStringLiteral("name")).toString();
}

AccessiblePredicate showing(const QString& wantedRole, const QString& wantedName) {
    return [=](const QJsonObject& node) {
        return isShowing(node) && node.value(QStringLiteral("role")).toString() == wantedRole &&
               name(node) == wantedName;
    };
}

// The main window's part of the program's tree; empty while it is not shown.
QJsonObject mainFrame() {
    const QJsonValue tree = accessibleTree(QStringLiteral("Quillet"));
    for (const QJsonValue& child : tree.toObject().value(QStringLiteral("children")).toArray())
        if (isShowing(child.toObject()) &&
            !findAccessible(child, showing(QStringLiteral("list"), sidebarName)).isEmpty())
            return child.toObject();
    return {};
}

QString editorName(const QJsonObject& frame) {
    return findAccessible(frame, showing(QStringLiteral("text"), QStringLiteral("Name")))
        .value(QStringLiteral("text"))
        .toString();
}

// Whether a label on screen says this (among other things).
bool saysSomewhere(const QJsonObject& frame, const QString& text) {
    return !findAccessible(frame, [&](const QJsonObject& node) {
                return isShowing(node) &&
                       node.value(QStringLiteral("role")).toString() == QStringLiteral("label") &&
                       name(node).contains(text);
            }).isEmpty();
}

bool clickControl(const QJsonObject& tree, const QString& wantedRole, const QString& wantedName) {
    const QJsonObject control = findAccessible(tree, showing(wantedRole, wantedName));
    return !control.isEmpty() && clickAt(accessibleCentre(control));
}

bool key(const QString& chord) {
    return xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), chord});
}

// xdotool's key names for a text of letters, digits and spaces.
QStringList keysOf(const QString& text) {
    QStringList keys;
    for (const QChar c : text)
        keys << (c == QLatin1Char(' ') ? QStringLiteral("space") : QString(c));
    return keys;
}

// Replaces the text of a field of the main window by typing, as a person does.
bool retype(const QString& fieldRole, const QString& fieldName, const QString& text) {
    return clickControl(mainFrame(), fieldRole, fieldName) && key(QStringLiteral("ctrl+a")) &&
           xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("15"), text});
}

QString lockPath() {
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) +
           QStringLiteral("/quillet.lock");
}

bool sendSignal(const QProcess& process, int signalNumber) {
    return ::kill(pid_t(process.processId()), signalNumber) == 0;
}

// Qt finds the accessibility bus by asking the session bus for it; on a session bus of our own
// this answers with the desktop's accessibility bus, so that the program's widgets stay
// readable, also once that session bus is gone.
const char* const accessibilityBusStandIn = R"py(
import sys
from gi.repository import Gio, GLib
address = sys.argv[1]
node = Gio.DBusNodeInfo.new_for_xml(
    '<node><interface name="org.a11y.Bus"><method name="GetAddress">'
    '<arg type="s" direction="out"/></method></interface></node>')
def on_call(connection, sender, path, interface, method, parameters, invocation):
    invocation.return_value(GLib.Variant("(s)", (address,)))
def on_bus(connection, name):
    connection.register_object("/org/a11y/bus", node.interfaces[0], on_call, None, None)
def on_name(connection, name):
    print("ready", flush=True)
Gio.bus_own_name(Gio.BusType.SESSION, "org.a11y.Bus", Gio.BusNameOwnerFlags.NONE, on_bus,
                 on_name, None)
GLib.MainLoop().run()
)py";

std::unique_ptr<QProcess> startAccessibilityBusStandIn(const PrivateSessionBus& bus) {
    const ToolResult reply =
        runTool(QStringLiteral("gdbus"),
                {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
                 QStringLiteral("org.a11y.Bus"), QStringLiteral("--object-path"),
                 QStringLiteral("/org/a11y/bus"), QStringLiteral("--method"),
                 QStringLiteral("org.a11y.Bus.GetAddress")});
    // ('unix:path=…,guid=…',)
    const QByteArray address = reply.out.trimmed().mid(2).chopped(3);
    if (reply.exitCode != 0 || address.isEmpty())
        return nullptr;
    auto standIn = std::make_unique<QProcess>();
    standIn->setProcessEnvironment(bus.environment());
    standIn->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    standIn->start(QStringLiteral("/usr/bin/python3"),
                   {QStringLiteral("-c"), QString::fromLatin1(accessibilityBusStandIn),
                    QString::fromUtf8(address)});
    if (!QTest::qWaitFor([&] { return standIn->canReadLine(); }, patienceMs) ||
        standIn->readLine().trimmed() != "ready")
        return nullptr;
    return standIn;
}

} // namespace

class TestQuittingEndToEnd : public QObject {
    Q_OBJECT

    TestHttpServer m_server;
    QProcess m_app;
    QUuid m_preset;
    QString m_window; // the main window's X id while it is open

    static std::optional<QString> findMainWindow() {
        for (const QString& window : findWindows(QStringLiteral("Quillet")))
            if (windowGeometry(window).width() >= mainWindowMinimumWidth)
                return window;
        return std::nullopt;
    }

    // Starts the program, on another session bus when one is given, and waits until its icon
    // is in the tray and its widgets are on the accessibility bus.
    bool start(const PrivateSessionBus* bus = nullptr) {
        const QByteArray sessionBus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        if (bus)
            qputenv("DBUS_SESSION_BUS_ADDRESS", bus->address().toUtf8());
        const bool started = startAccessibleProgram(m_app, QStringLiteral(QUILLET_BINARY));
        // Our own tools go on using the session's bus.
        qputenv("DBUS_SESSION_BUS_ADDRESS", sessionBus);
        return started &&
               QTest::qWaitFor(
                   [] { return trayIconGeometry(QStringLiteral("quillet")).has_value(); },
                   patienceMs) &&
               QTest::qWaitFor(
                   [] { return !accessibleTree(QStringLiteral("Quillet")).toObject().isEmpty(); },
                   patienceMs);
    }

    // A second launch hands over to the running program, which opens its main window on the
    // active preset.
    bool openMainWindow() {
        QProcess second;
        if (!startAccessibleProgram(second, QStringLiteral(QUILLET_BINARY)) ||
            !QTest::qWaitFor([&] { return second.state() == QProcess::NotRunning; }, patienceMs) ||
            second.exitCode() != 0)
            return false;
        const std::optional<QString> window = readUntil(
            [] { return findMainWindow(); }, [](const auto& found) { return found.has_value(); });
        if (!window)
            return false;
        m_window = *window;
        return !readUntil([] { return editorName(mainFrame()); },
                          [](const QString& shown) { return !shown.isEmpty(); })
                    .isEmpty();
    }

    bool quitsWithStatusZero() {
        return QTest::qWaitFor([this] { return m_app.state() == QProcess::NotRunning; },
                               patienceMs) &&
               m_app.exitStatus() == QProcess::NormalExit && m_app.exitCode() == 0;
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_server.isListening());
        m_server.setHandler([](const RecordedRequest&) {
            return ScriptedResponse::json(200, R"({"data":[{"id":"loopback-model"}]})");
        });
        // The account's one preset, on a server of our own that takes any key or none; the
        // first-run panel already seen.
        m_preset = addLoopbackPreset(m_server);
        UserDefaults::standard().setValue(QStringLiteral("quillet.panel.has-seen"), true);
    }

    void cleanup() {
        if (m_app.state() != QProcess::NotRunning) {
            m_app.kill();
            m_app.waitForFinished(5000);
        }
    }

    void aDamagedLockFileDoesNotKeepTheProgramFromStarting() {
        QByteArray bytes(64, Qt::Uninitialized);
        for (char& byte : bytes)
            byte = char(QRandomGenerator::global()->bounded(256));
        QFile lock(lockPath());
        QVERIFY(lock.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(lock.write(bytes), bytes.size());
        lock.close();

        QVERIFY2(start(), "the program did not start over the damaged lock");
        qint64 holder = 0;
        QVERIFY(QLockFile(lockPath()).getLockInfo(&holder, nullptr, nullptr));
        QCOMPARE(holder, m_app.processId());
        QVERIFY(openMainWindow());
        QVERIFY(sendSignal(m_app, SIGTERM));
        QVERIFY(quitsWithStatusZero());
    }

    void aQuitSignalSavesTheLastEditAndTheFrame_data() {
        QTest::addColumn<int>("signalNumber");
        QTest::addColumn<QString>("newName");
        QTest::addColumn<QPoint>("place");
        // The session ending, Ctrl+C in a terminal, the terminal closed.
        QTest::newRow("SIGTERM") << int(SIGTERM) << "Kept at TERM" << QPoint(90, 70);
        QTest::newRow("SIGINT") << int(SIGINT) << "Kept at INT" << QPoint(130, 90);
        QTest::newRow("SIGHUP") << int(SIGHUP) << "Kept at HUP" << QPoint(170, 110);
    }
    void aQuitSignalSavesTheLastEditAndTheFrame() {
        QFETCH(int, signalNumber);
        QFETCH(QString, newName);
        QFETCH(QPoint, place);
        QVERIFY(start());
        QVERIFY(openMainWindow());

        // Each try: move the window, retype the name and, once the program has seen every key
        // (it hands back the copied name), send the signal. A try counts only when the signal
        // went out before the save's pause was over; a busy machine may need another.
        QRect frame;
        QString typed;
        bool inTime = false;
        for (int attempt = 1; attempt <= 4 && !inTime; ++attempt) {
            typed = attempt == 1 ? newName : newName + QString::number(attempt);
            QVERIFY(clickControl(mainFrame(), QStringLiteral("text"), QStringLiteral("Name")));
            QVERIFY(key(QStringLiteral("ctrl+a")));
            QVERIFY(xdotool({QStringLiteral("windowmove"), QStringLiteral("--sync"), m_window,
                             QString::number(place.x() + attempt), QString::number(place.y())}));
            QStringList keys{QStringLiteral("key"), QStringLiteral("--clearmodifiers"),
                             QStringLiteral("--delay"), QStringLiteral("5")};
            keys << keysOf(typed) << QStringLiteral("ctrl+a") << QStringLiteral("ctrl+c");
            QElapsedTimer sinceTyping;
            sinceTyping.start();
            QVERIFY(xdotool(keys));
            QCOMPARE(QString::fromUtf8(clipboard()), typed);
            frame = windowGeometry(m_window);
            inTime = storedName(m_preset) != typed && sinceTyping.elapsed() < saveDelayMs;
            if (inTime)
                QVERIFY(sendSignal(m_app, signalNumber));
        }
        if (!inTime)
            QSKIP("the machine is too busy to signal within the save's pause");

        QVERIFY2(quitsWithStatusZero(), "the program did not quit as its Quit command does");
        QCOMPARE(storedName(m_preset), typed);
        QCOMPARE(storedContentArea().value_or(QRect()), frame);
    }

    void losingTheSessionBusLeavesTheProgramRunning() {
        PrivateSessionBus bus(qEnvironmentVariable("XDG_RUNTIME_DIR") +
                              QStringLiteral("/program-bus"));
        QVERIFY(bus.start());
        const std::unique_ptr<QProcess> standIn = startAccessibilityBusStandIn(bus);
        QVERIFY(standIn);
        QVERIFY(start(&bus));
        QVERIFY(openMainWindow());
        const QString account =
            QStringLiteral("custom:") + m_server.url(QStringLiteral("/v1")).toString();

        // A key typed while the bus is there lands in its keyring: the program is on that bus.
        QVERIFY(retype(QStringLiteral("password text"), QStringLiteral("API key"),
                       QStringLiteral("sk-first")));
        QCOMPARE(readUntil([&] { return bus.lookUp(QStringLiteral("com.quillet.app"), account); },
                           [](const QByteArray& key) { return key == "sk-first"; }),
                 QByteArray("sk-first"));

        bus.stop();
        // The next key cannot be kept: the editor says so, and is there to say it.
        const bool retyped = retype(QStringLiteral("password text"), QStringLiteral("API key"),
                                    QStringLiteral("sk-while-gone"));
        QVERIFY2(m_app.state() == QProcess::Running, "losing the bus ended the program");
        QVERIFY(retyped);
        const QJsonObject frame = readUntil(mainFrame, [this](const QJsonObject& frame) {
            return m_app.state() != QProcess::Running || saysSomewhere(frame, keychainFailure);
        });
        QVERIFY2(m_app.state() == QProcess::Running, "losing the bus ended the program");
        QVERIFY2(saysSomewhere(frame, keychainFailure), "no keychain failure shown");

        // With a bus back at the same address, the next key is kept again.
        QVERIFY(bus.start());
        QVERIFY(retype(QStringLiteral("password text"), QStringLiteral("API key"),
                       QStringLiteral("sk-back")));
        QCOMPARE(readUntil([&] { return bus.lookUp(QStringLiteral("com.quillet.app"), account); },
                           [](const QByteArray& key) { return key == "sk-back"; }),
                 QByteArray("sk-back"));

        // The bus going again, with the program on its new connection, is no more fatal; a
        // quit right after an edit, with no bus, still keeps the edit.
        bus.stop();
        QVERIFY(clickControl(mainFrame(), QStringLiteral("text"), QStringLiteral("Name")));
        QVERIFY(key(QStringLiteral("ctrl+a")));
        QVERIFY2(m_app.state() == QProcess::Running, "losing the bus again ended the program");
        QStringList keys{QStringLiteral("key"), QStringLiteral("--clearmodifiers"),
                         QStringLiteral("--delay"), QStringLiteral("5")};
        keys << keysOf(QStringLiteral("Kept after the bus")) << QStringLiteral("ctrl+q");
        QVERIFY(xdotool(keys));
        QVERIFY(quitsWithStatusZero());
        QCOMPARE(storedName(m_preset), QStringLiteral("Kept after the bus"));
    }
};

QTEST_MAIN(TestQuittingEndToEnd)
#include "tst_quitting_end_to_end.moc"
