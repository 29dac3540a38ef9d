// The main window of the real program, driven from outside as a person would: the program runs
// in a fresh account on an X desktop with a window manager, a tray host, a session bus with a
// keyring and the accessibility bus; the test clicks and types with xdotool and reads the
// widgets over AT-SPI, the keyring with secret-tool and the presets from the user defaults the
// program writes. Its presets talk to a server on 127.0.0.1 that this test runs; one of the
// server's addresses wants a key.

#include "platform/user_defaults.h"
#include "presets/preset_store.h"
#include "support/desktop_tools.h"
#include "support/qt_helpers.h"
#include "support/sse_answer.h"
#include "support/test_http_server.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

namespace quillet {
// A preset in a failed comparison: its stored JSON.
char* toString(const Preset& preset) {
    return qstrdup(QJsonDocument(preset.toJson()).toJson(QJsonDocument::Compact).constData());
}
} // namespace quillet

using namespace quillet;
using namespace quillet::test;

namespace {

constexpr int patienceMs = 20000;
const QString sample = QStringLiteral("This sentense has a typo.");
const QByteArray guardedKey = "sk-e2e-guarded-0451";
const QString sidebarName = QStringLiteral("Presets and Settings");
// The panel shares the window title and is 440 wide.
constexpr int mainWindowMinimumWidth = 700;

using testsupport::readUntil;

// QCOMPARE of a reading that may take a while to come true, reported under its own words.
#define COMPARE_SOON(reading, expected)                                                            \
    do {                                                                                           \
        const auto wanted = (expected);                                                            \
        const auto read = readUntil([&] { return (reading); },                                     \
                                    [&](const auto& value) { return value == wanted; });           \
        if (!QTest::qCompare(read, wanted, #reading, #expected, __FILE__, __LINE__))               \
            return;                                                                                \
    } while (false)

// The presets as the program last stored them, read afresh from its file.
QList<Preset> storedPresets() {
    const QSettings settings(QStringLiteral("Quillet"), QStringLiteral("Quillet"));
    const QJsonArray list =
        QJsonDocument::fromJson(settings.value(PresetStore::presetsKey).toByteArray()).array();
    QList<Preset> presets;
    for (const QJsonValue& item : list)
        if (const std::optional<Preset> preset = Preset::fromJson(item))
            presets << *preset;
    return presets;
}

// A preset that runs on a custom address.
Preset onServer(Preset preset, const QString& name, const QUrl& baseURL, const QString& model) {
    preset.name = name;
    preset.providerID = QStringLiteral("custom");
    preset.customBaseURL = baseURL.toString();
    preset.model = model;
    return preset;
}

std::optional<Preset> storedPreset(const QUuid& id) {
    for (const Preset& preset : storedPresets())
        if (preset.id == id)
            return preset;
    return std::nullopt;
}

QStringList names(const QList<Preset>& presets) {
    QStringList names;
    for (const Preset& preset : presets)
        names << preset.name;
    return names;
}

// Each preset as "id name", to compare whole lists readably.
QStringList identities(const QList<Preset>& presets) {
    QStringList identities;
    for (const Preset& preset : presets)
        identities << uuidText(preset.id) + QLatin1Char(' ') + preset.name;
    return identities;
}

QString name(const QJsonObject& node) {
    return node.value(QStringLiteral("name")).toString();
}

QString role(const QJsonObject& node) {
    return node.value(QStringLiteral("role")).toString();
}

bool isEnabled(const QJsonObject& node) {
    return node.value(QStringLiteral("enabled")).toBool();
}

// A node on screen with this role and name.
AccessiblePredicate showing(const QString& wantedRole, const QString& wantedName) {
    return [=](const QJsonObject& node) {
        return isShowing(node) && role(node) == wantedRole && name(node) == wantedName;
    };
}

bool hasShowing(const QJsonObject& tree, const QString& wantedRole, const QString& wantedName) {
    return !findAccessible(tree, showing(wantedRole, wantedName)).isEmpty();
}

bool key(const QString& chord) {
    return xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), chord});
}

bool type(const QString& text) {
    return xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("15"), text});
}

// The program's windows on screen in its accessible tree.
QList<QJsonObject> shownWindows() {
    QList<QJsonObject> windows;
    const QJsonValue tree = accessibleTree(QStringLiteral("Quillet"));
    for (const QJsonValue& child : tree.toObject().value(QStringLiteral("children")).toArray())
        if (isShowing(child.toObject()))
            windows << child.toObject();
    return windows;
}

bool isMainFrame(const QJsonObject& window) {
    return hasShowing(window, QStringLiteral("list"), sidebarName);
}

// The main window's part of the tree: the window with the sidebar; empty when it is not shown.
QJsonObject mainFrame() {
    for (const QJsonObject& window : shownWindows())
        if (isMainFrame(window))
            return window;
    return {};
}

// A sidebar row reads "Name, provider · model"; the header and Settings read as themselves.
QString rowTitle(const QJsonObject& row) {
    return name(row).section(QStringLiteral(", "), 0, 0);
}

// The sidebar's rows: the "Presets" header, one row per preset, "Settings".
QList<QJsonObject> sidebarRows(const QJsonObject& frame) {
    QList<QJsonObject> rows;
    const QJsonObject list = findAccessible(frame, showing(QStringLiteral("list"), sidebarName));
    for (const QJsonValue& child : list.value(QStringLiteral("children")).toArray())
        if (role(child.toObject()) == QStringLiteral("list item"))
            rows << child.toObject();
    return rows;
}

QStringList sidebarPresetNames(const QJsonObject& frame) {
    const QList<QJsonObject> rows = sidebarRows(frame);
    QStringList shown;
    for (qsizetype i = 1; i + 1 < rows.size(); ++i)
        shown << rowTitle(rows[i]);
    return shown;
}

QJsonObject sidebarRow(const QJsonObject& frame, const QString& title) {
    for (const QJsonObject& row : sidebarRows(frame))
        if (rowTitle(row) == title)
            return row;
    return {};
}

QString selectedRow(const QJsonObject& frame) {
    for (const QJsonObject& row : sidebarRows(frame))
        if (row.value(QStringLiteral("selected")).toBool())
            return rowTitle(row);
    return {};
}

// The name in the preset editor's Name field; empty while no editor is shown.
QString editorName(const QJsonObject& frame) {
    return findAccessible(frame, showing(QStringLiteral("text"), QStringLiteral("Name")))
        .value(QStringLiteral("text"))
        .toString();
}

// What the sidebar and the editor show: rows, selected row, edited name.
struct WindowState {
    QStringList rows;
    QString selected;
    QString editing;

    bool operator==(const WindowState&) const = default;
};

// Shown when a comparison of window states fails.
char* toString(const WindowState& state) {
    return qstrdup(
        qPrintable(QStringLiteral("rows (%1), selected %2, editing %3")
                       .arg(state.rows.join(QStringLiteral(", ")), state.selected, state.editing)));
}

WindowState windowState() {
    const QJsonObject frame = mainFrame();
    return {sidebarPresetNames(frame), selectedRow(frame), editorName(frame)};
}

// The editor's Model picker: the combo box on screen that does not offer the providers.
QJsonObject modelPicker(const QJsonObject& frame) {
    return findAccessible(frame, [](const QJsonObject& node) {
        return isShowing(node) && role(node) == QStringLiteral("combo box") &&
               !comboBoxItems(node).contains(QStringLiteral("Custom…"));
    });
}

bool clickControl(const QJsonObject& tree, const QString& wantedRole, const QString& wantedName) {
    const QJsonObject control = findAccessible(tree, showing(wantedRole, wantedName));
    return !control.isEmpty() && clickAt(accessibleCentre(control));
}

// Selects a preset in the sidebar and waits for its editor.
bool selectPreset(const QString& title) {
    const QJsonObject row = sidebarRow(mainFrame(), title);
    if (row.isEmpty() || !clickAt(accessibleCentre(row)))
        return false;
    return readUntil([] { return editorName(mainFrame()); },
                     [&](const QString& shown) { return shown == title; }) == title;
}

// Replaces the text of a field in the main window by typing, as a person does.
bool retype(const QString& fieldRole, const QString& fieldName, const QString& text) {
    return clickControl(mainFrame(), fieldRole, fieldName) && key(QStringLiteral("ctrl+a")) &&
           type(text);
}

// Answers one of the program's file dialogs: its name field has the keyboard, so select what it
// holds, type the path and press Return.
bool answerFileDialog(const QString& title, const QString& path) {
    const std::optional<QString> dialog = waitForWindow(title, patienceMs);
    return dialog &&
           xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), *dialog}) &&
           key(QStringLiteral("ctrl+a")) && type(path) && key(QStringLiteral("Return"));
}

// The requests the server saw for a target, in order.
QList<RecordedRequest> requestsTo(const TestHttpServer& server, const QByteArray& target) {
    QList<RecordedRequest> found;
    for (const RecordedRequest& request : server.requests())
        if (request.target == target)
            found << request;
    return found;
}

} // namespace

class TestMainWindowEndToEnd : public QObject {
    Q_OBJECT

    TestHttpServer m_server;
    QProcess m_app;
    QTemporaryDir m_files;
    Preset m_loopback;
    Preset m_guarded;
    QString m_window; // the main window's X id while it is open

    QString guardedAccount() const {
        return QStringLiteral("custom:http://127.0.0.1:%1/guarded/v1").arg(m_server.port());
    }

    // The main window on screen, told apart from the panel by its size.
    static std::optional<QString> findMainWindow() {
        for (const QString& window : findWindows(QStringLiteral("Quillet")))
            if (windowGeometry(window).width() >= mainWindowMinimumWidth)
                return window;
        return std::nullopt;
    }

    bool waitForMainWindow() {
        const std::optional<QString> window = readUntil(
            [] { return findMainWindow(); }, [](const auto& found) { return found.has_value(); });
        if (window)
            m_window = *window;
        return window.has_value();
    }

    bool activateMainWindow() {
        return xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), m_window});
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_server.isListening());
        QVERIFY(m_files.isValid());
        m_server.setHandler([](const RecordedRequest& request) {
            if (request.target.startsWith("/guarded/") &&
                request.header("Authorization") != "Bearer " + guardedKey)
                return ScriptedResponse::json(401, R"({"error":{"message":"no key"}})");
            if (request.target.endsWith("/chat/completions"))
                return sseAnswer({QStringLiteral("This sentence "), QStringLiteral("has a typo.")});
            if (request.target == "/guarded/v1/models")
                return ScriptedResponse::json(200, R"({"data":[{"id":"guarded-small"},)"
                                                   R"({"id":"text-embedding-3-small"},)"
                                                   R"({"id":"guarded-large"}]})");
            return ScriptedResponse::json(200, R"({"data":[{"id":"loopback-model"}]})");
        });

        // The account: two presets on our server, the second on an address that wants a key,
        // and the panel already seen, so that no first-run panel comes up.
        const QList<Preset> defaults = Preset::defaultPresets(false);
        m_loopback =
            onServer(defaults.at(0), QStringLiteral("Loopback"),
                     m_server.url(QStringLiteral("/v1")), QStringLiteral("loopback-model"));
        m_guarded =
            onServer(defaults.at(1), QStringLiteral("Guarded"),
                     m_server.url(QStringLiteral("/guarded/v1")), QStringLiteral("guarded-small"));
        PresetStore store(UserDefaults::standard());
        store.add(m_loopback);
        store.add(m_guarded);
        store.selectPreset(m_loopback.id);
        UserDefaults::standard().setValue(QStringLiteral("quillet.panel.has-seen"), true);
        QCOMPARE(names(storedPresets()), (QStringList{"Loopback", "Guarded"}));

        // Qt's own file dialogs, whatever desktop this test was started from: their name field
        // takes a typed path.
        for (const char* variable :
             {"QT_QPA_PLATFORMTHEME", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION"})
            qunsetenv(variable);
        QVERIFY(startAccessibleProgram(m_app, QStringLiteral(QUILLET_BINARY)));
        QTRY_VERIFY_WITH_TIMEOUT(trayIconGeometry(QStringLiteral("quillet")).has_value(),
                                 patienceMs);
        QTRY_VERIFY_WITH_TIMEOUT(!accessibleTree(QStringLiteral("Quillet")).toObject().isEmpty(),
                                 patienceMs);
        QVERIFY2(!findMainWindow(), "a window opened by itself");
    }

    void cleanupTestCase() {
        if (m_app.state() != QProcess::NotRunning) {
            m_app.kill();
            m_app.waitForFinished(5000);
        }
    }

    void settingsFromTheTrayOpensTheSettingsPage() {
        const std::optional<QRect> icon = trayIconGeometry(QStringLiteral("quillet"));
        QVERIFY(icon);
        const QJsonValue menu = popupMenuOpenedBy(icon->center());
        const QJsonObject settings = findAccessible(menu, "menu item", "Settings…");
        QVERIFY2(!settings.isEmpty(), "no Settings… in the tray menu");
        QVERIFY(clickAt(accessibleCentre(settings)));

        QVERIFY2(waitForMainWindow(), "Settings… opened no main window");
        const QJsonObject frame = readUntil(mainFrame, [](const QJsonObject& frame) {
            return hasShowing(frame, QStringLiteral("label"), QStringLiteral("Keyboard shortcut"));
        });
        QVERIFY2(hasShowing(frame, QStringLiteral("label"), QStringLiteral("Keyboard shortcut")),
                 "the settings page is not shown");
        QCOMPARE(selectedRow(frame), QStringLiteral("Settings"));
        QCOMPARE(sidebarPresetNames(frame), (QStringList{"Loopback", "Guarded"}));
        QCOMPARE(editorName(frame), QString());
    }

    void addPresetAppendsANewPresetAndSelectsIt() {
        QVERIFY(
            clickControl(mainFrame(), QStringLiteral("push button"), QStringLiteral("Add Preset")));
        COMPARE_SOON(
            windowState(),
            (WindowState{{"Loopback", "Guarded", "New Preset"}, "New Preset", "New Preset"}));

        // Stored at once: with Settings selected, a copy of the active preset under a new id,
        // without edit validation.
        const QList<Preset> stored = storedPresets();
        QCOMPARE(names(stored), (QStringList{"Loopback", "Guarded", "New Preset"}));
        Preset expected = m_loopback;
        expected.id = stored.last().id;
        expected.name = QStringLiteral("New Preset");
        expected.validatesEdits = false;
        QVERIFY(expected.id != m_loopback.id && expected.id != m_guarded.id);
        QCOMPARE(stored.last(), expected);
    }

    void aTypedKeyLoadsTheModelListAndLandsInTheKeyring() {
        const QString rejected =
            QStringLiteral("Error. The API key was rejected. Check it and try again.");
        QVERIFY(selectPreset(QStringLiteral("Guarded")));
        // Without a key the address turns the editor away, and the editor says so.
        QJsonObject frame = readUntil(mainFrame, [&](const QJsonObject& frame) {
            return hasShowing(frame, QStringLiteral("label"), rejected);
        });
        QVERIFY2(hasShowing(frame, QStringLiteral("label"), rejected), "no rejection shown");
        QVERIFY(!requestsTo(m_server, "/guarded/v1/models").isEmpty());
        QVERIFY(!requestsTo(m_server, "/guarded/v1/models").first().hasHeader("Authorization"));
        QVERIFY(!isEnabled(modelPicker(frame)));

        QVERIFY(clickControl(frame, QStringLiteral("password text"), QStringLiteral("API key")));
        QVERIFY(type(QString::fromLatin1(guardedKey)));
        // A moment after the last keystroke the editor asks again, with the key.
        QTRY_VERIFY_WITH_TIMEOUT(
            requestsTo(m_server, "/guarded/v1/models").last().header("Authorization") ==
                "Bearer " + guardedKey,
            patienceMs);
        // The chat models, sorted, without the embedding model; the preset's model kept.
        const QStringList offered{"guarded-large", "guarded-small"};
        frame = readUntil(mainFrame, [&](const QJsonObject& frame) {
            return comboBoxItems(modelPicker(frame)) == offered;
        });
        const QJsonObject picker = modelPicker(frame);
        QCOMPARE(comboBoxItems(picker), offered);
        QVERIFY(isEnabled(picker));
        QCOMPARE(name(picker), QStringLiteral("guarded-small"));
        QVERIFY2(!hasShowing(frame, QStringLiteral("label"), rejected), "the rejection stays");

        // The key is in the session's keyring under the address's account, and not in the
        // user defaults.
        COMPARE_SOON(runTool(QStringLiteral("secret-tool"),
                             {QStringLiteral("lookup"), QStringLiteral("service"),
                              QStringLiteral("com.quillet.app"), QStringLiteral("account"),
                              guardedAccount()})
                         .out,
                     guardedKey);
        QFile defaults(QSettings(QStringLiteral("Quillet"), QStringLiteral("Quillet")).fileName());
        QVERIFY(defaults.open(QIODevice::ReadOnly));
        QVERIFY(!defaults.readAll().contains(guardedKey));
    }

    void testPresetReachesTheServerAndSaysWorks() {
        const QJsonObject test = findAccessible(
            mainFrame(), showing(QStringLiteral("push button"), QStringLiteral("Test Preset")));
        QVERIFY(isEnabled(test));
        QVERIFY(clickAt(accessibleCentre(test)));
        QTRY_VERIFY_WITH_TIMEOUT(!requestsTo(m_server, "/guarded/v1/chat/completions").isEmpty(),
                                 patienceMs);
        const RecordedRequest request =
            requestsTo(m_server, "/guarded/v1/chat/completions").first();
        QVERIFY(request.body.contains(sample.toUtf8()));
        QVERIFY(request.body.contains("\"guarded-small\""));
        QCOMPARE(request.header("Authorization"), "Bearer " + guardedKey);
        const QString works = QStringLiteral("Success. Works");
        const QJsonObject frame = readUntil(mainFrame, [&](const QJsonObject& frame) {
            return hasShowing(frame, QStringLiteral("label"), works);
        });
        QVERIFY2(hasShowing(frame, QStringLiteral("label"), works), "no Works after the test");
    }

    void draggingARowReordersTheStore() {
        const QJsonObject frame = mainFrame();
        const QJsonObject guarded = sidebarRow(frame, QStringLiteral("Guarded"));
        const QJsonObject loopback = sidebarRow(frame, QStringLiteral("Loopback"));
        QVERIFY(!guarded.isEmpty() && !loopback.isEmpty());
        // Dropped on the upper part of the first row: in front of it.
        const QJsonArray target = loopback.value(QStringLiteral("extents")).toArray();
        const QPoint drop(target.at(0).toInt() + target.at(2).toInt() / 2,
                          target.at(1).toInt() + target.at(3).toInt() / 4);
        QVERIFY(dragMouse(accessibleCentre(guarded), drop));

        const QStringList reordered{"Guarded", "Loopback", "New Preset"};
        COMPARE_SOON(names(storedPresets()), reordered);
        COMPARE_SOON(sidebarPresetNames(mainFrame()), reordered);
    }

    void exportedPresetsComeBackOnImport() {
        const QString path = m_files.filePath(QStringLiteral("exported presets.json"));
        const QList<Preset> exported = storedPresets();
        QCOMPARE(exported.size(), 3);

        QVERIFY(activateMainWindow());
        QVERIFY(key(QStringLiteral("ctrl+e")));
        QVERIFY2(answerFileDialog(QStringLiteral("Export presets as a shareable pack."), path),
                 "no export dialog");
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path), patienceMs);
        QTRY_VERIFY_WITH_TIMEOUT(!findWindow(QStringLiteral("Export presets as a shareable pack.")),
                                 patienceMs);

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QVERIFY2(!bytes.contains(guardedKey), "a key in the pack");
        const QJsonObject pack = QJsonDocument::fromJson(bytes).object();
        QCOMPARE(pack.value(QStringLiteral("kind")).toString(),
                 QStringLiteral("quillet.preset-pack"));
        QCOMPARE(pack.value(QStringLiteral("formatVersion")).toInt(), 1);
        QList<Preset> packed;
        for (const QJsonValue& item : pack.value(QStringLiteral("presets")).toArray())
            if (const std::optional<Preset> preset = Preset::fromJson(item))
                packed << *preset;
        QCOMPARE(identities(packed), identities(exported));
        QVERIFY(packed == exported);

        // Through the window: rename the first preset, delete the last.
        QVERIFY(selectPreset(exported.first().name));
        QVERIFY(retype(QStringLiteral("text"), QStringLiteral("Name"), QStringLiteral("Renamed")));
        COMPARE_SOON(storedPreset(exported.first().id).value_or(Preset()).name,
                     QStringLiteral("Renamed"));
        QVERIFY(selectPreset(exported.last().name));
        QVERIFY(clickControl(mainFrame(), QStringLiteral("push button"),
                             QStringLiteral("Delete Preset")));
        // The confirmation is a window of its own with its own "Delete Preset" button.
        const auto confirmation = [] {
            for (const QJsonObject& window : shownWindows())
                if (!isMainFrame(window))
                    if (const QJsonObject button =
                            findAccessible(window, showing(QStringLiteral("push button"),
                                                           QStringLiteral("Delete Preset")));
                        !button.isEmpty())
                        return button;
            return QJsonObject();
        };
        const QJsonObject confirm =
            readUntil(confirmation, [](const QJsonObject& button) { return !button.isEmpty(); });
        QVERIFY2(!confirm.isEmpty(), "no delete confirmation");
        QVERIFY(clickAt(accessibleCentre(confirm)));
        COMPARE_SOON(names(storedPresets()), (QStringList{"Renamed", exported[1].name}));
        COMPARE_SOON(selectedRow(mainFrame()), exported[1].name);

        QVERIFY(activateMainWindow());
        QVERIFY(key(QStringLiteral("ctrl+o")));
        QVERIFY2(answerFileDialog(QStringLiteral("Import a Quillet preset pack."), path),
                 "no import dialog");
        // The pack again: the renamed preset restored in place, the deleted one back at the end,
        // and the first imported preset shown.
        COMPARE_SOON(identities(storedPresets()), identities(exported));
        QVERIFY(storedPresets() == exported);
        COMPARE_SOON(windowState(),
                     (WindowState{names(exported), exported.first().name, exported.first().name}));
    }

    void closingKeepsTheProgramAndReopeningRestoresTheFrame() {
        QVERIFY(xdotool({QStringLiteral("windowsize"), QStringLiteral("--sync"), m_window,
                         QStringLiteral("960"), QStringLiteral("700")}));
        QVERIFY(xdotool({QStringLiteral("windowmove"), QStringLiteral("--sync"), m_window,
                         QStringLiteral("120"), QStringLiteral("60")}));
        const QRect frame =
            readUntil([&] { return windowGeometry(m_window); },
                      [](const QRect& frame) { return frame.size() == QSize(960, 700); });
        QCOMPARE(frame.size(), QSize(960, 700));

        QVERIFY(activateMainWindow());
        QVERIFY(key(QStringLiteral("ctrl+w")));
        QTRY_VERIFY_WITH_TIMEOUT(!findMainWindow(), patienceMs);
        QVERIFY(m_app.state() == QProcess::Running);
        QCOMPARE(trayIconCount(QStringLiteral("quillet")), 1);
        QVERIFY(QSettings(QStringLiteral("Quillet"), QStringLiteral("Quillet"))
                    .contains(QStringLiteral("Quillet Main")));

        // A second launch hands over to the running program, which opens the window again.
        QProcess second;
        QVERIFY(startAccessibleProgram(second, QStringLiteral(QUILLET_BINARY)));
        QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, patienceMs);
        QCOMPARE(second.exitCode(), 0);
        QVERIFY2(waitForMainWindow(), "a second launch opened no main window");
        COMPARE_SOON(windowGeometry(m_window), frame);
        QVERIFY(m_app.state() == QProcess::Running);
    }

    void theWindowIsDrawn() {
        // The editor is up before the picture is taken.
        QVERIFY(!readUntil([] { return editorName(mainFrame()); },
                           [](const QString& shown) { return !shown.isEmpty(); })
                     .isEmpty());
        const QRect frame = windowGeometry(m_window);
        const QImage shot = screenshot().copy(frame);
        QCOMPARE(shot.size(), frame.size());
        const int colours = distinctColours(shot);
        QVERIFY2(colours > 16, qPrintable(QStringLiteral("%1 colours only").arg(colours)));
    }

    void quittingRightAfterAnEditKeepsTheEdit() {
        const QString selected = selectedRow(mainFrame());
        std::optional<Preset> edited;
        for (const Preset& preset : storedPresets())
            if (preset.name == selected)
                edited = preset;
        QVERIFY2(edited, qPrintable(selected));

        QVERIFY(clickControl(mainFrame(), QStringLiteral("text"), QStringLiteral("Name")));
        QVERIFY(key(QStringLiteral("ctrl+a")));
        // The name and Ctrl+Q from one xdotool, 5 ms apart: Ctrl+Q is queued long before the
        // save's 0.35 s pause is over.
        QStringList keys{QStringLiteral("key"), QStringLiteral("--clearmodifiers"),
                         QStringLiteral("--delay"), QStringLiteral("5")};
        const QString newName = QStringLiteral("Saved at Quit");
        for (const QChar c : newName)
            keys << (c == QLatin1Char(' ') ? QStringLiteral("space") : QString(c));
        keys << QStringLiteral("ctrl+q");
        QVERIFY(xdotool(keys));
        QTRY_VERIFY_WITH_TIMEOUT(m_app.state() == QProcess::NotRunning, patienceMs);
        QCOMPARE(m_app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_app.exitCode(), 0);

        Preset expected = *edited;
        expected.name = newName;
        const std::optional<Preset> stored = storedPreset(edited->id);
        QVERIFY(stored);
        QCOMPARE(*stored, expected);
    }
};

QTEST_MAIN(TestMainWindowEndToEnd)
#include "tst_main_window_end_to_end.moc"
