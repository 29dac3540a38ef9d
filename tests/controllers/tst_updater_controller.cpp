/*
 * Checks that the controller makes its updater only when it is needed and a configuration exists,
 * and then keeps that one. The fixture passes in two functions, one giving the current
 * configuration and one building a counted updater, while a local server counts requests and the
 * user driver counts what is shown.
 */
#include "controllers/updater_controller.h"
#include "platform/updater/updater.h"
#include "platform/user_defaults.h"
#include "support/test_http_server.h"

#include <QTest>

using namespace quillet;
using quillet::test::ScriptedResponse;
using quillet::test::TestHttpServer;

namespace {

// Adds all three outcomes to one counter, since the tests ask only how many results were shown,
// not which.
class CountingUserDriver : public UpdateUserDriver {
public:
    explicit CountingUserDriver(int& shown)
        : m_shown(shown) {}
    void showUpdateAvailable(const UpdateRelease&, const QVersionNumber&) override { ++m_shown; }
    void showUpToDate(const QVersionNumber&) override { ++m_shown; }
    void showCheckFailed() override { ++m_shown; }

private:
    // Refers to the fixture's counter, which must outlive the driver.
    int& m_shown;
};

// The controller over a configuration that the test switches on and off, counting updaters.
struct Fixture {
    TestHttpServer server;
    std::optional<UpdateConfiguration> configuration;
    int updatersMade = 0;
    int shown = 0;
    // Declared last because its functions use the members above: it is destroyed first, while they
    // still exist.
    UpdaterController controller{[this] { return configuration; },
                                 [this](const UpdateConfiguration& c) {
                                     ++updatersMade;
                                     return std::make_unique<Updater>(
                                         c, std::make_unique<CountingUserDriver>(shown));
                                 }};

    // Removes settings left by an earlier test. This runs after the controller is constructed,
    // which is early enough because construction makes no updater.
    Fixture() {
        UserDefaults::standard().remove(QString::fromLatin1(Updater::AutomaticChecksKey));
        UserDefaults::standard().remove(QString::fromLatin1(Updater::LastCheckKey));
    }
    void configure() {
        // The feed is on the fixture's own server, so every request to it can be counted.
        configuration = UpdateConfiguration{server.url("/feed"), QByteArray(32, 'k')};
    }
};

} // namespace

class TestUpdaterController : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void unconfiguredBuildNeverMakesAnUpdater() {
        Fixture f;
        QVERIFY(!f.controller.isConfigured());
        f.controller.startIfConfigured();
        f.controller.checkForUpdates();
        // Without a configuration the setting is ignored: it neither reads back as true nor is
        // written to the defaults.
        f.controller.setAutomaticallyChecksForUpdates(true);
        QVERIFY(!f.controller.automaticallyChecksForUpdates());
        QVERIFY(!f.controller.canCheckForUpdates());
        QCOMPARE(f.updatersMade, 0);
        QVERIFY(!f.controller.updater());
        QVERIFY(
            !UserDefaults::standard().contains(QString::fromLatin1(Updater::AutomaticChecksKey)));
        // Gives a check started by mistake time to reach the server before the requests are
        // counted.
        QTest::qWait(50);
        QCOMPARE(f.server.requestCount(), 0);
    }

    void manualCheckStartsTheOneUpdaterAndChecks() {
        Fixture f;
        f.configure();
        // Queued before the check so the answer is ready; the 404 ends the check with a single
        // message to the user.
        f.server.enqueue(ScriptedResponse::json(404, "{}"));
        f.controller.checkForUpdates();
        QCOMPARE(f.updatersMade, 1);
        // The first check is still running: the second does nothing.
        QVERIFY(!f.controller.canCheckForUpdates());
        f.controller.checkForUpdates();
        QCOMPARE(f.updatersMade, 1);
        QTRY_COMPARE(f.shown, 1);
        QVERIFY(f.controller.canCheckForUpdates());
        // Two calls made one request and one message, so the call during the running check was
        // dropped, not queued.
        QCOMPARE(f.server.requestCount(), 1);
    }

    void configurationIsReadAtEveryUse() {
        Fixture f;
        f.controller.startIfConfigured();
        QVERIFY(!f.controller.updater());

        f.configure();
        QVERIFY(f.controller.isConfigured());
        // The setter makes the updater by itself, so the later startIfConfigured() finds it and
        // the count stays at 1.
        f.controller.setAutomaticallyChecksForUpdates(true);
        QCOMPARE(f.updatersMade, 1);
        QVERIFY(f.controller.automaticallyChecksForUpdates());
        f.controller.startIfConfigured();
        QCOMPARE(f.updatersMade, 1);

        // A configuration that goes away disables the button even though the updater stays.
        f.configuration.reset();
        QVERIFY(!f.controller.canCheckForUpdates());
        f.controller.setAutomaticallyChecksForUpdates(false);
        // The change to false was ignored for lack of a configuration, while the getter still
        // reads true from the updater that was kept.
        QVERIFY(f.controller.automaticallyChecksForUpdates());
    }
};

QTEST_MAIN(TestUpdaterController)
#include "tst_updater_controller.moc"
