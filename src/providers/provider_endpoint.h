#pragma once

#include <QByteArray>
#include <QHashFunctions>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <optional>

namespace quillet {

// Whether an endpoint needs an API key. Every built-in endpoint requires one; a custom
// endpoint also works without (no authorization headers are sent then).
enum class EndpointAuthenticationPolicy { Required, Optional };

inline size_t qHash(EndpointAuthenticationPolicy policy, size_t seed = 0) noexcept {
    return ::qHash(static_cast<int>(policy), seed);
}

// Which key a connection should use: one the user typed and has not stored yet, the stored
// one, or none.
class EndpointCredential {
public:
    enum class Kind { Candidate, Stored, None };

    static EndpointCredential candidate(const QString& key) { return {Kind::Candidate, key}; }
    static EndpointCredential stored() { return {Kind::Stored, {}}; }
    static EndpointCredential none() { return {Kind::None, {}}; }

    Kind kind() const { return m_kind; }
    // The typed key of a candidate; empty for the rest.
    const QString& candidateKey() const { return m_key; }

    friend bool operator==(const EndpointCredential&, const EndpointCredential&) = default;

private:
    EndpointCredential(Kind kind, const QString& key)
        : m_kind(kind)
        , m_key(key) {}

    Kind m_kind;
    QString m_key;
};

// One OpenAI-compatible server: "chat/completions" and "models" live under baseURL.
// The whole value (all four fields) keys the hub's client cache and the model-list cache.
struct ProviderEndpoint {
    QString id;
    QString displayName;
    QUrl baseURL;
    EndpointAuthenticationPolicy authenticationPolicy = EndpointAuthenticationPolicy::Required;

    // The six vendors, in the order the preset editor offers them.
    static const QList<ProviderEndpoint>& builtIns();
    // The built-in endpoint with exactly this id (case-sensitive).
    static std::optional<ProviderEndpoint> builtIn(const QString& id);
    // nil for "onDevice", for an unknown id and for a custom base URL that fails the checks.
    // A built-in id ignores customBaseURL.
    static std::optional<ProviderEndpoint> resolve(const QString& providerID,
                                                   const std::optional<QString>& customBaseURL);
    // The page where the user creates a key for a built-in provider; nil for any other id.
    static std::optional<QUrl> apiKeyPageURL(const QString& providerID);

    // The key store account of this endpoint's key.
    QString credentialAccount() const;
    // The older account of a custom endpoint's key (the host alone); nil for built-ins.
    std::optional<QString> legacyCredentialAccount() const;
    // Header name and value pairs that carry the key, names spelled exactly as sent.
    QList<QPair<QByteArray, QByteArray>> authorizationHeaders(const QString& apiKey) const;
    // Whether url may be contacted for this endpoint: only its own two request URLs.
    bool allowsURL(const QUrl& url) const;

    friend bool operator==(const ProviderEndpoint&, const ProviderEndpoint&) = default;
};

size_t qHash(const ProviderEndpoint& endpoint, size_t seed = 0) noexcept;

} // namespace quillet
