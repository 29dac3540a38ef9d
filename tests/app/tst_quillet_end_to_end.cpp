// The real program, as a new user meets it: started in a fresh account on an X desktop with a
// window manager, a tray host, a session bus with a keyring and the accessibility bus; driven
// with xdotool, read with xclip, AT-SPI and a screenshot. Its one preset talks to a server on
// 127.0.0.1 that this test runs.

#include "platform/user_defaults.h"
#include "presets/preset_store.h"
#include "support/desktop_tools.h"
#include "support/sse_answer.h"
#include "support/test_http_server.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScreen>
#include <QSettings>
#include <QTest>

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
        PresetStore store(UserDefaults::standard());
        Preset preset = Preset::defaultPresets(false).first();
        preset.name = QStringLiteral("Loopback");
        preset.providerID = QStringLiteral("custom");
        preset.customBaseURL = m_server.url(QStringLiteral("/v1")).toString();
        preset.model = QStringLiteral("loopback-model");
        store.add(preset);
        store.selectPreset(preset.id);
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
        // Return goes up first: the chord acts on its release.
        QVERIFY(xdotool({QStringLiteral("keydown"), QStringLiteral("ctrl+alt+Return")}));
        QVERIFY(xdotool({QStringLiteral("keyup"), QStringLiteral("Return")}));
        QVERIFY(xdotool({QStringLiteral("keyup"), QStringLiteral("ctrl+alt")}));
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
        QVERIFY(xdotool({QStringLiteral("keydown"), QStringLiteral("ctrl+alt+Return")}));
        QVERIFY(xdotool({QStringLiteral("keyup"), QStringLiteral("Return")}));
        QVERIFY(xdotool({QStringLiteral("keyup"), QStringLiteral("ctrl+alt")}));
        QTRY_VERIFY_WITH_TIMEOUT(!findWindow(QStringLiteral("Quillet")), 10000);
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
