#include "platform/keychain/secret_service_keychain.h"
#include "support/keychain_items.h"
#include "support/private_session_bus.h"

#include <QElapsedTimer>
#include <QTest>

using namespace quillet;
using namespace quillet::test;

namespace {

using keychainitems::legacyQuery;
using keychainitems::service;
using keychainitems::withData;

} // namespace

// The session bus goes away under the keychain, as it does when a desktop session ends or its
// bus daemon dies: GLib's shared connection would end this very process then. The process must
// live on, calls must fail with their own status (at once, not after a time-out) while there is
// no bus, and work again once a bus is back.
class TestKeychainBusLoss : public QObject {
    Q_OBJECT

    PrivateSessionBus m_bus{qEnvironmentVariable("XDG_RUNTIME_DIR") +
                            QStringLiteral("/keychain-bus")};
    std::unique_ptr<SecretServiceKeychain> m_keychain;

    // Runs one operation and returns its status, or 1 when none came in time.
    qint32 run(const QString& operation, const QString& account, const QByteArray& data = {},
               QByteArray* found = nullptr) {
        std::optional<qint32> status;
        auto done = [&status](qint32 answer) { status = answer; };
        if (operation == "add")
            m_keychain->add(KeychainItem::fromQuery(legacyQuery(account), withData(data)), nullptr,
                            done);
        else if (operation == "update")
            m_keychain->update(legacyQuery(account), withData(data), nullptr, done);
        else if (operation == "remove")
            m_keychain->remove(legacyQuery(account), nullptr, done);
        else
            m_keychain->copyMatching(legacyQuery(account), nullptr, [&](qint32 answer, auto bytes) {
                status = answer;
                if (found && bytes)
                    *found = *bytes;
            });
        if (!QTest::qWaitFor([&status] { return status.has_value(); }, 10000))
            return 1;
        return *status;
    }

private Q_SLOTS:
    void initTestCase() {
        QCOMPARE(qEnvironmentVariable("QUILLET_TEST_SESSION"), QStringLiteral("plain"));
        QVERIFY(m_bus.start());
        // Before the keychain first reaches for the bus.
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus.address().toUtf8());
        m_keychain = std::make_unique<SecretServiceKeychain>();
    }

    void cleanupTestCase() {
        m_keychain.reset();
        m_bus.stop();
    }

    void keysGoToTheKeyringOnTheBus() {
        QCOMPARE(run("add", "openai", "sk-before"), KeychainStatus::success);
        QCOMPARE(m_bus.lookUp(service, "openai"), QByteArray("sk-before"));
    }

    void withoutTheBusEveryCallFailsAtOnce_data() {
        QTest::addColumn<QString>("operation");
        QTest::newRow("copyMatching") << "copyMatching";
        QTest::newRow("update") << "update";
        QTest::newRow("add") << "add";
        QTest::newRow("remove") << "remove";
    }
    void withoutTheBusEveryCallFailsAtOnce() {
        QFETCH(QString, operation);
        if (m_bus.isRunning())
            m_bus.stop(); // this process gets SIGTERM here if GLib still may end it
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(run(operation, "openai", "sk-while-gone"), KeychainStatus::notAvailable);
        // Far below D-Bus's 25 s call time-out: nothing waits for an answer that cannot come.
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    }

    void aBusThatIsBackServesTheNextCall() {
        QVERIFY(m_bus.start());
        QByteArray found;
        QCOMPARE(run("copyMatching", "openai", {}, &found), KeychainStatus::success);
        QCOMPARE(found, QByteArray("sk-before"));
        QCOMPARE(run("update", "openai", "sk-after"), KeychainStatus::success);
        QCOMPARE(m_bus.lookUp(service, "openai"), QByteArray("sk-after"));
    }

    void theBusGoingAgainIsSurvivedAgain() {
        // The connection made after the loss is held the same way as the first.
        m_bus.stop();
        QCOMPARE(run("copyMatching", "openai"), KeychainStatus::notAvailable);
        QVERIFY(m_bus.start());
        QCOMPARE(run("remove", "openai"), KeychainStatus::success);
        QCOMPARE(m_bus.lookUp(service, "openai"), QByteArray());
    }
};

QTEST_GUILESS_MAIN(TestKeychainBusLoss)
#include "tst_keychain_bus_loss.moc"
