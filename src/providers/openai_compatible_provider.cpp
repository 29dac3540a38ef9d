#include "providers/openai_compatible_provider.h"

#include "core/rewrite_log.h"
#include "platform/network/ephemeral_network.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <algorithm>

namespace quillet {

using namespace std::chrono_literals;
using Wire = OpenAICompatibleWire;

namespace {

int statusCode(const QNetworkReply* reply) {
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    return status.isValid() ? status.toInt() : -1;
}

// Errors of the connection itself, as opposed to the codes Qt derives from an HTTP status.
bool isTransportError(const QNetworkReply* reply) {
    const QNetworkReply::NetworkError code = reply->error();
    if (code == QNetworkReply::NoError)
        return false;
    if (code < QNetworkReply::ProxyConnectionRefusedError ||
        code == QNetworkReply::ProtocolUnknownError || code == QNetworkReply::ProtocolFailure)
        return true;
    return statusCode(reply) < 0;
}

std::optional<qint64> announcedLength(const QNetworkReply* reply) {
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (!length.isValid())
        return std::nullopt;
    return length.toLongLong();
}

// A body with neither a length nor chunks ends when the connection does. Over HTTP/2 the
// protocol frames every body itself, whatever the headers say.
bool isCloseDelimited(const QNetworkReply* reply) {
    if (reply->attribute(QNetworkRequest::Http2WasUsedAttribute).toBool())
        return false;
    if (reply->hasRawHeader("Content-Length"))
        return false;
    return !reply->rawHeader("Transfer-Encoding").toLower().contains("chunked");
}

} // namespace

// One request in flight: its time-outs, its redirect guard, and why the client ended it.
// Qt reports abort() and a time-out with the same code, so the reason is kept here.
class ProviderReply : public QObject {
public:
    enum class Abort { None, Cancelled, TimedOut, RedirectRefused, TooManyRedirects, TooLarge };
    // Sends the request to a URL: first its own, then each followed redirect's target, with
    // its body or as a GET without one.
    using Resend = std::function<QNetworkReply*(const QUrl& target, bool withBody)>;

    ProviderReply(Resend resend, const QUrl& url, const ProviderEndpoint& endpoint,
                  const OpenAICompatibleProvider::SessionTimeouts& timeouts, QObject* parent)
        : QObject(parent)
        , m_resend(std::move(resend))
        , m_endpoint(endpoint) {
        m_clock.start();
        m_inactivity.setSingleShot(true);
        m_inactivity.setInterval(timeouts.inactivity());
        m_whole.setSingleShot(true);
        m_whole.setInterval(timeouts.resource);
        connect(&m_inactivity, &QTimer::timeout, this, [this] { abort(Abort::TimedOut); });
        connect(&m_whole, &QTimer::timeout, this, [this] { abort(Abort::TimedOut); });
        m_inactivity.start();
        m_whole.start();
        attach(m_resend(url, true));
    }

    ~ProviderReply() override { release(); }

    QNetworkReply* reply() const { return m_reply; }
    Abort abortReason() const { return m_abort; }
    int refusedRedirectStatus() const { return m_refusedRedirectStatus; }
    double elapsedSeconds() const { return double(m_clock.nsecsElapsed()) / 1e9; }

    // Ends the request; the finished callback runs before abort() returns, with the reason set.
    // The reply itself is not aborted: Qt may still have an HTTP error queued for it and then
    // complains that it fails twice. Releasing it deletes it, which ends the request as well.
    void abort(Abort why) {
        if (!m_reply || m_abort != Abort::None || m_reply->isFinished())
            return;
        m_abort = why;
        disconnect(m_reply, &QNetworkReply::finished, this, nullptr);
        notifyFinished();
    }

    // Lets go of the request without any further callback, aborting it if it still runs.
    void release() {
        QNetworkReply* reply = std::exchange(m_reply, nullptr);
        if (!reply)
            return;
        m_inactivity.stop();
        m_whole.stop();
        disconnect(reply, nullptr, this, nullptr);
        onMetaData = nullptr;
        onReadyRead = nullptr;
        onFinished = nullptr;
        reply->deleteLater(); // deleting a running reply aborts its request
    }

    // Why a reply that ended brought no HTTP answer worth validating; none when it did (or
    // when the client cancelled it, which the caller tells apart itself).
    std::optional<ProviderConnectionFailure> connectionFailure() const {
        switch (m_abort) {
        case Abort::TimedOut:
            return ProviderConnectionFailure::timedOut();
        case Abort::RedirectRefused:
            return ProviderConnectionFailure::status(m_refusedRedirectStatus);
        case Abort::TooLarge:
            return ProviderConnectionFailure::responseTooLarge();
        case Abort::TooManyRedirects:
            return ProviderConnectionFailure::network();
        case Abort::None:
        case Abort::Cancelled:
            break;
        }
        if (isTransportError(m_reply))
            return ProviderConnectionFailure::network();
        return std::nullopt;
    }

    std::function<void()> onMetaData;
    std::function<void()> onReadyRead;
    std::function<void()> onFinished;

private:
    // As many as Qt itself would follow.
    static constexpr int maximumRedirects = 50;

    void attach(QNetworkReply* reply) {
        m_reply = reply;
        const auto active = [this] {
            if (m_abort == Abort::None)
                m_inactivity.start();
        };
        connect(reply, &QNetworkReply::metaDataChanged, this, active);
        connect(reply, &QNetworkReply::uploadProgress, this, active);
        connect(reply, &QNetworkReply::downloadProgress, this, active);
        connect(reply, &QNetworkReply::redirected, this, &ProviderReply::redirected);
        connect(reply, &QNetworkReply::readyRead, this, [this, active] {
            active();
            // A copy, since the callback may release this reply and clear the member.
            if (const auto callback = onReadyRead)
                callback();
        });
        connect(reply, &QNetworkReply::metaDataChanged, this, [this] {
            if (const auto callback = onMetaData)
                callback();
        });
        connect(reply, &QNetworkReply::finished, this, &ProviderReply::notifyFinished);
    }

    // Qt would follow an allowed redirect itself, but it drops Content-Type from a request
    // that goes on as a GET; so the request is sent anew, with every header it had.
    void redirected(const QUrl& target) {
        const int status = statusCode(m_reply);
        if (!m_endpoint.allowsURL(target)) {
            // The redirect answer itself is the answer.
            m_refusedRedirectStatus = status;
            abort(Abort::RedirectRefused);
            return;
        }
        if (++m_redirects > maximumRedirects) {
            abort(Abort::TooManyRedirects);
            return;
        }
        QNetworkReply* old = std::exchange(m_reply, nullptr);
        disconnect(old, nullptr, this, nullptr);
        old->deleteLater();
        // 307 and 308 repeat the request as it was; the others go on as a GET.
        attach(m_resend(target, status == 307 || status == 308));
        m_inactivity.start();
    }

    void notifyFinished() {
        m_inactivity.stop();
        m_whole.stop();
        // A copy, since the callback may release this reply and clear the member.
        if (const auto callback = onFinished)
            callback();
    }

    Resend m_resend;
    QPointer<QNetworkReply> m_reply; // the manager deletes its replies when it goes first
    ProviderEndpoint m_endpoint;
    QTimer m_inactivity;
    QTimer m_whole;
    QElapsedTimer m_clock;
    Abort m_abort = Abort::None;
    int m_refusedRedirectStatus = 0;
    int m_redirects = 0;
};

// One model-list request, from the key to the sorted ids.
class ModelListFetch : public QObject {
public:
    using Completion = std::function<void(const OpenAICompatibleProvider::ModelListResult&)>;

    ModelListFetch(OpenAICompatibleProvider* provider, const EndpointCredential& credential,
                   Completion completion)
        : QObject(provider)
        , m_provider(provider)
        , m_credential(credential)
        , m_completion(std::move(completion)) {}

    void start() {
        if (m_done)
            return; // the caller went away before the request could start
        m_provider->resolveAPIKey(
            m_credential, this, [this](const OpenAICompatibleProvider::StoredKeyResult& key) {
                if (const auto* failure = std::get_if<ProviderConnectionFailure>(&key))
                    finish(*failure);
                else
                    send(std::get<std::optional<QString>>(key));
            });
    }

    // The caller went away: drop the request and the result.
    void cancel() {
        m_done = true;
        if (m_reply)
            m_reply->abort(ProviderReply::Abort::Cancelled);
        deleteLater();
    }

private:
    void send(const std::optional<QString>& apiKey) {
        auto sent = m_provider->send(Wire::modelsURL(m_provider->endpoint().baseURL), apiKey,
                                     nullptr, this);
        if (const auto* failure = std::get_if<ProviderConnectionFailure>(&sent)) {
            finish(*failure);
            return;
        }
        m_reply = std::get<ProviderReply*>(sent);
        m_reply->onReadyRead = [this] { readAvailable(); };
        m_reply->onFinished = [this] { replyFinished(); };
    }

    // The body is gathered within the limit before the status is looked at.
    bool readAvailable() {
        QNetworkReply* reply = m_reply->reply();
        if (!m_lengthChecked) {
            m_lengthChecked = true;
            const std::optional<qint64> length = announcedLength(reply);
            if (length && !Wire::acceptsAnnouncedLength(*length)) {
                m_reply->abort(ProviderReply::Abort::TooLarge);
                return false;
            }
            if (length && *length > 0)
                m_body.reserve(*length);
        }
        if (!Wire::appendLimited(reply->readAll(), m_body)) {
            m_reply->abort(ProviderReply::Abort::TooLarge);
            return false;
        }
        return true;
    }

    void replyFinished() {
        if (m_done)
            return;
        if (auto failure = m_reply->connectionFailure()) {
            finish(*failure);
            return;
        }
        if (!readAvailable()) {
            finish(ProviderConnectionFailure::responseTooLarge());
            return;
        }
        QNetworkReply* reply = m_reply->reply();
        if (auto failure = m_provider->validateResponse(reply)) {
            finish(*failure);
            return;
        }
        logDebug(QStringLiteral("cloud done endpoint=%1 context=models status=%2 elapsed=%3 "
                                "seconds bytes=%4")
                     .arg(m_provider->endpoint().id)
                     .arg(statusCode(reply))
                     .arg(m_reply->elapsedSeconds(), 0, 'f', 3)
                     .arg(m_body.size()));
        const auto decoded = Wire::decodeModelList(m_body);
        if (const auto* failure = std::get_if<ProviderConnectionFailure>(&decoded))
            finish(*failure);
        else
            finish(std::get<QStringList>(decoded));
    }

    void finish(const OpenAICompatibleProvider::ModelListResult& result) {
        if (m_done)
            return;
        m_done = true;
        if (m_reply)
            m_reply->release();
        deleteLater();
        m_completion(result);
    }

    OpenAICompatibleProvider* m_provider;
    EndpointCredential m_credential;
    Completion m_completion;
    ProviderReply* m_reply = nullptr;
    QByteArray m_body;
    bool m_lengthChecked = false;
    bool m_done = false;
};

OpenAICompatibleProvider::SessionTimeouts
OpenAICompatibleProvider::SessionTimeouts::forTimeout(std::chrono::milliseconds timeout) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
    return {std::max(seconds, std::chrono::seconds(8)),
            std::max(seconds + 2s, std::chrono::seconds(10))};
}

std::chrono::milliseconds OpenAICompatibleProvider::SessionTimeouts::inactivity() const {
    return std::min<std::chrono::milliseconds>(request, Wire::requestTimeout);
}

OpenAICompatibleProvider::OpenAICompatibleProvider(const ProviderEndpoint& endpoint,
                                                   APIKeyProviding& keys,
                                                   std::chrono::milliseconds timeout,
                                                   QObject* parent)
    : OpenAICompatibleProvider(endpoint, keys, SessionTimeouts::forTimeout(timeout), parent) {}

OpenAICompatibleProvider::OpenAICompatibleProvider(const ProviderEndpoint& endpoint,
                                                   APIKeyProviding& keys, SessionTimeouts timeouts,
                                                   QObject* parent)
    : QObject(parent)
    , m_endpoint(endpoint)
    , m_keys(keys)
    , m_timeouts(timeouts)
    , m_network(makeEphemeralNetwork(this)) {
    m_network->setRedirectPolicy(QNetworkRequest::UserVerifiedRedirectPolicy);
    // Qt 6.4 offers no way to hold
    // HTTP/1 connections per host at two (it opens up to six); requests here are few anyway.
}

OpenAICompatibleProvider::~OpenAICompatibleProvider() = default;

void OpenAICompatibleProvider::storedAPIKey(
    QObject* context, std::function<void(const StoredKeyResult&)> completion) {
    const QString account = m_endpoint.credentialAccount();
    std::optional<QString> legacy = m_endpoint.legacyCredentialAccount();
    if (legacy == account)
        legacy.reset();
    QPointer<OpenAICompatibleProvider> self(this);
    m_keys.read(account, context,
                [self, context, legacy, completion](const APIKeyReadResult& result) {
                    if (std::holds_alternative<KeychainError>(result)) {
                        completion(ProviderConnectionFailure::keychain());
                        return;
                    }
                    const auto& key = std::get<std::optional<QString>>(result);
                    if (!legacy || !self) {
                        completion(key);
                        return;
                    }
                    if (key) {
                        // The older copy is only clutter now; failing to remove it is harmless.
                        self->m_keys.deleteKey(*legacy, nullptr, [](const APIKeyWriteResult&) {});
                        completion(key);
                        return;
                    }
                    self->moveLegacyKey(*legacy, context, completion);
                });
}

void OpenAICompatibleProvider::moveLegacyKey(const QString& legacyAccount, QObject* context,
                                             KeyCompletion completion) {
    QPointer<OpenAICompatibleProvider> self(this);
    m_keys.read(legacyAccount, context, [=](const APIKeyReadResult& result) {
        if (std::holds_alternative<KeychainError>(result)) {
            completion(ProviderConnectionFailure::keychain());
            return;
        }
        const auto& key = std::get<std::optional<QString>>(result);
        if (!key || !self) {
            completion(key);
            return;
        }
        // The key is only handed out once it lives under the current account.
        self->m_keys.save(*key, self->m_endpoint.credentialAccount(), context,
                          [=](const APIKeyWriteResult& saved) {
                              if (std::holds_alternative<KeychainError>(saved) || !self) {
                                  completion(ProviderConnectionFailure::keychain());
                                  return;
                              }
                              self->m_keys.deleteKey(
                                  legacyAccount, context, [=](const APIKeyWriteResult& deleted) {
                                      if (std::holds_alternative<KeychainError>(deleted))
                                          completion(ProviderConnectionFailure::keychain());
                                      else
                                          completion(key);
                                  });
                          });
    });
}

void OpenAICompatibleProvider::resolveAPIKey(const EndpointCredential& credential, QObject* context,
                                             KeyCompletion completion) {
    const auto withoutKey = [this]() -> StoredKeyResult {
        if (m_endpoint.authenticationPolicy == EndpointAuthenticationPolicy::Required)
            return ProviderConnectionFailure::missingCredential();
        return std::optional<QString>();
    };
    switch (credential.kind()) {
    case EndpointCredential::Kind::Candidate: {
        const QString key = credential.candidateKey().trimmed();
        completion(key.isEmpty() ? withoutKey() : StoredKeyResult(std::optional<QString>(key)));
        return;
    }
    case EndpointCredential::Kind::None:
        completion(withoutKey());
        return;
    case EndpointCredential::Kind::Stored:
        storedAPIKey(context, [withoutKey, completion](const StoredKeyResult& result) {
            const auto* key = std::get_if<std::optional<QString>>(&result);
            completion(key && !*key ? withoutKey() : result);
        });
        return;
    }
}

void OpenAICompatibleProvider::fetchModels(const EndpointCredential& credential, QObject* context,
                                           std::function<void(const ModelListResult&)> completion) {
    auto* fetch = new ModelListFetch(this, credential, std::move(completion));
    if (context)
        connect(context, &QObject::destroyed, fetch, [fetch] { fetch->cancel(); });
    QMetaObject::invokeMethod(
        fetch, [fetch] { fetch->start(); }, Qt::QueuedConnection);
}

OpenAICompatibleStream* OpenAICompatibleProvider::transformStream(const CompletionInput& input) {
    auto* stream = new OpenAICompatibleStream(this, input);
    QMetaObject::invokeMethod(
        stream, [stream] { stream->start(); }, Qt::QueuedConnection);
    return stream;
}

RewriteError
OpenAICompatibleProvider::rewriteError(const ProviderConnectionFailure& failure) const {
    using Kind = ProviderConnectionFailure::Kind;
    switch (failure.kind()) {
    case Kind::InvalidEndpoint:
        return RewriteError::modelUnavailable(UnavailableReason::misconfigured(failure.message()));
    case Kind::MissingCredential:
        return RewriteError::modelUnavailable(UnavailableReason::missingAPIKey());
    case Kind::Keychain:
        return RewriteError::modelUnavailable(UnavailableReason::keychainError());
    case Kind::Unauthorized:
    case Kind::Forbidden:
        return RewriteError::modelUnavailable(UnavailableReason::rejectedAPIKey());
    case Kind::ResponseTooLarge:
        return RewriteError::modelFailed(Wire::responseTooLargeText(m_endpoint));
    case Kind::Status:
    case Kind::NotFound:
    case Kind::TimedOut:
    case Kind::Network:
    case Kind::InvalidResponse:
    case Kind::EmptyModels:
        break;
    }
    return RewriteError::modelFailed(failure.message());
}

std::variant<ProviderReply*, ProviderConnectionFailure>
OpenAICompatibleProvider::send(const QUrl& url, const std::optional<QString>& apiKey,
                               const QByteArray* body, QObject* owner) {
    if (!url.isValid() || !m_endpoint.allowsURL(url))
        return ProviderConnectionFailure::invalidEndpoint();

    QNetworkRequest request(url);
    for (const auto& [name, value] : Wire::requestHeaders(m_endpoint, apiKey))
        request.setRawHeader(name, value);
    applyEphemeralAttributes(request);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);
    // The time-outs are our own timers, so that a time-out is never mistaken for abort().
    request.setTransferTimeout(0);

    auto resend = [network = m_network, request,
                   body = body ? std::optional<QByteArray>(*body)
                               : std::nullopt](const QUrl& target, bool withBody) {
        QNetworkRequest next = request;
        next.setUrl(target);
        return body && withBody ? network->post(next, *body) : network->get(next);
    };
    return new ProviderReply(std::move(resend), url, m_endpoint, m_timeouts, owner);
}

std::optional<ProviderConnectionFailure>
OpenAICompatibleProvider::validateResponse(const QNetworkReply* reply) const {
    const int status = statusCode(reply);
    if (status < 0 || !m_endpoint.allowsURL(reply->url()))
        return ProviderConnectionFailure::invalidResponse();
    if (status >= 200 && status <= 299)
        return std::nullopt;
    switch (status) {
    case 404:
        return ProviderConnectionFailure::notFound();
    case 403:
        return ProviderConnectionFailure::forbidden();
    case 401:
        return ProviderConnectionFailure::unauthorized();
    default:
        return ProviderConnectionFailure::status(status);
    }
}

OpenAICompatibleStream::OpenAICompatibleStream(OpenAICompatibleProvider* provider,
                                               const CompletionInput& input)
    : QObject(provider)
    , m_provider(provider)
    , m_input(input) {}

OpenAICompatibleStream::~OpenAICompatibleStream() {
    if (m_reply)
        m_reply->release();
}

void OpenAICompatibleStream::cancel() {
    if (m_state == State::Ended || m_state == State::Completing)
        return;
    fail(TransformFailure::cancellation());
}

void OpenAICompatibleStream::start() {
    if (m_state != State::Starting || !m_provider)
        return;
    // Too much text fails before any key is read; the body is encoded once the key is known.
    if (Wire::utf8Length(m_input.userText) > Wire::inputByteLimit) {
        fail(RewriteError::inputTooLarge());
        return;
    }
    m_state = State::ReadingKey;
    m_provider->resolveAPIKey(EndpointCredential::stored(), this,
                              [this](const OpenAICompatibleProvider::StoredKeyResult& key) {
                                  if (m_state != State::ReadingKey || !m_provider)
                                      return;
                                  if (const auto* failure =
                                          std::get_if<ProviderConnectionFailure>(&key))
                                      fail(m_provider->rewriteError(*failure));
                                  else
                                      send(std::get<std::optional<QString>>(key));
                              });
}

void OpenAICompatibleStream::send(const std::optional<QString>& apiKey) {
    auto body = Wire::chatCompletionBody(m_input);
    if (const auto* failure = std::get_if<TransformFailure>(&body)) {
        fail(*failure);
        return;
    }
    m_body = std::get<QByteArray>(std::move(body));
    logDebug(QStringLiteral("cloud stream endpoint=%1 model=%2 in=%3")
                 .arg(m_provider->endpoint().id, m_input.model)
                 .arg(Wire::utf8Length(m_input.userText)));
    auto sent = m_provider->send(Wire::chatCompletionsURL(m_provider->endpoint().baseURL), apiKey,
                                 &m_body, this);
    if (const auto* failure = std::get_if<ProviderConnectionFailure>(&sent)) {
        fail(m_provider->rewriteError(*failure));
        return;
    }
    m_state = State::Requesting;
    m_reply = std::get<ProviderReply*>(sent);
    m_reply->onMetaData = [this] { headersArrived(); };
    m_reply->onReadyRead = [this] { readAvailable(); };
    m_reply->onFinished = [this] { replyFinished(); };
}

// The answer is judged as soon as its headers are in, so that a failing status is not left
// waiting for a body. A redirect is the guard's to decide; a followed one brings its own.
void OpenAICompatibleStream::headersArrived() {
    if (m_state != State::Requesting)
        return;
    const int status = statusCode(m_reply->reply());
    if (status < 0 || (status >= 300 && status <= 399))
        return;
    open();
}

// The status and the announced length are judged before any of the body is read.
bool OpenAICompatibleStream::open() {
    QNetworkReply* reply = m_reply->reply();
    if (auto failure = m_provider->validateResponse(reply)) {
        fail(m_provider->rewriteError(*failure));
        return false;
    }
    const std::optional<qint64> length = announcedLength(reply);
    if (length && !Wire::acceptsAnnouncedLength(*length)) {
        fail(m_provider->rewriteError(ProviderConnectionFailure::responseTooLarge()));
        return false;
    }
    logDebug(QStringLiteral("cloud stream open endpoint=%1 context=chat-stream status=%2")
                 .arg(m_provider->endpoint().id)
                 .arg(statusCode(reply)));
    m_closeDelimited = isCloseDelimited(reply);
    m_state = State::Streaming;
    return true;
}

void OpenAICompatibleStream::readAvailable() {
    if (m_state == State::Requesting && !open())
        return;
    if (m_state != State::Streaming)
        return;
    const CompletionStreamReader::Result result =
        m_reader.feed(m_reply->reply()->readAll(), [this](const QString& text) {
            Q_EMIT eventReceived(TransformStreamEvent::partial(text));
            return m_state == State::Streaming;
        });
    if (result == CompletionStreamReader::Result::TooLarge)
        fail(RewriteError::modelFailed(Wire::responseTooLargeText(m_provider->endpoint())));
}

void OpenAICompatibleStream::replyFinished() {
    if (m_state != State::Requesting && m_state != State::Streaming)
        return;
    if (m_state == State::Requesting) {
        if (auto failure = m_reply->connectionFailure()) {
            fail(m_provider->rewriteError(*failure));
            return;
        }
        if (!open())
            return;
    }
    // While the body streams, transport failures pass on as they are.
    if (m_reply->abortReason() == ProviderReply::Abort::TimedOut) {
        fail(TransformFailure::other(QStringLiteral("the request timed out")));
        return;
    }
    if (isTransportError(m_reply->reply())) {
        fail(TransformFailure::other(m_reply->reply()->errorString()));
        return;
    }
    readAvailable();
    if (m_state != State::Streaming)
        return;
    // Qt ends such a body without an error when the connection closes, reset or not: only the
    // server's own end marker tells a whole answer from a cut-off one.
    if (m_closeDelimited && !m_reader.sawAnswerEnd()) {
        fail(TransformFailure::other(
            QStringLiteral("the connection closed before the answer ended")));
        return;
    }
    const std::optional<QString> text = m_reader.finalText();
    if (!text) {
        fail(RewriteError::modelFailed(
            QCoreApplication::translate("OpenAICompatibleProvider", "Empty model response")));
        return;
    }
    logDebug(QStringLiteral("cloud stream done endpoint=%1 out=%2")
                 .arg(m_provider->endpoint().id)
                 .arg(Wire::utf8Length(*text)));
    m_state = State::Completing;
    std::exchange(m_reply, nullptr)->release();
    Q_EMIT eventReceived(TransformStreamEvent::completed(*text));
    m_state = State::Ended;
    Q_EMIT finished();
}

void OpenAICompatibleStream::fail(const TransformFailure& failure) {
    if (m_state == State::Ended)
        return;
    m_state = State::Ended;
    if (m_reply)
        std::exchange(m_reply, nullptr)->release();
    Q_EMIT failed(failure);
}

} // namespace quillet
