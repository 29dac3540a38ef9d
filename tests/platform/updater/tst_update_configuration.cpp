#include "platform/updater/update_configuration.h"

#include <QTest>

using quillet::UpdateConfiguration;

namespace {

// 32 bytes 0x01..0x20, in standard base64.
const QString Key32 = QStringLiteral("AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA=");
const QString Feed = QStringLiteral("https://updates.quillet.app/feed.json");

} // namespace

class TestUpdateConfiguration : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void configuredOnlyForARealHttpsFeedAndA32ByteKey_data() {
        QTest::addColumn<QString>("feed");
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("configured");

        QTest::newRow("development build") << QString() << QString() << false;
        QTest::newRow("feed only") << Feed << QString() << false;
        QTest::newRow("key only") << QString() << Key32 << false;
        QTest::newRow("plain") << Feed << Key32 << true;
        QTest::newRow("surrounding white space") << "  " + Feed + "\n"
                                                 << "\t" + Key32 + "\r\n"
                                                 << true;
        QTest::newRow("upper-case scheme")
            << "HTTPS://updates.quillet.app/feed.json" << Key32 << true;
        QTest::newRow("port and query")
            << "https://updates.quillet.app:8443/feed?channel=stable" << Key32 << true;
        QTest::newRow("unencrypted") << "http://updates.quillet.app/feed.json" << Key32 << false;
        QTest::newRow("other scheme") << "ftp://updates.quillet.app/feed.json" << Key32 << false;
        QTest::newRow("no scheme") << "updates.quillet.app/feed.json" << Key32 << false;
        QTest::newRow("not a URL") << "https://updates quillet/feed" << Key32 << false;
        QTest::newRow("user") << "https://me@updates.quillet.app/feed.json" << Key32 << false;
        QTest::newRow("user and password")
            << "https://me:secret@updates.quillet.app/feed.json" << Key32 << false;
        QTest::newRow("empty user") << "https://@updates.quillet.app/feed.json" << Key32 << false;
        QTest::newRow("fragment") << "https://updates.quillet.app/feed.json#top" << Key32 << false;
        QTest::newRow("empty fragment")
            << "https://updates.quillet.app/feed.json#" << Key32 << false;
        QTest::newRow("no host") << "https:///feed.json" << Key32 << false;
        QTest::newRow("example domain") << "https://example.com/feed.json" << Key32 << false;
        QTest::newRow("example domain, any case")
            << "https://Example.COM/feed.json" << Key32 << false;
        QTest::newRow("example subdomain")
            << "https://updates.example.com/feed.json" << Key32 << false;
        QTest::newRow("ends in the same letters")
            << "https://notexample.com/feed.json" << Key32 << true;
        QTest::newRow("loopback name") << "https://localhost/feed.json" << Key32 << false;
        QTest::newRow("IPv4 loopback") << "https://127.0.0.1/feed.json" << Key32 << false;
        QTest::newRow("IPv6 loopback") << "https://[::1]/feed.json" << Key32 << false;
        QTest::newRow("root path") << "https://updates.quillet.app/" << Key32 << false;
        QTest::newRow("no path") << "https://updates.quillet.app" << Key32 << false;
        QTest::newRow("short path") << "https://updates.quillet.app/a" << Key32 << true;
        QTest::newRow("31-byte key")
            << Feed << QString::fromLatin1(QByteArray(31, '\x01').toBase64()) << false;
        QTest::newRow("33-byte key")
            << Feed << QString::fromLatin1(QByteArray(33, '\x01').toBase64()) << false;
        QTest::newRow("key without padding") << Feed << Key32.chopped(1) << false;
        QTest::newRow("URL-safe alphabet")
            << Feed
            << QString::fromLatin1(QByteArray(32, '\xfb').toBase64(QByteArray::Base64UrlEncoding))
            << false;
        QTest::newRow("line break inside the key")
            << Feed << Key32.left(20) + "\n" + Key32.mid(20) << false;
        QTest::newRow("padding inside the key") << Feed << "AQID=AUG" + Key32.mid(8) << false;
        QTest::newRow("not base64")
            << Feed << QStringLiteral("not a key at all, surely not!") << false;
    }
    void configuredOnlyForARealHttpsFeedAndA32ByteKey() {
        QFETCH(QString, feed);
        QFETCH(QString, key);
        QFETCH(bool, configured);
        const auto configuration = UpdateConfiguration::parse(feed, key);
        QCOMPARE(configuration.has_value(), configured);
        if (configured) {
            QCOMPARE(configuration->feedUrl, QUrl(feed.trimmed()));
            QCOMPARE(configuration->publicKey.size(), 32);
        }
    }
};

QTEST_GUILESS_MAIN(TestUpdateConfiguration)
#include "tst_update_configuration.moc"
