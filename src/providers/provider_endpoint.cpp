#include "providers/provider_endpoint.h"

#include "providers/provider_ids.h"

#include <QCoreApplication>
#include <QHashFunctions>

namespace quillet {

namespace {

// The vendors' public hosts are configuration: this table is the one place they live.
struct BuiltInEntry {
    const char* id;
    const char* displayName;
    const char* baseURL;
    const char* apiKeyPage;
};

constexpr BuiltInEntry kBuiltIns[] = {
    {"openai", "OpenAI", "https://api.openai.com/v1", "https://platform.openai.com/api-keys"},
    {"anthropic", "Anthropic", "https://api.anthropic.com/v1",
     "https://console.anthropic.com/settings/keys"},
    {"google", "Google", "https://generativelanguage.googleapis.com/v1beta/openai",
     "https://aistudio.google.com/apikey"},
    {"xai", "xAI", "https://api.x.ai/v1", "https://console.x.ai"},
    {"groq", "Groq", "https://api.groq.com/openai/v1", "https://console.groq.com/keys"},
    {"cerebras", "Cerebras", "https://api.cerebras.ai/v1", "https://cloud.cerebras.ai"},
};

bool isLoopbackHost(const QString& lowerHost) {
    return lowerHost == QLatin1String("localhost") || lowerHost == QLatin1String("127.0.0.1");
}

// Plain http is allowed to this machine only.
bool isPermittedScheme(const QString& lowerScheme, const QString& lowerHost) {
    return lowerScheme == QLatin1String("https") ||
           (lowerScheme == QLatin1String("http") && isLoopbackHost(lowerHost));
}

// An "@" in the authority means user information was given, even an empty one.
bool hasUserInfo(const QUrl& url) {
    return !url.userName().isEmpty() || !url.password().isEmpty() ||
           url.authority(QUrl::FullyEncoded).contains(QLatin1Char('@'));
}

// The host of a key store account in its ASCII (ACE) form: whether QUrl shows an
// international host in Unicode depends on its top-level domain list, and an account name
// must not change with that.
QString accountHost(const QUrl& url) {
    return url.host(QUrl::FullyEncoded).toLower();
}

int defaultPort(const QString& lowerScheme) {
    return lowerScheme == QLatin1String("http") ? 80 : 443;
}

// The decoded path of a request under basePath, with exactly one "/" before the component.
QString requestPath(const QString& basePath, QLatin1String component) {
    QString path = basePath;
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return path + component;
}

// Whether a base path names the place it spells. An encoded "/" makes request URLs that
// the allow-check can never pass; a "." or ".." segment (Qt reads "%2E" as ".") is resolved
// away by the server, so the key would be stored for another path than the one used; a
// control character would end up in the key store's account and label.
bool isUsablePath(const QUrl& url) {
    if (url.path(QUrl::FullyEncoded).contains(QLatin1String("%2F"), Qt::CaseInsensitive))
        return false;
    const QString path = url.path(QUrl::FullyDecoded);
    for (const QChar c : path) {
        if (c.category() == QChar::Other_Control)
            return false;
    }
    for (const QStringView segment : QStringView(path).split(QLatin1Char('/'))) {
        if (segment == QLatin1String(".") || segment == QLatin1String(".."))
            return false;
    }
    return true;
}

std::optional<ProviderEndpoint> resolveCustom(const std::optional<QString>& customBaseURL) {
    if (!customBaseURL)
        return std::nullopt;
    const QString text = customBaseURL->trimmed();
    if (text.isEmpty())
        return std::nullopt;

    // Strict parsing: no scheme is added and nothing is guessed.
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    const QString host = url.host().toLower();
    if (scheme.isEmpty() || host.isEmpty())
        return std::nullopt;
    if (hasUserInfo(url) || url.hasQuery() || url.hasFragment())
        return std::nullopt;
    if (!isPermittedScheme(scheme, host))
        return std::nullopt;

    url.setScheme(scheme);
    url.setHost(host);
    // Trailing slashes go, so "…/v1/" and "…/v1" share one client and one key.
    QString path = url.path(QUrl::FullyEncoded);
    while (path.size() >= 2 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path, QUrl::StrictMode);
    if (!url.isValid() || !isUsablePath(url))
        return std::nullopt;

    return ProviderEndpoint{customProviderID,
                            QCoreApplication::translate("ProviderEndpoint", "Custom"), url,
                            EndpointAuthenticationPolicy::Optional};
}

} // namespace

const QList<ProviderEndpoint>& ProviderEndpoint::builtIns() {
    static const QList<ProviderEndpoint> endpoints = [] {
        QList<ProviderEndpoint> list;
        for (const BuiltInEntry& entry : kBuiltIns) {
            list.append({QString::fromLatin1(entry.id), QString::fromLatin1(entry.displayName),
                         QUrl(QString::fromLatin1(entry.baseURL), QUrl::StrictMode),
                         EndpointAuthenticationPolicy::Required});
        }
        return list;
    }();
    return endpoints;
}

std::optional<ProviderEndpoint> ProviderEndpoint::builtIn(const QString& id) {
    for (const ProviderEndpoint& endpoint : builtIns()) {
        if (endpoint.id == id)
            return endpoint;
    }
    return std::nullopt;
}

std::optional<ProviderEndpoint>
ProviderEndpoint::resolve(const QString& providerID, const std::optional<QString>& customBaseURL) {
    if (providerID == onDeviceProviderID)
        return std::nullopt;
    if (providerID == customProviderID)
        return resolveCustom(customBaseURL);
    return builtIn(providerID);
}

std::optional<QUrl> ProviderEndpoint::apiKeyPageURL(const QString& providerID) {
    for (const BuiltInEntry& entry : kBuiltIns) {
        if (providerID == QLatin1String(entry.id))
            return QUrl(QString::fromLatin1(entry.apiKeyPage), QUrl::StrictMode);
    }
    return std::nullopt;
}

QString ProviderEndpoint::credentialAccount() const {
    if (id != customProviderID)
        return id;
    QString scheme = baseURL.scheme().toLower();
    if (scheme.isEmpty())
        scheme = QStringLiteral("https");
    QString host = accountHost(baseURL);
    if (host.isEmpty())
        host = QStringLiteral("unknown");
    const int port = baseURL.port(defaultPort(scheme));
    QString path = baseURL.path();
    if (path.isEmpty())
        path = QStringLiteral("/");
    return QStringLiteral("custom:%1://%2:%3%4").arg(scheme, host, QString::number(port), path);
}

std::optional<QString> ProviderEndpoint::legacyCredentialAccount() const {
    if (id != customProviderID || baseURL.host().isEmpty())
        return std::nullopt;
    return QStringLiteral("custom:") + accountHost(baseURL);
}

QList<QPair<QByteArray, QByteArray>>
ProviderEndpoint::authorizationHeaders(const QString& apiKey) const {
    const QByteArray key = apiKey.toUtf8();
    QList<QPair<QByteArray, QByteArray>> headers{{"Authorization", "Bearer " + key}};
    if (id == QLatin1String("anthropic")) {
        headers.append(qMakePair(QByteArray("x-api-key"), key));
        headers.append(qMakePair(QByteArray("anthropic-version"), QByteArray("2023-06-01")));
    }
    return headers;
}

bool ProviderEndpoint::allowsURL(const QUrl& url) const {
    const QString scheme = url.scheme().toLower();
    const QString baseScheme = baseURL.scheme().toLower();
    if (scheme.isEmpty() || baseScheme.isEmpty() || scheme != baseScheme)
        return false;
    const QString host = url.host().toLower();
    if (!isPermittedScheme(scheme, host))
        return false;
    if (host != baseURL.host().toLower())
        return false;
    if (hasUserInfo(url))
        return false;
    const int port = defaultPort(baseScheme);
    if (url.port(port) != baseURL.port(port))
        return false;
    const QString path = url.path(QUrl::FullyDecoded);
    const QString basePath = baseURL.path(QUrl::FullyDecoded);
    if (path != requestPath(basePath, QLatin1String("chat/completions")) &&
        path != requestPath(basePath, QLatin1String("models")))
        return false;
    return !url.hasQuery() && !url.hasFragment();
}

size_t qHash(const ProviderEndpoint& endpoint, size_t seed) noexcept {
    return qHashMulti(seed, endpoint.id, endpoint.displayName, endpoint.baseURL,
                      endpoint.authenticationPolicy);
}

} // namespace quillet
