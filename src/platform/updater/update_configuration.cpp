/*
 * Turns the two build settings into a checked configuration, or into nothing when either is
 * unusable. fromBuild() passes the compiled-in strings to parse(), which tests the address first
 * and the key last and gives up at the first rule broken.
 */
#include "platform/updater/update_configuration.h"

#include <QSet>

#ifndef QUILLET_UPDATE_FEED_URL
#define QUILLET_UPDATE_FEED_URL ""
#endif
#ifndef QUILLET_UPDATE_PUBLIC_KEY
#define QUILLET_UPDATE_PUBLIC_KEY ""
#endif

namespace quillet {

namespace {

constexpr qsizetype Ed25519KeySize = 32;

// Hosts that only ever appear in templates and on the developer's own machine.
const QSet<QString>& placeholderHosts() {
    static const QSet<QString> hosts{QStringLiteral("example.com"), QStringLiteral("localhost"),
                                     QStringLiteral("127.0.0.1"), QStringLiteral("::1")};
    return hosts;
}

bool isPlaceholderHost(const QString& host) {
    return placeholderHosts().contains(host) || host.endsWith(QLatin1String(".example.com"));
}

// Standard base64 only: the 64-character alphabet, "=" padding to a multiple of four, and
// nothing else, not even a line break.
std::optional<QByteArray> decodeStrictBase64(const QString& text) {
    if (text.isEmpty() || text.size() % 4 != 0)
        return std::nullopt;
    // At most two "=" count as padding. In "A===" the loop still sees the second character, an
    // "=", and refuses the text.
    const qsizetype padding = text.endsWith(QLatin1String("==")) ? 2
                              : text.endsWith(QLatin1Char('='))  ? 1
                                                                 : 0;
    for (qsizetype i = 0; i < text.size() - padding; ++i) {
        const QChar c = text.at(i);
        const bool inAlphabet = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') ||
                                (c >= u'0' && c <= u'9') || c == u'+' || c == u'/';
        if (!inAlphabet)
            return std::nullopt;
    }
    // Without an abort option fromBase64() skips characters it does not know, so the strictness
    // comes from the loop above.
    return QByteArray::fromBase64(text.toLatin1(), QByteArray::Base64Encoding);
}

} // namespace

std::optional<UpdateConfiguration> UpdateConfiguration::fromBuild() {
    return parse(QStringLiteral(QUILLET_UPDATE_FEED_URL),
                 QStringLiteral(QUILLET_UPDATE_PUBLIC_KEY));
}

std::optional<UpdateConfiguration> UpdateConfiguration::parse(const QString& feedAddress,
                                                              const QString& publicKeyBase64) {
    const QString address = feedAddress.trimmed();
    const QString key = publicKeyBase64.trimmed();

    const QUrl url(address, QUrl::StrictMode);
    if (address.isEmpty() || !url.isValid())
        return std::nullopt;
    if (url.scheme().toLower() != QLatin1String("https"))
        return std::nullopt;
    // An "@" with nothing before it, or a "#" with nothing after it, still counts as present.
    if (!url.userInfo().isNull() || url.hasFragment())
        return std::nullopt;
    const QString host = url.host().toLower();
    if (host.isEmpty() || isPlaceholderHost(host))
        return std::nullopt;
    if (url.path().isEmpty() || url.path() == QLatin1String("/"))
        return std::nullopt;

    // A key of 32 bytes is 44 characters here: 11 groups of 3 bytes make 33, less one for the
    // single "=".
    const std::optional<QByteArray> decodedKey = decodeStrictBase64(key);
    if (!decodedKey || decodedKey->size() != Ed25519KeySize)
        return std::nullopt;

    return UpdateConfiguration{url, *decodedKey};
}

} // namespace quillet
