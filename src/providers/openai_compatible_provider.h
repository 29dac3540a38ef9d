#pragma once

#include "core/rewrite_types.h"
#include "providers/api_key_providing.h"
#include "providers/openai_compatible_wire.h"
#include "providers/provider_connection_failure.h"
#include "providers/provider_endpoint.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>
#include <variant>

class QNetworkAccessManager;
class QNetworkReply;
class QUrl;

namespace quillet {

class OpenAICompatibleProvider;
class ProviderReply;

// One streamed completion. Emits its events in order, then exactly one end: finished() after
// the completed event, or failed(). Signals come from the event loop, never from inside the
// call that made the stream. Owned by the caller, like a QNetworkReply: delete it with
// deleteLater() (never inside one of its own signals); deleting a running stream aborts its
// request without any further signal.
class OpenAICompatibleStream : public QObject {
    Q_OBJECT

public:
    ~OpenAICompatibleStream() override;

    // Ends the stream at once as a cancellation: the request is aborted, failed() with a
    // cancellation is emitted before cancel() returns, and nothing follows. Does nothing once
    // the stream has ended or is delivering its completed event.
    void cancel();
    bool isEnded() const { return m_state == State::Ended; }

Q_SIGNALS:
    void eventReceived(const quillet::TransformStreamEvent& event);
    void finished();
    void failed(const quillet::TransformFailure& failure);

private:
    friend class OpenAICompatibleProvider;
    enum class State { Starting, ReadingKey, Requesting, Streaming, Completing, Ended };

    OpenAICompatibleStream(OpenAICompatibleProvider* provider, const CompletionInput& input);

    void start();
    void send(const std::optional<QString>& apiKey);
    void headersArrived();
    void readAvailable();
    void replyFinished();
    bool open();
    void fail(const TransformFailure& failure);

    QPointer<OpenAICompatibleProvider> m_provider;
    CompletionInput m_input;
    QByteArray m_body;
    ProviderReply* m_reply = nullptr;
    CompletionStreamReader m_reader;
    bool m_closeDelimited = false; // the body ends only when the connection does
    State m_state = State::Starting;
};

// The HTTP client of one OpenAI-compatible endpoint: the model list, streamed completions and
// the stored key. Its network access manager is private to it and keeps nothing: no cache, no
// cookies, no credentials. Every request carries "Content-Type: application/json", has an
// inactivity and a whole-request time-out, and follows a redirect only to one of the
// endpoint's own URLs.
class OpenAICompatibleProvider : public QObject {
    Q_OBJECT

public:
    using CompletionInput = quillet::CompletionInput;

    // The session's two time-outs: without any byte (request) and in all (resource).
    struct SessionTimeouts {
        std::chrono::milliseconds request;
        std::chrono::milliseconds resource;

        // From the client's time-out t in whole seconds: max(t, 8) and max(t + 2, 10).
        static SessionTimeouts forTimeout(std::chrono::milliseconds timeout);
        // Without a byte a request waits no longer than the 60 seconds it was created with.
        std::chrono::milliseconds inactivity() const;

        friend bool operator==(const SessionTimeouts&, const SessionTimeouts&) = default;
    };

    using StoredKeyResult = std::variant<std::optional<QString>, ProviderConnectionFailure>;
    using ModelListResult = std::variant<QStringList, ProviderConnectionFailure>;

    // keys must outlive the provider.
    OpenAICompatibleProvider(const ProviderEndpoint& endpoint, APIKeyProviding& keys,
                             std::chrono::milliseconds timeout = std::chrono::seconds(120),
                             QObject* parent = nullptr);
    OpenAICompatibleProvider(const ProviderEndpoint& endpoint, APIKeyProviding& keys,
                             SessionTimeouts timeouts, QObject* parent = nullptr);
    ~OpenAICompatibleProvider() override;

    const ProviderEndpoint& endpoint() const { return m_endpoint; }
    SessionTimeouts timeouts() const { return m_timeouts; }

    // The key stored for the endpoint, moving a custom endpoint's key from its older account.
    // Fails only with keychain. The completion runs later, unless context is destroyed first.
    void storedAPIKey(QObject* context, std::function<void(const StoredKeyResult&)> completion);

    // The endpoint's chat models, sorted. Destroying context cancels the request; the
    // completion is then not called. Otherwise it runs exactly once, later.
    void fetchModels(const EndpointCredential& credential, QObject* context,
                     std::function<void(const ModelListResult&)> completion);

    // Starts one streamed completion with the stored key (see OpenAICompatibleStream).
    OpenAICompatibleStream* transformStream(const CompletionInput& input);

    // How a connection failure reads as the failure of a completion.
    RewriteError rewriteError(const ProviderConnectionFailure& failure) const;

private:
    friend class OpenAICompatibleStream;
    friend class ModelListFetch;

    using KeyCompletion = std::function<void(const StoredKeyResult&)>;

    // The key a request carries: none sends no authorization; missingCredential or keychain.
    void resolveAPIKey(const EndpointCredential& credential, QObject* context,
                       KeyCompletion completion);
    void moveLegacyKey(const QString& legacyAccount, QObject* context, KeyCompletion completion);
    // A sent request guarded by the endpoint's URL check, or invalidEndpoint.
    std::variant<ProviderReply*, ProviderConnectionFailure>
    send(const QUrl& url, const std::optional<QString>& apiKey, const QByteArray* body,
         QObject* owner);
    // The status and final URL of a response that arrived, mapped as the editor shows them.
    std::optional<ProviderConnectionFailure> validateResponse(const QNetworkReply* reply) const;

    ProviderEndpoint m_endpoint;
    APIKeyProviding& m_keys;
    SessionTimeouts m_timeouts;
    QNetworkAccessManager* m_network;
};

} // namespace quillet
