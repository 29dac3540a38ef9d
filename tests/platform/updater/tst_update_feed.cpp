#include "platform/updater/update_feed.h"
#include "update_test_signing.h"

#include <QTest>

using namespace quillet;

Q_DECLARE_METATYPE(quillet::UpdateCheckResult)

class TestUpdateFeed : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void onlyAVerifiedCompleteReleaseIsRead_data() {
        static TestSigningKey key;
        static TestSigningKey otherKey;
        QVERIFY(key.isValid() && otherKey.isValid());
        const QByteArray release = TestSigningKey::release("1.4.2", "https://quillet.app/download");
        QByteArray tampered = release;
        tampered.replace("1.4.2", "9.4.2");
        QByteArray flippedSignature = key.sign(release);
        flippedSignature[10] = char(flippedSignature[10] ^ 0x01);

        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<UpdateCheckResult>("expected");
        QTest::addColumn<QByteArray>("publicKey");
        const QByteArray pk = key.publicKey();

        QTest::newRow("signed") << key.feed(release)
                                << UpdateCheckResult(
                                       UpdateRelease{QVersionNumber(1, 4, 2),
                                                     QUrl("https://quillet.app/download")})
                                << pk;
        QTest::newRow("release changed after signing")
            << TestSigningKey::document(tampered, key.sign(release))
            << UpdateCheckResult(UpdateCheckFailure::BadSignature) << pk;
        QTest::newRow("signature altered")
            << TestSigningKey::document(release, flippedSignature)
            << UpdateCheckResult(UpdateCheckFailure::BadSignature) << pk;
        QTest::newRow("signed by another key")
            << otherKey.feed(release) << UpdateCheckResult(UpdateCheckFailure::BadSignature) << pk;
        QTest::newRow("short signature")
            << TestSigningKey::document(release, key.sign(release).left(63))
            << UpdateCheckResult(UpdateCheckFailure::BadSignature) << pk;
        QTest::newRow("wrong-sized key")
            << key.feed(release) << UpdateCheckResult(UpdateCheckFailure::BadSignature)
            << pk.left(31);
        QTest::newRow("not JSON") << QByteArray("<html>moved</html>")
                                  << UpdateCheckResult(UpdateCheckFailure::Malformed) << pk;
        QTest::newRow("no signature") << QByteArray("{\"release\":\"" + release.toBase64() + "\"}")
                                      << UpdateCheckResult(UpdateCheckFailure::Malformed) << pk;
        QTest::newRow("release not base64")
            << QByteArray("{\"release\":\"*not*\",\"signature\":\"" + key.sign("*not*").toBase64() +
                          "\"}")
            << UpdateCheckResult(UpdateCheckFailure::Malformed) << pk;
        QTest::newRow("signed, version with a suffix")
            << key.feed(TestSigningKey::release("1.5.0-beta", "https://quillet.app/download"))
            << UpdateCheckResult(UpdateCheckFailure::Malformed) << pk;
        QTest::newRow("signed, page over plain http")
            << key.feed(TestSigningKey::release("1.5.0", "http://quillet.app/download"))
            << UpdateCheckResult(UpdateCheckFailure::Malformed) << pk;
        QTest::newRow("signed, no page") << key.feed(TestSigningKey::release("1.5.0", QString()))
                                         << UpdateCheckResult(UpdateCheckFailure::Malformed) << pk;
        QTest::newRow("signed, not an object")
            << key.feed("[1,2]") << UpdateCheckResult(UpdateCheckFailure::Malformed) << pk;
    }
    void onlyAVerifiedCompleteReleaseIsRead() {
        QFETCH(QByteArray, document);
        QFETCH(UpdateCheckResult, expected);
        QFETCH(QByteArray, publicKey);
        QCOMPARE(UpdateFeed::read(document, publicKey), expected);
    }
};

QTEST_GUILESS_MAIN(TestUpdateFeed)
#include "tst_update_feed.moc"
