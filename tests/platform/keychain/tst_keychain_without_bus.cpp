/*
 * Starts keychain operations with no session bus address set, one per data row, and checks that
 * the answer comes from the event loop as notAvailable and without data. The paths under the
 * session's home and XDG folders are listed before the call and again after the answer. The two
 * lists must be equal, so a key saved to a new file instead would show up as an extra path.
 */
#include "platform/keychain/secret_service_keychain.h"

#include <QDirIterator>
#include <QTest>

using namespace quillet;

namespace {

// Every file and folder under the session's private HOME and XDG folders.
QStringList filesOfTheSession() {
    QStringList files;
    for (const char* variable : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                                 "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
        // Without Hidden the walk would skip dot folders such as .local, where a fallback file
        // could well land.
        QDirIterator it(qEnvironmentVariable(variable),
                        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next();
    }
    // QDirIterator promises no order, so both lists are sorted before they are compared. A folder
    // nested in another of these is listed twice, in both lists alike.
    files.sort();
    return files;
}

} // namespace

// Without a session bus there is no Secret Service: every call must fail with a status of
// its own, and no key may end up anywhere else instead.
class TestKeychainWithoutBus : public QObject {
    Q_OBJECT

    SecretServiceKeychain m_keychain;

private Q_SLOTS:
    void initTestCase() {
        QCOMPARE(qEnvironmentVariable("QUILLET_TEST_SESSION"), QStringLiteral("plain"));
        // An address left in the environment would lead the calls to a real bus, perhaps with a
        // keyring behind it.
        QVERIFY(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"));
    }

    void everyOperationFailsAndWritesNothing_data() {
        QTest::addColumn<QString>("operation");
        QTest::newRow("update") << "update";
        QTest::newRow("add") << "add";
        QTest::newRow("copyMatching") << "copyMatching";
        QTest::newRow("remove") << "remove";
    }
    void everyOperationFailsAndWritesNothing() {
        QFETCH(QString, operation);
        const QStringList before = filesOfTheSession();
        const KeychainQuery query{"com.quillet.app", "openai", false, false};
        const KeychainAttributes update{KeychainAccessibility::whenUnlockedThisDeviceOnly, false,
                                        QByteArray("sk-never-stored")};

        std::optional<qint32> status;
        // Stays empty unless copyMatching hands over bytes; the other operations have no data to
        // give.
        std::optional<QByteArray> data;
        auto done = [&status](qint32 answer) { status = answer; };
        if (operation == "update")
            m_keychain.update(query, update, nullptr, done);
        else if (operation == "add")
            m_keychain.add(KeychainItem::fromQuery(query, update), nullptr, done);
        else if (operation == "remove")
            m_keychain.remove(query, nullptr, done);
        else
            m_keychain.copyMatching(query, nullptr, [&](qint32 answer, auto bytes) {
                status = answer;
                data = bytes;
            });

        QVERIFY(!status); // never before the call returns
        QTRY_VERIFY(status);
        QCOMPARE(*status, KeychainStatus::notAvailable);
        QVERIFY(!data);
        QCOMPARE(filesOfTheSession(), before);
    }
};

QTEST_GUILESS_MAIN(TestKeychainWithoutBus)
#include "tst_keychain_without_bus.moc"
