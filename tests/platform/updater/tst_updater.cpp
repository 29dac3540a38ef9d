#include "platform/updater/message_box_update_user_driver.h"
#include "platform/updater/update_feed_fetcher.h"
#include "platform/updater/updater.h"
#include "platform/user_defaults.h"
#include "support/test_http_server.h"
#include "update_test_signing.h"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>

using namespace quillet;
using namespace std::chrono_literals;
using quillet::test::ScriptedResponse;
using quillet::test::TestHttpServer;

namespace {

struct Shown {
    enum Kind { Available, UpToDate, Failed } kind;
    UpdateRelease release;
};

class RecordingUserDriver : public UpdateUserDriver {
public:
    explicit RecordingUserDriver(QList<Shown>& shown)
        : m_shown(shown) {}
    void showUpdateAvailable(const UpdateRelease& release, const QVersionNumber&) override {
        m_shown.append(Shown{Shown::Available, release});
    }
    void showUpToDate(const QVersionNumber&) override {
        m_shown.append(Shown{Shown::UpToDate, {}});
    }
    void showCheckFailed() override { m_shown.append(Shown{Shown::Failed, {}}); }

private:
    QList<Shown>& m_shown;
};

// Catches what would have gone to the browser.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    void open(const QUrl& url) { opened.append(url); }
};

const QString Page = QStringLiteral("https://quillet.app/download");

} // namespace

class TestUpdater : public QObject {
    Q_OBJECT

    TestSigningKey m_key;
    TestHttpServer* m_server = nullptr;
    QList<Shown> m_shown;

    UpdateConfiguration configuration(const QString& path = QStringLiteral("/feed.json")) const {
        return {m_server->url(path), m_key.publicKey()};
    }
    std::unique_ptr<Updater> makeUpdater(UpdateSchedule schedule = {}) {
        return std::make_unique<Updater>(configuration(),
                                         std::make_unique<RecordingUserDriver>(m_shown), schedule);
    }
    QByteArray signedFeed(const QString& version) const {
        return m_key.feed(TestSigningKey::release(version, Page));
    }
    UpdateCheckResult fetch(const UpdateConfiguration& configuration) {
        UpdateFeedFetcher fetcher;
        std::optional<UpdateCheckResult> result;
        connect(&fetcher, &UpdateFeedFetcher::finished, this,
                [&](const UpdateCheckResult& r) { result = r; });
        fetcher.fetch(configuration);
        if (!QTest::qWaitFor([&] { return result.has_value(); }, 10000))
            return UpdateCheckFailure::Malformed;
        return *result;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_key.isValid()); }

    void init() {
        m_server = new TestHttpServer(this);
        QVERIFY(m_server->isListening());
        m_shown.clear();
        UserDefaults::standard().remove(QString::fromLatin1(Updater::AutomaticChecksKey));
        UserDefaults::standard().remove(QString::fromLatin1(Updater::LastCheckKey));
    }
    void cleanup() { delete m_server; }

    void signedFeedOverLoopbackIsAcceptedAndATamperedOneRefused() {
        auto updater = makeUpdater();
        updater->start();

        m_server->enqueue(ScriptedResponse::json(200, signedFeed("999.0")));
        updater->checkForUpdates();
        QVERIFY(!updater->canCheckForUpdates());
        QTRY_COMPARE(m_shown.size(), 1);
        QCOMPARE(m_shown[0].kind, Shown::Available);
        QCOMPARE(m_shown[0].release, (UpdateRelease{QVersionNumber(999, 0), QUrl(Page)}));
        QVERIFY(updater->canCheckForUpdates());
        // What went out: a plain GET of the feed, nothing remembered from before.
        const auto& request = m_server->requests().at(0);
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.target, QByteArray("/feed.json"));
        QVERIFY(!request.hasHeader("Cookie"));

        QByteArray release = TestSigningKey::release("999.0", Page);
        const QByteArray signature = m_key.sign(release);
        release.replace("quillet.app", "quil1et.app");
        m_server->enqueue(
            ScriptedResponse::json(200, TestSigningKey::document(release, signature)));
        QTest::ignoreMessage(QtWarningMsg, "update feed ignored reason=bad-signature");
        updater->checkForUpdates();
        QTRY_COMPARE(m_shown.size(), 2);
        QCOMPARE(m_shown[1].kind, Shown::Failed);
    }

    void userCheckSaysWhenNothingIsNewer_data() {
        QTest::addColumn<QString>("feedVersion");
        QTest::newRow("same") << Updater::currentVersion().toString();
        QTest::newRow("same with trailing zero") << Updater::currentVersion().toString() + ".0";
        QTest::newRow("older") << QStringLiteral("0.0.1");
    }
    void userCheckSaysWhenNothingIsNewer() {
        QFETCH(QString, feedVersion);
        auto updater = makeUpdater();
        updater->start();
        m_server->enqueue(ScriptedResponse::json(200, signedFeed(feedVersion)));
        updater->checkForUpdates();
        QTRY_COMPARE(m_shown.size(), 1);
        QCOMPARE(m_shown[0].kind, Shown::UpToDate);
    }

    void fetchRefusesWhatIsNotAFeedFromItsOrigin_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<UpdateCheckResult>("expected");
        QTest::newRow("same-origin redirect is followed")
            << "/moved" << UpdateCheckResult(UpdateRelease{QVersionNumber(2), QUrl(Page)});
        QTest::newRow("redirect to another host")
            << "/elsewhere" << UpdateCheckResult(UpdateCheckFailure::Network);
        QTest::newRow("not found") << "/missing" << UpdateCheckResult(UpdateCheckFailure::Network);
        QTest::newRow("oversized") << "/huge" << UpdateCheckResult(UpdateCheckFailure::TooLarge);
    }
    void fetchRefusesWhatIsNotAFeedFromItsOrigin() {
        QFETCH(QString, path);
        QFETCH(UpdateCheckResult, expected);
        const QByteArray feed = signedFeed("2");
        m_server->setHandler([&](const test::RecordedRequest& request) {
            if (request.target == "/moved")
                return ScriptedResponse::redirect(302, "/feed.json");
            if (request.target == "/elsewhere")
                return ScriptedResponse::redirect(
                    302, m_server->url("/feed.json", "localhost").toEncoded());
            if (request.target == "/huge")
                return ScriptedResponse::json(200, QByteArray(200 * 1024, ' ') + feed);
            if (request.target == "/feed.json")
                return ScriptedResponse::json(200, feed);
            return ScriptedResponse::json(404, "{}");
        });
        QCOMPARE(fetch(configuration(path)), expected);
        if (path == "/elsewhere") {
            // Refused by the redirect rule, not by the other name being unreachable.
            QCOMPARE(m_server->requestCount(), 1);
            QCOMPARE(fetch({m_server->url("/feed.json", "localhost"), m_key.publicKey()}),
                     UpdateCheckResult(UpdateRelease{QVersionNumber(2), QUrl(Page)}));
        }
    }

    void plainHttpIsRefusedAwayFromThisMachine() {
        QVERIFY(!UpdateFeedFetcher::isAllowedAddress(QUrl("http://quillet.app/feed.json")));
        QVERIFY(UpdateFeedFetcher::isAllowedAddress(QUrl("https://quillet.app/feed.json")));
        QVERIFY(UpdateFeedFetcher::isAllowedAddress(QUrl("http://[::1]:8080/feed.json")));
        QVERIFY(!UpdateFeedFetcher::isAllowedAddress(QUrl("file:///etc/passwd")));
        QCOMPARE(fetch({QUrl("http://quillet.app/feed.json"), m_key.publicKey()}),
                 UpdateCheckResult(UpdateCheckFailure::RefusedAddress));
    }

    void nothingHappensBeforeStartOrWhileACheckRuns() {
        auto updater = makeUpdater();
        QVERIFY(!updater->canCheckForUpdates());
        updater->checkForUpdates();
        QTest::qWait(50);
        QCOMPARE(m_server->requestCount(), 0);

        updater->start();
        m_server->enqueue(ScriptedResponse::json(200, signedFeed("999")));
        updater->checkForUpdates();
        updater->checkForUpdates();
        QTRY_COMPARE(m_shown.size(), 1);
        QTest::qWait(50);
        QCOMPARE(m_server->requestCount(), 1);
    }

    void automaticChecksAreOffUntilTurnedOnAndPersist() {
        {
            auto updater = makeUpdater({1h, 0ms});
            updater->start();
            QVERIFY(!updater->automaticallyChecksForUpdates());
            QTest::qWait(100);
            QCOMPARE(m_server->requestCount(), 0);

            // Turning it on with no check ever made checks soon; a scheduled check that finds
            // something newer tells the user.
            QSignalSpy changes(updater.get(), &Updater::automaticallyChecksForUpdatesChanged);
            m_server->enqueue(ScriptedResponse::json(200, signedFeed("999")));
            updater->setAutomaticallyChecksForUpdates(true);
            updater->setAutomaticallyChecksForUpdates(true);
            QCOMPARE(changes.count(), 1);
            QTRY_COMPARE(m_shown.size(), 1);
            QCOMPARE(m_shown[0].kind, Shown::Available);
        }
        // A relaunch keeps the setting and, the last check being recent, waits for the interval.
        auto relaunched = makeUpdater({1h, 0ms});
        relaunched->start();
        QVERIFY(relaunched->automaticallyChecksForUpdates());
        QTest::qWait(100);
        QCOMPARE(m_server->requestCount(), 1);
    }

    void scheduledChecksStayQuietUnlessSomethingIsNewer() {
        UserDefaults::standard().setValue(QString::fromLatin1(Updater::AutomaticChecksKey), true);
        // The interval since the last check has long passed.
        UserDefaults::standard().setValue(QString::fromLatin1(Updater::LastCheckKey),
                                          QDateTime::currentDateTimeUtc().addDays(-3));
        const QByteArray olderFeed = signedFeed("0.0.1");
        m_server->setHandler([&](const test::RecordedRequest&) {
            return m_server->requestCount() == 1 ? ScriptedResponse::json(200, olderFeed)
                                                 : ScriptedResponse::json(500, "{}");
        });
        auto updater = makeUpdater({200ms, 0ms});
        updater->start();
        // One check finds nothing newer, the next one fails: neither says a word.
        QTRY_VERIFY(m_server->requestCount() >= 2);
        updater->setAutomaticallyChecksForUpdates(false);
        QTRY_VERIFY(updater->canCheckForUpdates());
        QVERIFY(m_shown.isEmpty());

        const int checksMade = m_server->requestCount();
        QTest::qWait(500);
        QCOMPARE(m_server->requestCount(), checksMade);
    }

    void messageBoxOffersTheDownloadPage() {
        UrlCatcher catcher;
        QDesktopServices::setUrlHandler("https", &catcher, "open");
        MessageBoxUpdateUserDriver driver;
        driver.showUpdateAvailable({QVersionNumber(2, 1), QUrl(Page)}, QVersionNumber(2, 0));
        QMessageBox* box = driver.currentMessage();
        QVERIFY(box && box->isVisible());
        QVERIFY(box->informativeText().contains("2.1"));
        QAbstractButton* open = nullptr;
        for (QAbstractButton* button : box->buttons()) {
            if (button->text() == "Open Download Page")
                open = button;
        }
        QVERIFY(open);
        open->click();
        QCOMPARE(catcher.opened, QList<QUrl>{QUrl(Page)});
        QTRY_VERIFY(!driver.currentMessage());

        // Only one box at a time: a newer answer replaces an unanswered one.
        driver.showCheckFailed();
        QPointer<QMessageBox> failed = driver.currentMessage();
        driver.showUpToDate(QVersionNumber(2, 1));
        QTRY_VERIFY(!failed);
        QCOMPARE(driver.currentMessage()->text(), QString("You’re up to date."));
        QDesktopServices::unsetUrlHandler("https");
    }
};

QTEST_MAIN(TestUpdater)
#include "tst_updater.moc"
