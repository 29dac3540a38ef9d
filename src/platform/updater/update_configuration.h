#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

namespace quillet {

// Where this build looks for updates and the key that signs the feed. Both come from build
// options; a development build leaves them empty and so never checks.
struct UpdateConfiguration {
    QUrl feedUrl;
    QByteArray publicKey; // the raw 32-byte Ed25519 key

    // The build's own settings, read afresh at every call.
    static std::optional<UpdateConfiguration> fromBuild();

    // A usable configuration, or none: the address must be an https URL with a real host and a
    // path, without user information or fragment, and the key standard base64 of 32 bytes.
    // Surrounding white space is ignored.
    static std::optional<UpdateConfiguration> parse(const QString& feedAddress,
                                                    const QString& publicKeyBase64);

    bool operator==(const UpdateConfiguration&) const = default;
};

} // namespace quillet
