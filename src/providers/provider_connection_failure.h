#pragma once

#include <QString>

class QDebug;

namespace quillet {

// Why a connection to an OpenAI-compatible endpoint failed. Carries its own user text; the
// preset editor shows it as is, and completions map it to a RewriteError.
class ProviderConnectionFailure {
public:
    enum class Kind {
        Status, // an HTTP status outside 200...299 other than 401, 403 and 404
        InvalidEndpoint,
        MissingCredential,
        Keychain,
        Unauthorized,
        Forbidden,
        NotFound,
        TimedOut,
        Network,
        InvalidResponse,
        EmptyModels,
        ResponseTooLarge,
    };

    static ProviderConnectionFailure status(int code) { return {Kind::Status, code}; }
    static ProviderConnectionFailure invalidEndpoint() { return {Kind::InvalidEndpoint}; }
    static ProviderConnectionFailure missingCredential() { return {Kind::MissingCredential}; }
    static ProviderConnectionFailure keychain() { return {Kind::Keychain}; }
    static ProviderConnectionFailure unauthorized() { return {Kind::Unauthorized}; }
    static ProviderConnectionFailure forbidden() { return {Kind::Forbidden}; }
    static ProviderConnectionFailure notFound() { return {Kind::NotFound}; }
    static ProviderConnectionFailure timedOut() { return {Kind::TimedOut}; }
    static ProviderConnectionFailure network() { return {Kind::Network}; }
    static ProviderConnectionFailure invalidResponse() { return {Kind::InvalidResponse}; }
    static ProviderConnectionFailure emptyModels() { return {Kind::EmptyModels}; }
    static ProviderConnectionFailure responseTooLarge() { return {Kind::ResponseTooLarge}; }

    Kind kind() const { return m_kind; }
    // The HTTP status of a Status failure; 0 for the rest.
    int statusCode() const { return m_statusCode; }
    // The localized sentence shown for this failure.
    QString message() const;

    friend bool operator==(const ProviderConnectionFailure&,
                           const ProviderConnectionFailure&) = default;

private:
    ProviderConnectionFailure(Kind kind, int statusCode = 0)
        : m_kind(kind)
        , m_statusCode(statusCode) {}

    Kind m_kind;
    int m_statusCode;
};

QDebug operator<<(QDebug debug, const ProviderConnectionFailure& failure);

} // namespace quillet
