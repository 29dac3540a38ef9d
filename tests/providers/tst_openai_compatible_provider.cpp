/*
 * Runs OpenAICompatibleProvider against a scripted local HTTP server and an in-memory key store,
 * checking what is sent as well as what comes back. init() makes both helpers anew for each test;
 * a test then typically queues answers, builds a client with provider() and either waits for a
 * model list in fetch() or hands the stream from transformStream() to a StreamRecorder. m_timeouts
 * is passed on when provider() builds the client, so a test with limits of its own assigns them
 * first. Results arrive through the event loop, and the server's record of requests shows what
 * went out.
 */
#include "providers/openai_compatible_provider.h"

#include "support/memory_api_keys.h"
#include "support/test_http_server.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace quillet;
using namespace quillet::test;
using namespace std::chrono_literals;
using Wire = OpenAICompatibleWire;
using ModelListResult = OpenAICompatibleProvider::ModelListResult;
using Timeouts = OpenAICompatibleProvider::SessionTimeouts;

namespace {

// The outcome of one stream. A stream must end exactly once, either finished or failed, so ends()
// is 0 while it runs and 1 afterwards. A value of 2 would mean that it finished twice or reported
// both endings, which is why finished is a counter and not a flag.
struct StreamRun {
    QList<TransformStreamEvent> events;
    std::optional<TransformFailure> failure;
    int finished = 0;
    int ends() const { return finished + (failure ? 1 : 0); }
};

// Records everything a stream emits; the stream is deleted with the recorder.
struct StreamRecorder {
    // The lambdas capture this, so a recorder must stay where it was built and not be copied or
    // moved. The stream is also the context object of the connections, which ties them to its
    // life. Connecting here is early enough because a stream emits nothing before the event loop
    // runs, as completionStreams() checks.
    explicit StreamRecorder(OpenAICompatibleStream* s)
        : stream(s) {
        QObject::connect(stream, &OpenAICompatibleStream::eventReceived, stream,
                         [this](const TransformStreamEvent& event) { run.events.append(event); });
        QObject::connect(stream, &OpenAICompatibleStream::finished, stream,
                         [this] { ++run.finished; });
        QObject::connect(stream, &OpenAICompatibleStream::failed, stream,
                         [this](const TransformFailure& failure) {
                             // Inside a lambda QVERIFY returns from the lambda only. A second
                             // failure signal therefore marks the test as failed and leaves the
                             // first failure in place for the later comparisons.
                             QVERIFY(!run.failure);
                             run.failure = failure;
                         });
    }
    // The stream goes while run still exists, since members are destroyed after this body, so a
    // late signal could not write into a dead record. If the client has already destroyed the
    // stream, the QPointer is null and the delete does nothing.
    ~StreamRecorder() { delete stream.data(); }

    // Turns the event loop until the stream has ended in either way, and returns false if it has
    // not done so within timeoutMs. A true result says nothing about success; callers check
    // failure or finished afterwards.
    bool wait(int timeoutMs = 5000) {
        return QTest::qWaitFor([this] { return run.ends() > 0; }, timeoutMs);
    }

    QPointer<OpenAICompatibleStream> stream;
    StreamRun run;
};

// Builds one server-sent event line. Compact JSON escapes a line feed in content as \n, so the
// only real line feed is the one added at the end, and a delta with a line break in it still
// travels as a single line. Characters outside ASCII stay as raw UTF-8 bytes, which the tests with
// cut pieces depend on.
QByteArray deltaLine(const QString& content) {
    const QJsonObject chunk{
        {"choices", QJsonArray{QJsonObject{{"delta", QJsonObject{{"content", content}}}}}}};
    return "data: " + QJsonDocument(chunk).toJson(QJsonDocument::Compact) + "\n";
}

// A model-list body of exactly size bytes that lists the model "a".
QByteArray modelListOfSize(qsizetype size) {
    const QByteArray head = R"({"data":[{"id":"a"}],"pad":")";
    const QByteArray tail = R"("})";
    // The filler sits in a JSON member of its own, so the body stays valid at any length. Head and
    // tail take 28 and 2 bytes: for a size of 100 the filler is 70 bytes. The size must be at
    // least 30 for the total to come out right.
    return head + QByteArray(size - head.size() - tail.size(), 'x') + tail;
}

CompletionInput input(const QString& text = QStringLiteral("This sentense has a typo.")) {
    return {QStringLiteral("llama-3.3-70b"), QStringLiteral("Fix the spelling."), text, {}, {}};
}

TransformFailure modelFailed(const QString& text) {
    return RewriteError::modelFailed(text);
}

} // namespace

class TestOpenAICompatibleProvider : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void sessionTimeouts_data();
    void sessionTimeouts();
    void rewriteErrors_data();
    void rewriteErrors();

    void modelListRequest();
    void modelListCredentials_data();
    void modelListCredentials();
    void legacyKeyMovesToCurrentAccount();
    void legacyKeyMoveFailureIsKeychain();
    void modelListAnswers_data();
    void modelListAnswers();
    void redirects_data();
    void redirects();
    void redirectLoopEnds();
    void refusedConnection();
    void invalidEndpointSendsNothing();
    void modelListTimesOut();
    void wholeRequestTimeOut();
    void destroyedContextCancelsModelList();

    void completionStreams();
    void completionAnthropicHeaders();
    void streamInAnyCut_data();
    void streamInAnyCut();
    void completionFailures_data();
    void completionFailures();
    void completionFailsBeforeSending_data();
    void completionFailsBeforeSending();
    void completionRedirectToAnotherHost();
    void completionFollowsRedirectToItself();
    void completionStallTimesOut();
    void completionLostMidStream();
    void completionEndings_data();
    void completionEndings();
    void cancellationClosesTheConnection();
    void cancelFromPartialStopsEvents();
    void cancelWhileReadingKeySendsNothing();
    void deletingAStreamAbortsSilently();
    void destroyingTheClientEndsItsRequests();
    void logLinesCarryLengthsAndIdsOnly();

private:
    // An endpoint that demands a key and whose address is the local server. Its id "groq" is also
    // the account under which init() stores "sk-stored", so a stored credential works here without
    // further setup.
    ProviderEndpoint groq() const {
        return {"groq", "Groq", m_server->url("/v1"), EndpointAuthenticationPolicy::Required};
    }
    // Goes through resolve() like an address typed by a user, and yields an endpoint that works
    // without a key. The optional is dereferenced unchecked, so this relies on resolve() accepting
    // the server's own plain http address.
    ProviderEndpoint custom() const {
        return *ProviderEndpoint::resolve("custom", m_server->url("/v1").toString());
    }
    // The client works on the key store itself, not on a copy: tests see its moves in m_keys and
    // change the store after the client is built. The store must therefore outlive the client,
    // which holds as long as tests keep the client in a local variable that is gone before
    // cleanup() runs.
    std::unique_ptr<OpenAICompatibleProvider> provider(const ProviderEndpoint& endpoint) {
        return std::make_unique<OpenAICompatibleProvider>(endpoint, *m_keys, m_timeouts);
    }
    ModelListResult fetch(OpenAICompatibleProvider& client, const EndpointCredential& credential) {
        std::optional<ModelListResult> result;
        client.fetchModels(credential, this, [&](const ModelListResult& r) { result = r; });
        // On a time-out there is no value to return, and a late callback would write into the
        // local result after it had gone out of scope. Ending the whole program avoids both;
        // QVERIFY could not be used, as its bare return does not fit a function with a result.
        if (!QTest::qWaitFor([&] { return result.has_value(); }, 5000))
            qFatal("model list never finished");
        return *result;
    }

    std::unique_ptr<TestHttpServer> m_server;
    std::unique_ptr<MemoryAPIKeys> m_keys;
    // Generous, so that a busy machine never times out a test that does not mean to.
    Timeouts m_timeouts{2000ms, 10000ms};
    static constexpr Timeouts shortTimeouts{300ms, 3000ms};
};

void TestOpenAICompatibleProvider::init() {
    m_server = std::make_unique<TestHttpServer>();
    QVERIFY(m_server->isListening());
    m_keys = std::make_unique<MemoryAPIKeys>();
    // The account name has to match the id in groq(). Tests that need an empty or a different
    // store replace or clear this entry before they build the client.
    m_keys->keys.insert("groq", "sk-stored");
}

void TestOpenAICompatibleProvider::cleanup() {
    m_server.reset();
    m_keys.reset();
}

// The time-out is cut to whole seconds and raised to at least 8, which gives the request time. The
// resource time is 2 seconds more, and the inactivity time is the request time but at most 60
// seconds. So 9900 ms gives 9, 11 and 9, while 5900 ms is cut to 5, raised to 8, and gives 8, 10
// and 8.
void TestOpenAICompatibleProvider::sessionTimeouts_data() {
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<int>("requestS");
    QTest::addColumn<int>("resourceS");
    QTest::addColumn<int>("inactivityS");
    QTest::newRow("the hub's 120 seconds") << 120000 << 120 << 122 << 60;
    QTest::newRow("30 seconds") << 30000 << 30 << 32 << 30;
    QTest::newRow("fraction dropped") << 9900 << 9 << 11 << 9;
    QTest::newRow("floors") << 5900 << 8 << 10 << 8;
    QTest::newRow("zero") << 0 << 8 << 10 << 8;
}

void TestOpenAICompatibleProvider::sessionTimeouts() {
    QFETCH(int, timeoutMs);
    QFETCH(int, requestS);
    QFETCH(int, resourceS);
    QFETCH(int, inactivityS);
    const Timeouts timeouts = Timeouts::forTimeout(std::chrono::milliseconds(timeoutMs));
    QCOMPARE(timeouts, Timeouts({std::chrono::seconds(requestS), std::chrono::seconds(resourceS)}));
    QCOMPARE(timeouts.inactivity(), std::chrono::seconds(inactivityS));
}

void TestOpenAICompatibleProvider::rewriteErrors_data() {
    using F = ProviderConnectionFailure;
    QTest::addColumn<ProviderConnectionFailure>("failure");
    QTest::addColumn<RewriteError>("error");
    QTest::newRow("status") << F::status(500)
                            << RewriteError::modelFailed("The provider returned error 500.");
    QTest::newRow("invalid endpoint")
        << F::invalidEndpoint()
        << RewriteError::modelUnavailable(
               UnavailableReason::misconfigured("Enter a valid provider base URL."));
    QTest::newRow("missing credential")
        << F::missingCredential()
        << RewriteError::modelUnavailable(UnavailableReason::missingAPIKey());
    QTest::newRow("keychain") << F::keychain()
                              << RewriteError::modelUnavailable(UnavailableReason::keychainError());
    QTest::newRow("unauthorized") << F::unauthorized()
                                  << RewriteError::modelUnavailable(
                                         UnavailableReason::rejectedAPIKey());
    QTest::newRow("forbidden") << F::forbidden()
                               << RewriteError::modelUnavailable(
                                      UnavailableReason::rejectedAPIKey());
    QTest::newRow("not found") << F::notFound()
                               << RewriteError::modelFailed(
                                      "Models weren’t found. Check that the base URL includes the "
                                      "API version, such as /v1.");
    QTest::newRow("timed out") << F::timedOut()
                               << RewriteError::modelFailed("The provider timed out. Try again.");
    QTest::newRow("network")
        << F::network()
        << RewriteError::modelFailed(
               "Couldn’t reach the provider. Check the URL and your connection.");
    QTest::newRow("invalid response")
        << F::invalidResponse()
        << RewriteError::modelFailed("The provider returned an invalid model list.");
    QTest::newRow("empty models") << F::emptyModels()
                                  << RewriteError::modelFailed("The provider returned no models.");
    // The one message in this table that names the provider, which is why rewriteErrors() asks a
    // client built for the Groq endpoint. The other texts speak of "the provider" or carry a
    // reason instead of a text.
    QTest::newRow("too large") << F::responseTooLarge()
                               << RewriteError::modelFailed("Groq response was too large");
}

void TestOpenAICompatibleProvider::rewriteErrors() {
    QFETCH(ProviderConnectionFailure, failure);
    QFETCH(RewriteError, error);
    QCOMPARE(provider(groq())->rewriteError(failure), error);
}

void TestOpenAICompatibleProvider::modelListRequest() {
    auto client = provider(groq());
    ScriptedResponse answer = ScriptedResponse::json(
        200, R"({"data":[{"id":"llama-3.3-70b"},{"id":"whisper-large-v3"},{"id":"gemma2-9b"}]})");
    // Both answers try to set a cookie. Only the second request can show whether the first one was
    // kept, so the cookie check further down looks at that one.
    answer.headers.append(HttpHeader{"Set-Cookie", "session=abc; Path=/"});
    m_server->enqueue(answer);
    m_server->enqueue(answer);

    // The server lists llama, whisper, gemma; the result drops the whisper model and is sorted by
    // name. The sorting belongs to the client, since the filter by itself keeps the order it is
    // given.
    const ModelListResult expected = QStringList{"gemma2-9b", "llama-3.3-70b"};
    // White space around a typed key is removed before use. Besides giving the expected "Bearer
    // sk-typed", this keeps the line feed at the end out of a header value.
    QCOMPARE(fetch(*client, EndpointCredential::candidate("  sk-typed \n")), expected);
    QCOMPARE(fetch(*client, EndpointCredential::stored()), expected);

    QCOMPARE(m_server->requestCount(), 2);
    const RecordedRequest& first = m_server->requests()[0];
    QCOMPARE(first.method, "GET");
    QCOMPARE(first.target, "/v1/models");
    QCOMPARE(first.header("Authorization"), "Bearer sk-typed");
    QCOMPARE(first.headerCount("Content-Type"), 1);
    QCOMPARE(first.header("Content-Type"), "application/json");
    QCOMPARE(first.header("Accept-Encoding"), "identity"); // sizes count the bytes received
    QVERIFY(first.body.isEmpty());
    const RecordedRequest& second = m_server->requests()[1];
    QCOMPARE(second.header("Authorization"), "Bearer sk-stored");
    QVERIFY2(!second.hasHeader("Cookie"), "cookies must be neither kept nor sent");
}

void TestOpenAICompatibleProvider::modelListCredentials_data() {
    QTest::addColumn<bool>("customEndpoint");
    QTest::addColumn<EndpointCredential>("credential");
    QTest::addColumn<bool>("readFails");
    QTest::addColumn<std::optional<ProviderConnectionFailure>>("failure");
    QTest::addColumn<QByteArray>("authorization"); // when sent; empty: no header
    // What happens without a usable key depends on the endpoint. Where a key is required, a blank
    // or absent one fails as a missing credential before anything is sent; where it is optional,
    // the request goes out with no Authorization header. A key store that cannot be read is a
    // failure of its own and must not pass for a store without a key.
    const auto missing = std::optional(ProviderConnectionFailure::missingCredential());
    const std::optional<ProviderConnectionFailure> ok;

    QTest::newRow("blank candidate, required")
        << false << EndpointCredential::candidate(" \t\n") << false << missing << QByteArray();
    QTest::newRow("none, required")
        << false << EndpointCredential::none() << false << missing << QByteArray();
    QTest::newRow("none, optional")
        << true << EndpointCredential::none() << false << ok << QByteArray();
    QTest::newRow("blank candidate, optional")
        << true << EndpointCredential::candidate("  ") << false << ok << QByteArray();
    QTest::newRow("stored, none stored, optional")
        << true << EndpointCredential::stored() << false << ok << QByteArray();
    QTest::newRow("stored key") << false << EndpointCredential::stored() << false << ok
                                << QByteArray("Bearer sk-stored");
    QTest::newRow("key store fails")
        << false << EndpointCredential::stored() << true
        << std::optional(ProviderConnectionFailure::keychain()) << QByteArray();
    QTest::newRow("typed key on optional endpoint")
        << true << EndpointCredential::candidate("k") << false << ok << QByteArray("Bearer k");
}

void TestOpenAICompatibleProvider::modelListCredentials() {
    QFETCH(bool, customEndpoint);
    QFETCH(EndpointCredential, credential);
    QFETCH(bool, readFails);
    QFETCH(std::optional<ProviderConnectionFailure>, failure);
    QFETCH(QByteArray, authorization);
    m_keys->failReads = readFails;
    auto client = provider(customEndpoint ? custom() : groq());
    // The answer is queued even for rows that expect no request. A request sent by mistake would
    // then come back as a model list and fail the comparison at once, instead of waiting for a
    // time-out.
    m_server->enqueue(ScriptedResponse::json(200, R"({"data":[{"id":"m"}]})"));

    const ModelListResult result = fetch(*client, credential);
    if (failure) {
        QCOMPARE(result, ModelListResult(*failure));
        QCOMPARE(m_server->requestCount(), 0);
        return;
    }
    QCOMPARE(result, ModelListResult(QStringList{"m"}));
    QCOMPARE(m_server->requestCount(), 1);
    const RecordedRequest& request = m_server->requests()[0];
    QCOMPARE(request.header("Authorization"), authorization);
    // Comparing the value alone could not tell an absent header from one sent with an empty value,
    // so its presence is checked as well.
    QCOMPARE(request.hasHeader("Authorization"), !authorization.isEmpty());
}

void TestOpenAICompatibleProvider::legacyKeyMovesToCurrentAccount() {
    const ProviderEndpoint endpoint = custom();
    const QString legacy = *endpoint.legacyCredentialAccount();
    // Replaces the whole store, so the legacy account is the only one with a key when the first
    // fetch begins. The later comparison of the complete table then proves both halves of the
    // move: the key has arrived under the current account and has left the old one.
    m_keys->keys = {{legacy, "sk-old"}};
    auto client = provider(endpoint);
    m_server->enqueue(ScriptedResponse::json(200, R"({"data":[{"id":"m"}]})"));
    m_server->enqueue(ScriptedResponse::json(200, R"({"data":[{"id":"m"}]})"));

    QVERIFY(std::holds_alternative<QStringList>(fetch(*client, EndpointCredential::stored())));
    QCOMPARE(m_server->requests()[0].header("Authorization"), "Bearer sk-old");
    QCOMPARE(m_keys->keys, (QHash<QString, QString>{{endpoint.credentialAccount(), "sk-old"}}));

    // The next call finds the key under the current account.
    m_keys->reads = 0;
    QVERIFY(std::holds_alternative<QStringList>(fetch(*client, EndpointCredential::stored())));
    QCOMPARE(m_server->requests()[1].header("Authorization"), "Bearer sk-old");
    QCOMPARE(m_keys->reads, 1); // the legacy account is not asked again

    // A key under both accounts: the current one wins and the older copy goes.
    m_keys->keys.insert(legacy, "sk-older");
    std::optional<OpenAICompatibleProvider::StoredKeyResult> stored;
    client->storedAPIKey(this, [&](const auto& result) { stored = result; });
    QTRY_VERIFY(stored.has_value());
    QCOMPARE(*stored, OpenAICompatibleProvider::StoredKeyResult(std::optional<QString>("sk-old")));
    // The removal of the older copy may still be under way when the key is handed over, so it is
    // waited for separately and not checked directly after the result.
    QTRY_VERIFY(!m_keys->keys.contains(legacy));
}

// When the key cannot be saved under the current account, the fetch fails as a key store error
// although the key itself was read. Nothing is sent, and the legacy entry must survive: removing
// it after a failed save would lose the user's only copy.
void TestOpenAICompatibleProvider::legacyKeyMoveFailureIsKeychain() {
    const ProviderEndpoint endpoint = custom();
    m_keys->keys = {{*endpoint.legacyCredentialAccount(), "sk-old"}};
    m_keys->failSaves = true;
    auto client = provider(endpoint);
    QCOMPARE(fetch(*client, EndpointCredential::stored()),
             ModelListResult(ProviderConnectionFailure::keychain()));
    QCOMPARE(m_server->requestCount(), 0);
    QVERIFY(m_keys->keys.contains(*endpoint.legacyCredentialAccount()));
}

void TestOpenAICompatibleProvider::modelListAnswers_data() {
    using F = ProviderConnectionFailure;
    QTest::addColumn<QList<ScriptedResponse>>("answers");
    QTest::addColumn<ModelListResult>("expected");
    const ModelListResult listA = QStringList{"a"};
    const auto chunked = [](ScriptedResponse response) {
        response.framing = ScriptedResponse::Framing::Chunked;
        return response;
    };
    // Sends a Content-Length of the caller's choice and then drops the connection. The announced
    // length may be above or below what is really sent, so the two cases can be told apart from a
    // body that merely has the wrong size.
    const auto announcing = [](ScriptedResponse response, qint64 length) {
        response.announcedLength = length;
        response.ending = ScriptedResponse::Ending::DropConnection;
        return response;
    };
    const ScriptedResponse big500 = ScriptedResponse::json(500, QByteArray(600000, ' '));

    QTest::newRow("401") << QList{ScriptedResponse::json(401, "{}")}
                         << ModelListResult(F::unauthorized());
    QTest::newRow("401 asking for credentials") << QList{[] {
        ScriptedResponse r = ScriptedResponse::json(401, "{}");
        r.headers.append(HttpHeader{"WWW-Authenticate", "Basic realm=\"api\""});
        return r;
    }()} << ModelListResult(F::unauthorized());
    QTest::newRow("403") << QList{ScriptedResponse::json(403, "{}")}
                         << ModelListResult(F::forbidden());
    QTest::newRow("404") << QList{ScriptedResponse::json(404, "{}")}
                         << ModelListResult(F::notFound());
    // The body is not JSON, yet the result is the status: for an error status the content is not
    // parsed, only held to the size limit.
    QTest::newRow("500") << QList{ScriptedResponse::json(500, "oops")}
                         << ModelListResult(F::status(500));
    QTest::newRow("400") << QList{ScriptedResponse::json(400, "{}")}
                         << ModelListResult(F::status(400));
    QTest::newRow("429") << QList{ScriptedResponse::json(429, "{}")}
                         << ModelListResult(F::status(429));
    // The body is read within the limit before the status counts.
    QTest::newRow("500 announcing 600000 bytes")
        << QList{big500} << ModelListResult(F::responseTooLarge());
    QTest::newRow("500 with 600000 chunked bytes")
        << QList{chunked(big500)} << ModelListResult(F::responseTooLarge());
    // The announced length is enough to refuse the answer. Without that early check the short body
    // and the dropped connection would show up as a network failure instead.
    QTest::newRow("600000 announced, few sent")
        << QList{announcing(ScriptedResponse::json(200, R"({"data":[]})"), 600000)}
        << ModelListResult(F::responseTooLarge());
    QTest::newRow("exactly the limit, announced")
        << QList{ScriptedResponse::json(200, modelListOfSize(Wire::responseByteLimit))} << listA;
    QTest::newRow("exactly the limit, chunked")
        << QList{chunked(ScriptedResponse::json(200, modelListOfSize(Wire::responseByteLimit)))}
        << listA;
    QTest::newRow("one byte over, announced")
        << QList{ScriptedResponse::json(200, modelListOfSize(Wire::responseByteLimit + 1))}
        << ModelListResult(F::responseTooLarge());
    QTest::newRow("one byte over, chunked")
        << QList{chunked(ScriptedResponse::json(200, modelListOfSize(Wire::responseByteLimit + 1)))}
        << ModelListResult(F::responseTooLarge());
    // The body has 21 bytes and 100 are announced. What arrived is complete JSON that lists a
    // model, but a body cut short of its length counts as lost and is not used.
    QTest::newRow("announced more than sent")
        << QList{announcing(ScriptedResponse::json(200, R"({"data":[{"id":"a"}]})"), 100)}
        << ModelListResult(F::network());
    // Here the announced length is exactly the 21 bytes of the JSON. The bytes after it are no
    // longer part of the body, so "garbage" never reaches the parser, which would reject the
    // answer.
    QTest::newRow("announced less than sent")
        << QList{announcing(ScriptedResponse::json(200, R"({"data":[{"id":"a"}]}garbage)"),
                            QByteArray(R"({"data":[{"id":"a"}]})").size())}
        << listA;
    QTest::newRow("body ended by closing") << QList{[] {
        ScriptedResponse r = ScriptedResponse::json(200, R"({"data":[{"id":"a"}]})");
        r.framing = ScriptedResponse::Framing::UntilClose;
        return r;
    }()} << listA;
    QTest::newRow("dropped mid-body") << QList{[] {
        ScriptedResponse r = ScriptedResponse::eventStream({R"({"data":[)"});
        r.ending = ScriptedResponse::Ending::DropConnection;
        return r;
    }()} << ModelListResult(F::network());
    // Qt sends a request once more when the connection drops before any answer.
    QTest::newRow("dropped before any answer")
        << QList{ScriptedResponse::drop(), ScriptedResponse::drop()}
        << ModelListResult(F::network());
    QTest::newRow("not JSON") << QList{ScriptedResponse::json(200, "<html>")}
                              << ModelListResult(F::invalidResponse());
    // The answer is well formed and lists one model, which the chat filter then removes. The check
    // for an empty list has to come after the filter for this to be reported as no models.
    QTest::newRow("no chat model")
        << QList{ScriptedResponse::json(200, R"({"data":[{"id":"tts-1"}]})")}
        << ModelListResult(F::emptyModels());
}

void TestOpenAICompatibleProvider::modelListAnswers() {
    QFETCH(QList<ScriptedResponse>, answers);
    QFETCH(ModelListResult, expected);
    for (const ScriptedResponse& answer : answers)
        m_server->enqueue(answer);
    auto client = provider(groq());
    QCOMPARE(fetch(*client, EndpointCredential::stored()), expected);
}

void TestOpenAICompatibleProvider::redirects_data() {
    QTest::addColumn<QByteArray>("location"); // "%1" stands for the server's port
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("followed");
    QTest::newRow("same URL, absolute")
        << QByteArray("http://127.0.0.1:%1/v1/models") << 307 << true;
    QTest::newRow("same URL, relative") << QByteArray("/v1/models") << 302 << true;
    QTest::newRow("other path") << QByteArray("/v2/models") << 302 << false;
    QTest::newRow("with a query") << QByteArray("/v1/models?page=2") << 302 << false;
    QTest::newRow("other host name") << QByteArray("http://localhost:%1/v1/models") << 302 << false;
    QTest::newRow("other port") << QByteArray("http://127.0.0.1:1/v1/models") << 301 << false;
    QTest::newRow("other scheme") << QByteArray("https://127.0.0.1:%1/v1/models") << 308 << false;
    QTest::newRow("user information")
        << QByteArray("http://me@127.0.0.1:%1/v1/models") << 307 << false;
}

void TestOpenAICompatibleProvider::redirects() {
    QFETCH(QByteArray, location);
    QFETCH(int, status);
    QFETCH(bool, followed);
    location.replace("%1", QByteArray::number(m_server->port()));
    ScriptedResponse redirect = ScriptedResponse::redirect(status, location);
    redirect.pieces = {"<a href=\"elsewhere\">moved</a>"}; // a body that must not be read
    m_server->enqueue(redirect);
    // Queued for the refused rows too: if such a redirect were followed to this server, the fetch
    // would return "a" and the row would fail.
    m_server->enqueue(ScriptedResponse::json(200, R"({"data":[{"id":"a"}]})"));
    auto client = provider(groq());

    const ModelListResult result = fetch(*client, EndpointCredential::stored());
    if (followed) {
        QCOMPARE(result, ModelListResult(QStringList{"a"}));
        QCOMPARE(m_server->requestCount(), 2);
        const RecordedRequest& again = m_server->requests()[1];
        QCOMPARE(again.target, "/v1/models");
        QCOMPARE(again.header("Content-Type"), "application/json");
        QCOMPARE(again.header("Authorization"), "Bearer sk-stored");
    } else {
        QCOMPARE(result, ModelListResult(ProviderConnectionFailure::status(status)));
        // Gives a wrongly followed request time to arrive before the count is taken; checking at
        // once could miss it.
        QTest::qWait(50);
        QCOMPARE(m_server->requestCount(), 1);
    }
}

void TestOpenAICompatibleProvider::redirectLoopEnds() {
    // A handler answers however many requests come, unlike a queue of fixed length. The server
    // side of the loop has no end, so only the client's own limit can stop it.
    m_server->setHandler(
        [](const RecordedRequest&) { return ScriptedResponse::redirect(302, "/v1/models"); });
    auto client = provider(groq());
    QCOMPARE(fetch(*client, EndpointCredential::stored()),
             ModelListResult(ProviderConnectionFailure::network()));
    QCOMPARE(m_server->requestCount(), 51); // the request and the 50 redirects Qt would follow
}

void TestOpenAICompatibleProvider::refusedConnection() {
    // The address must be taken before the server goes. For the same reason the endpoint is
    // written out below: groq() would dereference the m_server that has just been reset.
    const QUrl closed = m_server->url("/v1");
    m_server.reset(); // nothing listens on that port any more
    const ProviderEndpoint endpoint{"groq", "Groq", closed, EndpointAuthenticationPolicy::Required};
    auto client = provider(endpoint);
    QCOMPARE(fetch(*client, EndpointCredential::stored()),
             ModelListResult(ProviderConnectionFailure::network()));

    StreamRecorder recorder(client->transformStream(input()));
    QVERIFY(recorder.wait());
    // The same fault takes two forms: fetchModels() reports the connection failure itself, while a
    // stream reports it as a rewrite error with that failure's message as text.
    QCOMPARE(recorder.run.failure, modelFailed(ProviderConnectionFailure::network().message()));
    QVERIFY(recorder.run.events.isEmpty());
}

void TestOpenAICompatibleProvider::invalidEndpointSendsNothing() {
    // Plain http is only for this machine: the endpoint's own check refuses the request.
    const ProviderEndpoint endpoint{"groq", "Groq", QUrl("http://example.com/v1"),
                                    EndpointAuthenticationPolicy::Required};
    auto client = provider(endpoint);
    QCOMPARE(fetch(*client, EndpointCredential::stored()),
             ModelListResult(ProviderConnectionFailure::invalidEndpoint()));
    StreamRecorder recorder(client->transformStream(input()));
    QVERIFY(recorder.wait());
    QCOMPARE(recorder.run.failure,
             TransformFailure(RewriteError::modelUnavailable(
                 UnavailableReason::misconfigured("Enter a valid provider base URL."))));
}

void TestOpenAICompatibleProvider::modelListTimesOut() {
    m_timeouts = shortTimeouts;
    m_server->enqueue(ScriptedResponse::stall());
    auto client = provider(groq());
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(fetch(*client, EndpointCredential::stored()),
             ModelListResult(ProviderConnectionFailure::timedOut()));
    // The inactivity limit is 300 ms and the one for the whole request 3000 ms. Ending before 2500
    // ms shows that the first of them fired. The lower bound lies a little under 300 ms because
    // timers may fire slightly early.
    QVERIFY2(clock.elapsed() >= 250 && clock.elapsed() < 2500,
             qPrintable(QString::number(clock.elapsed())));
    QTRY_VERIFY(m_server->clientClosedEarly(0));
}

void TestOpenAICompatibleProvider::wholeRequestTimeOut() {
    // A byte every 100 ms keeps the inactivity time-out away; the whole-request one ends it.
    ScriptedResponse drip = ScriptedResponse::eventStream(QList<QByteArray>(100, ":\n"), 100);
    m_server->enqueue(drip);
    m_timeouts = {300ms, 1000ms};
    auto client = provider(groq());
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(fetch(*client, EndpointCredential::stored()),
             ModelListResult(ProviderConnectionFailure::timedOut()));
    // The drip would go on for about 10 seconds, 100 pieces at 100 ms each. An end between 900 and
    // 3000 ms can come neither from the 300 ms inactivity limit nor from the body running out,
    // which leaves the limit of 1000 ms.
    QVERIFY2(clock.elapsed() >= 900 && clock.elapsed() < 3000,
             qPrintable(QString::number(clock.elapsed())));
}

void TestOpenAICompatibleProvider::destroyedContextCancelsModelList() {
    m_timeouts = shortTimeouts;
    m_server->enqueue(ScriptedResponse::stall());
    auto client = provider(groq());
    auto context = std::make_unique<QObject>();
    bool called = false;
    client->fetchModels(EndpointCredential::stored(), context.get(),
                        [&](const ModelListResult&) { called = true; });
    // The request has to be on its way before the context dies, so that this half tests the abort
    // of a running transfer. The second half destroys the context without letting the event loop
    // turn in between.
    QTRY_COMPARE(m_server->requestCount(), 1);
    context.reset();
    QTRY_VERIFY(m_server->clientClosedEarly(0));
    QTest::qWait(400); // past the time-out: nothing may arrive
    QVERIFY(!called);

    // Gone before the request could start: nothing is sent at all.
    context = std::make_unique<QObject>();
    client->fetchModels(EndpointCredential::candidate("sk-typed"), context.get(),
                        [&](const ModelListResult&) { called = true; });
    // The typed key needs no look into the store, so nothing but the deferred start separates the
    // call from sending. The count stays at 1, the request from the first half.
    context.reset();
    QTest::qWait(100);
    QCOMPARE(m_server->requestCount(), 1);
    QVERIFY(!called);
}

void TestOpenAICompatibleProvider::completionStreams() {
    // The third delta is cut at byte 20, in the middle of its line, and the pieces come 20 ms
    // apart. The client has to keep the unfinished part until the rest arrives. The comment line
    // in front and the blank lines must give no events.
    m_server->enqueue(
        ScriptedResponse::eventStream({": connected\n\n", deltaLine("Th"), deltaLine("is sentence"),
                                       deltaLine(" has a typo.\n").left(20),
                                       deltaLine(" has a typo.\n").mid(20), "data: [DONE]\n\n"},
                                      20));
    auto client = provider(groq());
    const CompletionInput request = input();
    StreamRecorder recorder(client->transformStream(request));
    QVERIFY(recorder.run.events.isEmpty()); // nothing before the event loop runs
    QVERIFY(recorder.wait());

    QCOMPARE(recorder.run.failure, std::nullopt);
    QCOMPARE(recorder.run.finished, 1);
    // A partial carries the whole text so far and not just the new piece: "Th" is followed by
    // "This sentence". Partials keep the line feed the model sent, and only the completed text is
    // trimmed.
    QCOMPARE(
        recorder.run.events,
        (QList{TransformStreamEvent::partial("Th"), TransformStreamEvent::partial("This sentence"),
               TransformStreamEvent::partial("This sentence has a typo.\n"),
               TransformStreamEvent::completed("This sentence has a typo.")}));

    QCOMPARE(m_server->requestCount(), 1);
    const RecordedRequest& sent = m_server->requests()[0];
    QCOMPARE(sent.method, "POST");
    QCOMPARE(sent.target, "/v1/chat/completions");
    QCOMPARE(sent.header("Authorization"), "Bearer sk-stored");
    QCOMPARE(sent.headerCount("Content-Type"), 1);
    QCOMPARE(sent.header("Content-Type"), "application/json");
    QCOMPARE(sent.header("Accept-Encoding"), "identity");
    // Both sides are parsed before they are compared, so spacing and the order of members do not
    // matter. std::get throws if the body could not be built, which keeps an error from passing as
    // an empty document.
    QCOMPARE(QJsonDocument::fromJson(sent.body),
             QJsonDocument::fromJson(std::get<QByteArray>(Wire::chatCompletionBody(request))));
}

// One answer with a comment, CRLF line ends and multi-byte characters, cut in various ways.
QByteArray cutTestBody() {
    return ": connected\r\n\r\n" + deltaLine("Caf").replace("\n", "\r\n") +
           deltaLine(QString::fromUtf8("\xC3\xA9 \xF0\x9F\x98\x80")) + "data: [DONE]\n\n";
}

void TestOpenAICompatibleProvider::streamInAnyCut_data() {
    QTest::addColumn<QList<QByteArray>>("pieces");
    const QByteArray body = cutTestBody();
    QList<QByteArray> bytes;
    for (char byte : body)
        bytes.append(QByteArray(1, byte));
    // The emoji takes four bytes and is cut after two, the accented letter takes two and is cut
    // after one. Decoding each piece by itself would give replacement characters, so bytes may be
    // turned into text only once a line is whole.
    const qsizetype inEmoji = body.indexOf("\xF0\x9F") + 2;
    const qsizetype inAccent = body.indexOf("\xC3") + 1;
    QTest::newRow("one chunk") << QList{body};
    QTest::newRow("one byte per chunk") << bytes;
    QTest::newRow("cut inside characters")
        << QList{body.left(inAccent), body.mid(inAccent, inEmoji - inAccent), body.mid(inEmoji)};
}

void TestOpenAICompatibleProvider::streamInAnyCut() {
    QFETCH(QList<QByteArray>, pieces);
    QCOMPARE(pieces.join(), cutTestBody());
    m_server->enqueue(ScriptedResponse::eventStream(pieces, pieces.size() > 1 ? 2 : 0));
    auto client = provider(groq());
    StreamRecorder recorder(client->transformStream(input()));
    QVERIFY(recorder.wait());
    const QString text = QString::fromUtf8("Caf\xC3\xA9 \xF0\x9F\x98\x80");
    // The expected events are the same for each row. Partials follow the lines and not the chunks,
    // so even one byte per chunk gives two of them.
    QCOMPARE(recorder.run.events,
             (QList{TransformStreamEvent::partial("Caf"), TransformStreamEvent::partial(text),
                    TransformStreamEvent::completed(text)}));
}

void TestOpenAICompatibleProvider::completionAnthropicHeaders() {
    m_keys->keys.insert("anthropic", "sk-ant");
    m_server->enqueue(ScriptedResponse::eventStream({deltaLine("ok")}));
    // The address is that of the test server, so the extra headers cannot depend on Anthropic's
    // host name. The key goes out twice, as bearer token and as x-api-key.
    auto client = provider(
        {"anthropic", "Anthropic", m_server->url("/v1"), EndpointAuthenticationPolicy::Required});
    StreamRecorder recorder(client->transformStream(input()));
    QVERIFY(recorder.wait());
    QCOMPARE(recorder.run.finished, 1);
    const RecordedRequest& sent = m_server->requests()[0];
    QCOMPARE(sent.header("Authorization"), "Bearer sk-ant");
    QCOMPARE(sent.header("x-api-key"), "sk-ant");
    QCOMPARE(sent.header("anthropic-version"), "2023-06-01");
}

void TestOpenAICompatibleProvider::completionFailures_data() {
    QTest::addColumn<ScriptedResponse>("answer");
    QTest::addColumn<TransformFailure>("failure");
    QTest::addColumn<int>("partials");
    const TransformFailure rejected =
        RewriteError::modelUnavailable(UnavailableReason::rejectedAPIKey());
    const TransformFailure tooLarge = modelFailed("Groq response was too large");
    const TransformFailure empty = modelFailed("Empty model response");
    const QString half(Wire::responseByteLimit / 2, 'a');

    QTest::newRow("401") << ScriptedResponse::json(401, "{}") << rejected << 0;
    QTest::newRow("403") << ScriptedResponse::json(403, "{}") << rejected << 0;
    QTest::newRow("404") << ScriptedResponse::json(404, "{}")
                         << modelFailed(ProviderConnectionFailure::notFound().message()) << 0;
    // Differs from the model list, where the same answer counts as too large: a completion judges
    // the status first and does not wait for the body of an error.
    QTest::newRow("500 before its body") << ScriptedResponse::json(500, QByteArray(600000, ' '))
                                         << modelFailed("The provider returned error 500.") << 0;
    // The announced length refuses the answer before its content is looked at. The body begins
    // with a valid delta, yet no partial may appear.
    QTest::newRow("announcing 600000 bytes") << [] {
        ScriptedResponse r = ScriptedResponse::json(200, deltaLine("a"));
        r.announcedLength = 600000;
        r.ending = ScriptedResponse::Ending::DropConnection;
        return r;
    }() << tooLarge << 0;
    // The status is judged when the headers arrive, not when a body byte comes.
    QTest::newRow("500 whose body never comes") <<
        [] {
            ScriptedResponse r = ScriptedResponse::eventStream({});
            r.status = 500;
            r.ending = ScriptedResponse::Ending::Stall;
            return r;
        }() << modelFailed("The provider returned error 500.")
                                                << 0;
    QTest::newRow("no text") << ScriptedResponse::eventStream({"data: [DONE]\n"}) << empty << 0;
    // White space is text while it streams, hence one partial, but trimming leaves nothing of it
    // at the end. The stream must then fail and not complete with an empty text that would replace
    // the user's own.
    QTest::newRow("only white space")
        << ScriptedResponse::eventStream({deltaLine(" \n ")}) << empty << 1;
    // Only the line feed is missing and the JSON is whole. A line counts once its line feed has
    // come, so the delta is dropped and no text remains.
    QTest::newRow("last line unfinished")
        << ScriptedResponse::eventStream({deltaLine("a").chopped(1)}) << empty << 0;
    // The two halves fill the limit exactly and both give partials; "b" is one character too many
    // and ends the stream, so "c" is never looked at. The limit applies to the collected text: the
    // JSON around the deltas would have taken the raw bytes past it earlier.
    QTest::newRow("text over the limit")
        << ScriptedResponse::eventStream(
               {deltaLine(half), deltaLine(half), deltaLine("b"), deltaLine("c")})
        << tooLarge << 2;
    // The fault mended here: a line without a line feed used to grow until the time-out.
    QTest::newRow("endless line") << ScriptedResponse::eventStream(
                                         {"data: ", QByteArray(Wire::streamLineByteLimit / 2, 'x'),
                                          QByteArray(Wire::streamLineByteLimit / 2, 'x')})
                                  << tooLarge << 0;
}

void TestOpenAICompatibleProvider::completionFailures() {
    QFETCH(ScriptedResponse, answer);
    QFETCH(TransformFailure, failure);
    QFETCH(int, partials);
    m_server->enqueue(answer);
    auto client = provider(groq());
    StreamRecorder recorder(client->transformStream(input()));
    QVERIFY(recorder.wait());
    QCOMPARE(recorder.run.failure, failure);
    QCOMPARE(recorder.run.finished, 0);
    QCOMPARE(recorder.run.events.size(), partials);
    for (const TransformStreamEvent& event : recorder.run.events)
        QVERIFY(event.isPartial());
}

void TestOpenAICompatibleProvider::completionFailsBeforeSending_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("keyStored");
    QTest::addColumn<bool>("readFails");
    QTest::addColumn<TransformFailure>("failure");
    QTest::addColumn<bool>("keyRead");
    QTest::addColumn<double>("temperature");
    // The rows fix the order of the checks: the size of the input first, without touching the key
    // store, then the key, and last the encoding of the body. Where two faults meet, the earlier
    // check decides which one the user sees.
    const TransformFailure keychain =
        RewriteError::modelUnavailable(UnavailableReason::keychainError());
    const double nan = qQNaN();
    QTest::newRow("no key") << "t" << false << false
                            << TransformFailure(RewriteError::modelUnavailable(
                                   UnavailableReason::missingAPIKey()))
                            << true << 0.5;
    QTest::newRow("key store fails") << "t" << true << true << keychain << true << 0.5;
    // The temperature is unusable here as well, and the size is still what gets reported. The text
    // is plain ASCII, so its characters and its UTF-8 bytes are equal in number and it lies one
    // byte over the limit.
    QTest::newRow("input too large")
        << QString(Wire::inputByteLimit + 1, 'a') << true << false
        << TransformFailure(RewriteError::inputTooLarge()) << false << nan;
    // The body is encoded once the key is known, so the key's failure comes first.
    QTest::newRow("temperature not a number, key store fails")
        << "t" << true << true << keychain << true << nan;
    QTest::newRow("temperature not a number")
        << "t" << true << false
        << TransformFailure::other(QStringLiteral("temperature is not a finite number")) << true
        << nan;
}

void TestOpenAICompatibleProvider::completionFailsBeforeSending() {
    QFETCH(QString, text);
    QFETCH(bool, keyStored);
    QFETCH(bool, readFails);
    QFETCH(TransformFailure, failure);
    QFETCH(bool, keyRead);
    QFETCH(double, temperature);
    if (!keyStored)
        m_keys->keys.clear();
    m_keys->failReads = readFails;
    auto client = provider(groq());
    CompletionInput request = input(text);
    request.temperature = temperature;
    StreamRecorder recorder(client->transformStream(request));
    QVERIFY(recorder.wait());
    QCOMPARE(recorder.run.failure, failure);
    QCOMPARE(m_keys->reads > 0, keyRead);
    // A failed stream could still have a request on its way, so the server gets a moment before
    // the count is checked.
    QTest::qWait(50);
    QCOMPARE(m_server->requestCount(), 0);
}

void TestOpenAICompatibleProvider::completionRedirectToAnotherHost() {
    m_server->enqueue(ScriptedResponse::redirect(
        302, "http://localhost:" + QByteArray::number(m_server->port()) + "/v1/chat/completions"));
    auto client = provider(groq());
    StreamRecorder recorder(client->transformStream(input()));
    QVERIFY(recorder.wait());
    QCOMPARE(recorder.run.failure, modelFailed("The provider returned error 302."));
    QCOMPARE(m_server->requestCount(), 1);
}

void TestOpenAICompatibleProvider::completionFollowsRedirectToItself() {
    ScriptedResponse redirect = ScriptedResponse::redirect(307, "/v1/chat/completions");
    // A redirect body that looks like a real answer. Were it read as part of the stream, "not
    // this" would end up in the completed text.
    redirect.pieces = {deltaLine("not this")};
    m_server->enqueue(redirect);
    m_server->enqueue(ScriptedResponse::eventStream({deltaLine("ok")}));
    auto client = provider(groq());
    StreamRecorder recorder(client->transformStream(input()));
    QVERIFY(recorder.wait());
    QCOMPARE(recorder.run.finished, 1);
    QCOMPARE(recorder.run.events.last(), TransformStreamEvent::completed("ok"));
    QCOMPARE(m_server->requestCount(), 2);
    const RecordedRequest& again = m_server->requests()[1];
    // A 307 keeps the method, so the repeat must be a POST with the same body and not a bare GET.
    // The headers are checked again because the repeat has to carry each of them once, neither
    // lost nor doubled.
    QCOMPARE(again.method, "POST");
    QCOMPARE(again.body, m_server->requests()[0].body);
    QCOMPARE(again.headerCount("Content-Type"), 1);
    QCOMPARE(again.header("Content-Type"), "application/json");
    QCOMPARE(again.header("Accept-Encoding"), "identity");
}

void TestOpenAICompatibleProvider::completionStallTimesOut() {
    m_timeouts = shortTimeouts;
    m_server->enqueue(ScriptedResponse::stall());
    auto client = provider(groq());
    StreamRecorder recorder(client->transformStream(input()));
    QVERIFY(recorder.wait());
    // Not even headers have come at this point, so the time-out is reported with the provider's
    // message. The cases below differ in how far the answer got, and that alone changes the kind
    // of failure.
    QCOMPARE(recorder.run.failure, modelFailed("The provider timed out. Try again."));
    QTRY_VERIFY(m_server->clientClosedEarly(0));

    // Once the body streams, a stall is the transport's own failure, not a connection failure.
    ScriptedResponse slow = ScriptedResponse::eventStream({deltaLine("a")});
    slow.ending = ScriptedResponse::Ending::Stall;
    m_server->enqueue(slow);
    StreamRecorder streaming(client->transformStream(input()));
    QVERIFY(streaming.wait());
    QCOMPARE(streaming.run.events, QList{TransformStreamEvent::partial("a")});
    QVERIFY(streaming.run.failure && streaming.run.failure->isOther());

    // The same once the headers are in, before any of the body.
    ScriptedResponse headersOnly = ScriptedResponse::eventStream({});
    headersOnly.ending = ScriptedResponse::Ending::Stall;
    m_server->enqueue(headersOnly);
    StreamRecorder opened(client->transformStream(input()));
    QVERIFY(opened.wait());
    QVERIFY(opened.run.events.isEmpty());
    QVERIFY(opened.run.failure && opened.run.failure->isOther());
}

void TestOpenAICompatibleProvider::completionLostMidStream() {
    // The pieces come 10 ms apart and the final chunk is missing. The text received so far has
    // been shown as partials, but it must not be turned into a completed event: the caller would
    // take half a sentence for the whole answer.
    ScriptedResponse lost = ScriptedResponse::eventStream({deltaLine("a"), deltaLine("b")}, 10);
    lost.ending = ScriptedResponse::Ending::DropConnection;
    m_server->enqueue(lost);
    auto client = provider(groq());
    StreamRecorder recorder(client->transformStream(input()));
    QVERIFY(recorder.wait());
    QCOMPARE(recorder.run.events,
             (QList{TransformStreamEvent::partial("a"), TransformStreamEvent::partial("ab")}));
    QVERIFY(recorder.run.failure && recorder.run.failure->isOther());
    QCOMPARE(recorder.run.finished, 0);
}

void TestOpenAICompatibleProvider::completionEndings_data() {
    using Ending = ScriptedResponse::Ending;
    QTest::addColumn<ScriptedResponse>("answer");
    QTest::addColumn<bool>("completes"); // else it fails as a lost connection does
    QTest::addColumn<QStringList>("partials");
    const QList<QByteArray> cut{deltaLine("This"), deltaLine(" sente")};
    const QStringList both{"This", "This sente"};
    const QByteArray done = "data: [DONE]\n\n";
    const QByteArray stop = R"(data: {"choices":[{"delta":{},"finish_reason":"stop"}]})"
                            "\n";
    const auto closing = [](const QList<QByteArray>& pieces, Ending ending) {
        return ScriptedResponse::closeDelimitedEventStream(pieces, ending, 10);
    };
    const auto chunked = [](const QList<QByteArray>& pieces, Ending ending) {
        ScriptedResponse r = ScriptedResponse::eventStream(pieces, 10);
        r.ending = ending;
        return r;
    };
    const auto withLength = [](const QList<QByteArray>& pieces, Ending ending) {
        ScriptedResponse r = ScriptedResponse::eventStream(pieces, 10);
        r.framing = ScriptedResponse::Framing::ContentLength;
        // The pieces of these rows are far shorter than 1000 bytes, so a connection that breaks
        // always falls short of the announced length. For a complete answer the length is left
        // alone.
        if (ending != Ending::Complete)
            r.announcedLength = 1000; // more than comes
        r.ending = ending;
        return r;
    };

    // Delimited only by the connection closing, which Qt reports as a clean end even for a
    // reset: the server's own end marker decides.
    QTest::newRow("closed after [DONE]")
        << closing(cut + QList{done}, Ending::Complete) << true << both;
    QTest::newRow("closed after a finish_reason")
        << closing(cut + QList{stop}, Ending::Complete) << true << both;
    QTest::newRow("closed (FIN) without an end") << closing(cut, Ending::Complete) << false << both;
    QTest::newRow("reset (RST) mid-answer") << closing(cut, Ending::Reset) << false << both;
    // Lost, not an empty answer from the model.
    QTest::newRow("reset (RST) before any text")
        << closing({}, Ending::Reset) << false << QStringList();
    // The answer was whole; what becomes of the connection afterwards no longer matters.
    QTest::newRow("reset (RST) after [DONE]")
        << closing(cut + QList{done}, Ending::Reset) << true << both;
    // Framed bodies end by their framing, [DONE] or not.
    QTest::newRow("chunked, no [DONE]") << chunked(cut, Ending::Complete) << true << both;
    QTest::newRow("chunked, reset (RST)") << chunked(cut, Ending::Reset) << false << both;
    QTest::newRow("Content-Length, no [DONE]") << withLength(cut, Ending::Complete) << true << both;
    QTest::newRow("Content-Length, reset (RST) short of it")
        << withLength(cut, Ending::Reset) << false << both;
}

void TestOpenAICompatibleProvider::completionEndings() {
    QFETCH(ScriptedResponse, answer);
    QFETCH(bool, completes);
    QFETCH(QStringList, partials);
    m_server->enqueue(answer);
    auto client = provider(groq());
    StreamRecorder recorder(client->transformStream(input()));
    QVERIFY(recorder.wait());

    QList<TransformStreamEvent> expected;
    for (const QString& text : partials)
        expected.append(TransformStreamEvent::partial(text));
    if (completes) {
        // A completed event repeats the last partial, which holds here because these texts have no
        // white space at their ends. A row that completes must list at least one partial, as
        // last() may not be called on an empty list.
        expected.append(TransformStreamEvent::completed(partials.last()));
        QCOMPARE(recorder.run.failure, std::nullopt);
        QCOMPARE(recorder.run.finished, 1);
    } else {
        // What a connection lost mid-answer gives: the transport's own failure.
        QVERIFY(recorder.run.failure);
        QVERIFY2(recorder.run.failure->isOther(), qPrintable(recorder.run.failure->logText()));
        QCOMPARE(recorder.run.finished, 0);
    }
    QCOMPARE(recorder.run.events, expected);
}

void TestOpenAICompatibleProvider::cancellationClosesTheConnection() {
    ScriptedResponse open = ScriptedResponse::eventStream({deltaLine("a")});
    open.ending = ScriptedResponse::Ending::Stall;
    m_server->enqueue(open);
    // With 5 seconds allowed for inactivity, the stalled answer cannot time out while the test
    // runs. The closed connection seen below is therefore the work of cancel().
    m_timeouts = {5000ms, 10000ms};
    auto client = provider(groq());
    StreamRecorder recorder(client->transformStream(input()));
    QTRY_COMPARE(recorder.run.events.size(), 1);

    recorder.stream->cancel();
    // Ended at once, as a cancellation, never as a failure of the provider.
    QCOMPARE(recorder.run.failure, TransformFailure::cancellation());
    QVERIFY(recorder.stream->isEnded());
    QTRY_VERIFY(m_server->clientClosedEarly(0));
    // A second cancel() on an ended stream must do nothing. The wait lets a late signal from the
    // aborted transfer arrive, and the number of endings has to stay at 1.
    recorder.stream->cancel();
    QTest::qWait(50);
    QCOMPARE(recorder.run.ends(), 1);
    QCOMPARE(recorder.run.events.size(), 1);
}

void TestOpenAICompatibleProvider::cancelFromPartialStopsEvents() {
    // All three deltas travel in one piece, so "b" and "c" are already there when the partial for
    // "a" is sent out. The loop over the lines has to notice that a receiver has cancelled the
    // stream in the middle of it.
    m_server->enqueue(
        ScriptedResponse::eventStream({deltaLine("a") + deltaLine("b") + deltaLine("c")}));
    auto client = provider(groq());
    StreamRecorder recorder(client->transformStream(input()));
    // Receivers are called in the order they were connected. The recorder came first, so "a" is on
    // record before this one cancels.
    connect(recorder.stream, &OpenAICompatibleStream::eventReceived, recorder.stream,
            [&] { recorder.stream->cancel(); });
    QVERIFY(recorder.wait());
    QCOMPARE(recorder.run.events, QList{TransformStreamEvent::partial("a")});
    QCOMPARE(recorder.run.failure, TransformFailure::cancellation());
    QTest::qWait(50);
    QCOMPARE(recorder.run.ends(), 1);
}

void TestOpenAICompatibleProvider::cancelWhileReadingKeySendsNothing() {
    m_keys->delayMs = 100;
    auto client = provider(groq());
    StreamRecorder recorder(client->transformStream(input()));
    // Waits until the read of the key has begun but, with its delay of 100 ms, has not been
    // answered. The 250 ms further down outlast that delay, so the key does arrive at a stream
    // that is already cancelled and must not start a request.
    QTRY_COMPARE(m_keys->reads, 1);
    recorder.stream->cancel();
    QCOMPARE(recorder.run.failure, TransformFailure::cancellation());
    QTest::qWait(250);
    QCOMPARE(m_server->requestCount(), 0);
    QCOMPARE(recorder.run.ends(), 1);
}

void TestOpenAICompatibleProvider::deletingAStreamAbortsSilently() {
    m_server->enqueue(ScriptedResponse::stall());
    m_timeouts = {5000ms, 10000ms};
    auto client = provider(groq());
    QPointer<OpenAICompatibleStream> stream = client->transformStream(input());
    // Unlike cancel(), which reports a cancellation, deletion must give no signal at all: whoever
    // deletes the stream has no more interest in its result. No recorder is used, since this test
    // deletes the stream itself and counts from outside.
    int signals = 0;
    connect(stream, &OpenAICompatibleStream::failed, this, [&] { ++signals; });
    connect(stream, &OpenAICompatibleStream::finished, this, [&] { ++signals; });
    QTRY_COMPARE(m_server->requestCount(), 1);
    stream->deleteLater();
    QTRY_VERIFY(m_server->clientClosedEarly(0));
    QVERIFY(!stream);
    QCOMPARE(signals, 0);
}

void TestOpenAICompatibleProvider::destroyingTheClientEndsItsRequests() {
    m_server->setHandler([](const RecordedRequest&) { return ScriptedResponse::stall(); });
    m_timeouts = {5000ms, 10000ms};
    auto client = provider(groq());
    bool called = false;
    // No context object is given, so only the life of the client limits this request. Its callback
    // must not run once the client is gone.
    client->fetchModels(EndpointCredential::stored(), nullptr,
                        [&](const ModelListResult&) { called = true; });
    QPointer<OpenAICompatibleStream> stream = client->transformStream(input());
    QTRY_COMPARE(m_server->requestCount(), 2);
    client.reset();
    // Checked before the event loop turns again: the client deletes its streams in its destructor
    // and not later. Both connections, the list and the stream, must then be closed on the
    // server's side too.
    QVERIFY(!stream);
    QTRY_COMPARE(m_server->clientClosedEarlyCount(), 2);
    QVERIFY(!called);
}

namespace {
// A Qt message handler is a plain function and cannot capture anything, so the target list is
// reached through this pointer. While it is null, captureRewriteLog() drops what it gets; messages
// of other categories are dropped in either case.
QStringList* capturedLines = nullptr;
void captureRewriteLog(QtMsgType, const QMessageLogContext& context, const QString& message) {
    if (capturedLines && qstrcmp(context.category, "com.quillet.app.rewrite") == 0)
        capturedLines->append(message);
}
} // namespace

void TestOpenAICompatibleProvider::logLinesCarryLengthsAndIdsOnly() {
    QStringList lines;
    capturedLines = &lines;
    QLoggingCategory::setFilterRules("com.quillet.app.rewrite.debug=true");
    const QtMessageHandler previous = qInstallMessageHandler(captureRewriteLog);
    // Declared after lines but before the client and the recorder, so it runs between their
    // destructors. Lines logged while those two go away still find a living list, and the handler
    // is taken out before the list itself is destroyed. It also runs when a failed check leaves
    // the test early.
    const auto restore = qScopeGuard([previous] {
        qInstallMessageHandler(previous);
        QLoggingCategory::setFilterRules(QString());
        capturedLines = nullptr;
    });

    const QByteArray models = R"({"data":[{"id":"m"}]})";
    m_server->enqueue(ScriptedResponse::json(200, models));
    m_server->enqueue(ScriptedResponse::eventStream({deltaLine(" Fixed text. ")}));
    auto client = provider(groq());
    QVERIFY(std::holds_alternative<QStringList>(fetch(*client, EndpointCredential::stored())));
    StreamRecorder recorder(client->transformStream(input("Secret words")));
    QVERIFY(recorder.wait());
    QCOMPARE(recorder.run.finished, 1);

    // One line comes from the model list and three from the stream. The exact number matters: an
    // additional line could carry text that the checks by index would not look at.
    QCOMPARE(lines.size(), 4);
    QVERIFY2(QRegularExpression("^cloud done endpoint=groq context=models status=200 "
                                "elapsed=\\d+\\.\\d+ seconds bytes=" +
                                QString::number(models.size()) + "$")
                 .match(lines[0])
                 .hasMatch(),
             qPrintable(lines[0]));
    // "Secret words" has 12 characters, and that number is all the log may tell about the input.
    QCOMPARE(lines[1], "cloud stream endpoint=groq model=llama-3.3-70b in=12");
    QCOMPARE(lines[2], "cloud stream open endpoint=groq context=chat-stream status=200");
    // The delta has 13 characters with its outer spaces; 11 is the length of the trimmed "Fixed
    // text.", so the log counts what the completed event delivers.
    QCOMPARE(lines[3], "cloud stream done endpoint=groq out=11");
    for (const QString& line : lines) {
        QVERIFY(!line.contains("sk-stored"));
        QVERIFY(!line.contains("Secret") && !line.contains("Fixed"));
    }
}

QTEST_GUILESS_MAIN(TestOpenAICompatibleProvider)
#include "tst_openai_compatible_provider.moc"
