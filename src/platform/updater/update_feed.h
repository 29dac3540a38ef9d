#pragma once

#include "platform/updater/update_release.h"

#include <QByteArray>

namespace quillet {

// The signed update feed. The document is a JSON object with two base64 strings:
//
//   {"release": "<base64 of the release JSON>", "signature": "<base64 Ed25519 signature>"}
//
// The signature covers the decoded release bytes exactly as served, so nothing has to be
// re-serialised before checking it. The release JSON is
//
//   {"version": "1.2.0", "downloadPage": "https://…"}
//
// and is read only after its signature verified. To sign one with OpenSSL:
//   openssl pkeyutl -sign -rawin -inkey key.pem -in release.json | base64 -w0
class UpdateFeed {
public:
    // The release that the document announces, when its signature verifies with the 32-byte
    // Ed25519 public key and the release is complete (a plain version number and an https page).
    static UpdateCheckResult read(const QByteArray& document, const QByteArray& publicKey);

    // Whether signature is a valid Ed25519 signature of message under the raw public key.
    static bool verifySignature(const QByteArray& publicKey, const QByteArray& message,
                                const QByteArray& signature);
};

} // namespace quillet
