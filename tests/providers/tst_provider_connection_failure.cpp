#include "core/rewrite_types.h"
#include "providers/provider_connection_failure.h"

#include <QTest>

using namespace quillet;

// Words of the other platform's desktop, which have no place in this program's sentences.
const QStringList otherPlatformWords{
    "Keychain", "\u2318",     "Command",    "Option", "System Settings", "Finder", "Dock",
    "menu bar", "Login Item", "pasteboard", "Mac",    "Apple",           "Cmd",    "\u2325"};

class TestProviderConnectionFailure : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void theSentencesSpeakOfThisDesktop_data() {
        QTest::addColumn<QString>("message");
        const QList<std::pair<const char*, ProviderConnectionFailure>> failures{
            {"status", ProviderConnectionFailure::status(500)},
            {"invalid endpoint", ProviderConnectionFailure::invalidEndpoint()},
            {"missing credential", ProviderConnectionFailure::missingCredential()},
            {"key store", ProviderConnectionFailure::keychain()},
            {"unauthorized", ProviderConnectionFailure::unauthorized()},
            {"forbidden", ProviderConnectionFailure::forbidden()},
            {"not found", ProviderConnectionFailure::notFound()},
            {"timed out", ProviderConnectionFailure::timedOut()},
            {"network", ProviderConnectionFailure::network()},
            {"invalid response", ProviderConnectionFailure::invalidResponse()},
            {"empty models", ProviderConnectionFailure::emptyModels()},
            {"response too large", ProviderConnectionFailure::responseTooLarge()}};
        for (const auto& [name, failure] : failures)
            QTest::addRow("connection: %s", name) << failure.message();
        // The rewrite's own sentences for a preset that cannot run.
        QTest::addRow("rewrite: missing key") << UnavailableReason::missingAPIKey().message();
        QTest::addRow("rewrite: key store") << UnavailableReason::keychainError().message();
        QTest::addRow("rewrite: rejected key") << UnavailableReason::rejectedAPIKey().message();
    }
    void theSentencesSpeakOfThisDesktop() {
        QFETCH(QString, message);
        QVERIFY(!message.isEmpty());
        for (const QString& word : otherPlatformWords)
            QVERIFY2(!message.contains(word), qPrintable(message));
    }

    // The key store's failure reaches the user from the preset editor and from a rewrite: one
    // sentence, with the full stop that the editor's sentences end in and the rewrite's leave
    // out.
    void theKeyStoreFailureIsWordedOnce() {
        QCOMPARE(ProviderConnectionFailure::keychain().message(),
                 UnavailableReason::keychainError().message() + ".");
        QCOMPARE(UnavailableReason::keychainError().message(),
                 QStringLiteral("Couldn\u2019t access the API key in the keyring"));
    }
};

QTEST_MAIN(TestProviderConnectionFailure)
#include "tst_provider_connection_failure.moc"
