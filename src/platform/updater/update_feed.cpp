/*
 * Turns the bytes of a downloaded feed into a release or the reason there is none. read() unpacks
 * the outer JSON object, has verifySignature() check the decoded release bytes, and parses those
 * bytes only afterwards. Nothing is kept between calls, so the result depends on the two arguments
 * alone.
 */
#include "platform/updater/update_feed.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <openssl/evp.h>

#include <memory>
#include <optional>

namespace quillet {

namespace {

constexpr qsizetype Ed25519KeySize = 32;
constexpr qsizetype Ed25519SignatureSize = 64;

// A missing key arrives as an undefined value, which is not a string and so ends here too. The
// abort option makes a stray character an error instead of being skipped.
std::optional<QByteArray> strictBase64(const QJsonValue& value) {
    if (!value.isString())
        return std::nullopt;
    const QByteArray::FromBase64Result decoded = QByteArray::fromBase64Encoding(
        value.toString().toLatin1(),
        QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return decoded.decoded;
}

// An array at the top level is valid JSON but is refused like a parse error, since the callers
// look up fields by name.
std::optional<QJsonObject> jsonObject(const QByteArray& bytes) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

} // namespace

bool UpdateFeed::verifySignature(const QByteArray& publicKey, const QByteArray& message,
                                 const QByteArray& signature) {
    // A key or signature of the wrong length counts as a failed verification, so the caller sees
    // BadSignature rather than Malformed.
    if (publicKey.size() != Ed25519KeySize || signature.size() != Ed25519SignatureSize)
        return false;
    // The smart pointers free the key and the context on every return path below.
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                    reinterpret_cast<const unsigned char*>(publicKey.constData()),
                                    size_t(publicKey.size())),
        &EVP_PKEY_free);
    if (!key)
        return false;
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                          &EVP_MD_CTX_free);
    // The digest argument stays null because Ed25519 does its own hashing; OpenSSL refuses a
    // separate digest for such a key.
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // Ed25519 signs the whole message in one pass: no digest, no streaming.
    return EVP_DigestVerify(context.get(),
                            reinterpret_cast<const unsigned char*>(signature.constData()),
                            size_t(signature.size()),
                            reinterpret_cast<const unsigned char*>(message.constData()),
                            size_t(message.size())) == 1;
}

UpdateCheckResult UpdateFeed::read(const QByteArray& document, const QByteArray& publicKey) {
    const std::optional<QJsonObject> envelope = jsonObject(document);
    if (!envelope)
        return UpdateCheckFailure::Malformed;
    const std::optional<QByteArray> release = strictBase64(envelope->value(u"release"));
    const std::optional<QByteArray> signature = strictBase64(envelope->value(u"signature"));
    if (!release || !signature)
        return UpdateCheckFailure::Malformed;
    // This has to come before the release is parsed, so that unsigned content never reaches the
    // code below.
    if (!verifySignature(publicKey, *release, *signature))
        return UpdateCheckFailure::BadSignature;

    // Signed by us, yet still checked: a release we cannot act on is no release.
    const std::optional<QJsonObject> fields = jsonObject(*release);
    if (!fields)
        return UpdateCheckFailure::Malformed;
    // A missing or non-string field becomes an empty string, which yields a null version and is
    // refused below.
    const QString versionText = fields->value(u"version").toString();
    qsizetype suffix = 0;
    // Parsing stops at the first character that is not part of the number, and suffix receives
    // that position. For "1.2.0-beta" it is 5 while the text has 10 characters, so the release is
    // refused; for "1.2.0" both are 5.
    const QVersionNumber version = QVersionNumber::fromString(versionText, &suffix);
    const QUrl page(fields->value(u"downloadPage").toString(), QUrl::StrictMode);
    if (version.isNull() || suffix != versionText.size() || !page.isValid() ||
        page.scheme() != QLatin1String("https") || page.host().isEmpty())
        return UpdateCheckFailure::Malformed;
    return UpdateRelease{version, page};
}

} // namespace quillet
