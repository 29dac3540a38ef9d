#pragma once

#include <QUrl>
#include <QVersionNumber>

#include <variant>

namespace quillet {

// What a verified update feed announces: the newest version and the page to download it from.
struct UpdateRelease {
    QVersionNumber version;
    QUrl downloadPage;

    bool operator==(const UpdateRelease&) const = default;
};

// Why a check produced no release. None of these is shown in detail; they go to the log.
enum class UpdateCheckFailure {
    RefusedAddress, // not https (plain http only to this machine)
    Network,        // unreachable, a time-out, an HTTP error or a redirect to another origin
    TooLarge,       // more bytes than any feed needs
    Malformed,      // not a feed document
    BadSignature,   // the signature does not verify with the build's key
};

using UpdateCheckResult = std::variant<UpdateRelease, UpdateCheckFailure>;

const char* describe(UpdateCheckFailure failure);

} // namespace quillet
