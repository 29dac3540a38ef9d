/*
 * Gives each failure a short fixed word for the log.
 */
#include "platform/updater/update_release.h"

namespace quillet {

const char* describe(UpdateCheckFailure failure) {
    switch (failure) {
    case UpdateCheckFailure::RefusedAddress:
        return "refused-address";
    case UpdateCheckFailure::Network:
        return "network";
    case UpdateCheckFailure::TooLarge:
        return "too-large";
    case UpdateCheckFailure::Malformed:
        return "malformed";
    case UpdateCheckFailure::BadSignature:
        return "bad-signature";
    }
    // With no default case above, a compiler can warn about a forgotten enumerator; only a value
    // outside the enumeration gets here.
    return "unknown";
}

} // namespace quillet
