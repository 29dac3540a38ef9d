/*
 * Checks how the hub picks a provider for a preset, reports whether it can be used, and turns a
 * run into a stream of events. The tests put fakes behind the hub (a scripted language model, a
 * key table, a local HTTP server), call it with a preset, then run the event loop until an answer
 * or a stream end arrives. Availability answers and stream events are expected after the call has
 * returned, so the tests connect or wait afterwards. Fakes are declared before the hub built on
 * them, so the hub is destroyed first.
 */
#include "providers/foundation_models_provider.h"
#include "providers/openai_compatible_provider.h"
#include "rewrite/provider_hub.h"
#include "rewrite_test_support.h"
#include "support/fake_system_language_model.h"

#include <QSignalSpy>
#include <QTest>

using namespace quillet;
using namespace quillet::test;
using namespace std::chrono_literals;

using Reason = LanguageModelUnavailableReason;
using OptionalReason = std::optional<UnavailableReason>;
using KeyTable = QHash<QString, QString>;

namespace {

// Builds a preset that differs between calls in its random id and in what the caller passes. The
// default model is non-blank so that rows about keys or addresses do not trip over the model
// check, while on-device rows pass an empty model on purpose.
Preset preset(const QString& providerID, const QString& model = QStringLiteral("some-model"),
              const std::optional<QString>& baseURL = std::nullopt) {
    Preset p;
    p.id = QUuid::createUuid();
    p.name = QStringLiteral("Test");
    p.providerID = providerID;
    p.customBaseURL = baseURL;
    p.model = model;
    p.instructions = QStringLiteral("Correct spelling only.");
    p.temperature = 0.0;
    return p;
}

// What one stream delivered, read the way the coordinator reads it.
struct Reader {
    QList<TransformStreamEvent> events;
    // The outer optional says whether the stream has ended at all, and the inner one how. Three
    // states result: empty is still running, a set outer with an empty inner is finished, and both
    // set is failed.
    std::optional<std::optional<TransformFailure>> end; // nullopt inside: finished
    // Declared last and so destroyed first: a signal sent while the stream is being torn down
    // still finds the two members above alive.
    std::unique_ptr<TransformEventStream> stream;

    // The lambdas capture this and have no context object, so a Reader must stay where it was
    // built; moving it would leave them writing to the old address.
    explicit Reader(std::unique_ptr<TransformEventStream> s)
        : stream(std::move(s)) {
        QObject::connect(stream.get(), &TransformEventStream::eventReceived,
                         [this](const TransformStreamEvent& e) { events.append(e); });
        // Assigning an empty inner optional sets the outer one. Assigning std::nullopt here would
        // clear the outer one instead, and wait() would run into its limit.
        QObject::connect(stream.get(), &TransformEventStream::finished,
                         [this] { end = std::optional<TransformFailure>(); });
        QObject::connect(stream.get(), &TransformEventStream::failed,
                         [this](const TransformFailure& f) { end = f; });
    }
    // Runs the event loop until either end signal has arrived; false means that five seconds
    // passed without one.
    bool wait() {
        return QTest::qWaitFor([this] { return end.has_value(); }, 5000);
    }
};

} // namespace

class TestProviderHub : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Compares clients by address: the hub must hand out the same object for equal endpoints and
    // another for any differing field tried here.
    void oneClientPerEndpoint() {
        FakeSystemLanguageModel model;
        MemoryKeys keys;
        ProviderHub hub(model, keys);
        // Dereferences the resolved endpoint unchecked, so this helper takes just those presets
        // whose address resolves.
        const auto resolve = [](const Preset& p) {
            return *ProviderEndpoint::resolve(p.providerID, p.customBaseURL);
        };
        // The model is not part of the endpoint, so presets that differ in model "a" and "b" share
        // a client.
        OpenAICompatibleProvider& groqA = hub.client(resolve(preset("groq", "a")));
        OpenAICompatibleProvider& groqB = hub.client(resolve(preset("groq", "b")));
        QCOMPARE(&groqA, &groqB);
        OpenAICompatibleProvider& one =
            hub.client(resolve(preset("custom", "m", QStringLiteral("https://one.example/v1"))));
        // A trailing slash is evened out before the lookup: ".../v1" and ".../v1/" give one
        // client, while another host gives a second.
        OpenAICompatibleProvider& slash =
            hub.client(resolve(preset("custom", "m", QStringLiteral("https://one.example/v1/"))));
        OpenAICompatibleProvider& two =
            hub.client(resolve(preset("custom", "m", QStringLiteral("https://two.example/v1"))));
        QCOMPARE(&one, &slash);
        QVERIFY(&one != &two);
        // One for groq, one for one.example with and without the slash, one for two.example.
        QCOMPARE(hub.clientCount(), 3);
        // The whole endpoint is the key, not its id or address alone.
        ProviderEndpoint renamed = resolve(preset("groq"));
        renamed.displayName = QStringLiteral("Groq (work)");
        ProviderEndpoint keyOptional = resolve(preset("groq"));
        keyOptional.authenticationPolicy = EndpointAuthenticationPolicy::Optional;
        QVERIFY(&hub.client(renamed) != &groqA);
        QVERIFY(&hub.client(keyOptional) != &groqA);
        QVERIFY(&hub.client(keyOptional) != &hub.client(renamed));
        // The three from before plus the renamed and the optional-key endpoint. Asking for those
        // again in the comparisons above added nothing.
        QCOMPARE(hub.clientCount(), 5);
        QCOMPARE(one.timeouts(), OpenAICompatibleProvider::SessionTimeouts::forTimeout(120s));
    }

    // Rows name the preset, the stored keys, whether reading keys fails, and the reason expected,
    // where an empty reason means ready.
    void availability_data() {
        QTest::addColumn<Preset>("preset");
        QTest::addColumn<KeyTable>("storedKeys");
        QTest::addColumn<bool>("keychainFails");
        QTest::addColumn<OptionalReason>("expected");
        const KeyTable none;
        const KeyTable groqKey{{"groq", "gsk-1"}};
        const OptionalReason ready;
        const OptionalReason chooseModel =
            UnavailableReason::misconfigured(QStringLiteral("Choose a model in Presets"));
        QTest::newRow("on device, available") << preset("onDevice", "") << none << false << ready;
        // An empty model is fine on device, though the same empty model is refused for groq
        // further down.
        QTest::newRow("custom, refused base URL")
            << preset("custom", "m", QStringLiteral("ftp://llm.example/v1")) << none << false
            << OptionalReason(UnavailableReason::misconfigured(
                   QStringLiteral("Set a custom Base URL in Presets")));
        // A missing address gets the same message as a refused one, so the user is sent to the
        // same setting in both cases.
        QTest::newRow("custom, no base URL")
            << preset("custom", "m") << none << false
            << OptionalReason(UnavailableReason::misconfigured("Set a custom Base URL in Presets"));
        QTest::newRow("empty model") << preset("groq", "") << groqKey << false << chooseModel;
        QTest::newRow("model of spaces and tabs")
            << preset("groq", " \t ") << groqKey << false << chooseModel;
        QTest::newRow("model of no-break and ideographic spaces")
            << preset("groq", QStringLiteral("\u00A0\u3000")) << groqKey << false << chooseModel;
        // Together with the two rows above this fixes what counts as blank: spaces, tabs and
        // Unicode spaces do, a line break does not. QString::trimmed() would strip the line break
        // too and break this row.
        QTest::newRow("a line break is a model")
            << preset("groq", "\n") << groqKey << false << ready;
        QTest::newRow("key stored") << preset("groq") << groqKey << false << ready;
        // What counts is that an entry exists for the provider; its text may be empty.
        QTest::newRow("empty key stored")
            << preset("groq") << KeyTable{{"groq", ""}} << false << ready;
        QTest::newRow("no key, required") << preset("groq") << none << false
                                          << OptionalReason(UnavailableReason::missingAPIKey());
        // A custom endpoint may do without a key, so the empty key table that stops groq in the
        // row above does not stop this one.
        QTest::newRow("no key, custom endpoint")
            << preset("custom", "m", QStringLiteral("https://llm.example/v1")) << none << false
            << ready;
        // A failed read must be told apart from a key that is absent: openai has no entry in this
        // table, yet the answer is the keychain error and not the missing key.
        QTest::newRow("key store fails") << preset("openai") << groqKey << true
                                         << OptionalReason(UnavailableReason::keychainError());
    }
    void availability() {
        QFETCH(Preset, preset);
        QFETCH(KeyTable, storedKeys);
        QFETCH(bool, keychainFails);
        QFETCH(OptionalReason, expected);
        FakeSystemLanguageModel model;
        MemoryKeys keys;
        keys.keys = storedKeys;
        keys.failReads = keychainFails;
        ProviderHub hub(model, keys);
        QObject context;
        // Two layers again: the outer one is set once the callback has run, the inner one is the
        // reason it was given.
        std::optional<OptionalReason> answer;
        hub.availability(preset, &context, [&](const OptionalReason& r) { answer = r; });
        QVERIFY(!answer); // never inside the call
        QTRY_VERIFY(answer);
        QCOMPARE(*answer, expected);
    }

    // The reason of the language model is turned into the hub's own text, "Model not ready", and
    // the key store is not read for an on-device preset.
    void onDeviceAvailabilityCarriesTheModelsReason() {
        FakeSystemLanguageModel model;
        model.setAvailability(
            LanguageModelAvailability::unavailable({Reason::Kind::ModelNotReady, "modelNotReady"}));
        MemoryKeys keys;
        ProviderHub hub(model, keys);
        std::optional<OptionalReason> answer;
        // A null context is allowed; the completion then still runs, and the locals it writes to
        // live until the wait below is over.
        hub.availability(preset("onDevice", ""), nullptr,
                         [&](const OptionalReason& r) { answer = r; });
        QTRY_VERIFY(answer);
        QCOMPARE(*answer, OptionalReason(UnavailableReason::modelNotReady("Model not ready")));
        QCOMPARE(keys.reads, 0);
    }

    void availabilityNeverContactsTheServer() {
        TestHttpServer server;
        FakeSystemLanguageModel model;
        MemoryKeys keys;
        ProviderHub hub(model, keys);
        std::optional<OptionalReason> answer;
        hub.availability(preset("custom", "m", server.url("/v1").toString()), nullptr,
                         [&](const OptionalReason& r) { answer = r; });
        QTRY_VERIFY(answer);
        QCOMPARE(*answer, OptionalReason());
        // The answer has already come, so this gives a stray connection 50 ms to show up before
        // the requests are counted.
        QTest::qWait(50);
        QCOMPARE(server.requestCount(), 0);
    }

    void onDeviceStreamIsOneCompletedEvent() {
        FakeSystemLanguageModel model;
        // The spaces around the answer must come through untouched; trimming is left to whoever
        // evaluates the completed text.
        model.enqueueAnswer({QStringLiteral(" Fixed text. ")});
        MemoryKeys keys;
        ProviderHub hub(model, keys);
        Reader reader(hub.stream(QStringLiteral("Fixd text."), preset("onDevice", "")));
        QVERIFY(reader.wait());
        QCOMPARE(reader.events, QList({TransformStreamEvent::completed(" Fixed text. ")}));
        QCOMPARE(*reader.end, std::optional<TransformFailure>());
        QCOMPARE(model.sessions().at(0).instructions, QStringLiteral("Correct spelling only."));
    }

    // Both rows run against a model that reports itself unavailable. That decides the second row,
    // while the first fails on its address before any model matters.
    void earlyFailuresReachTheReader_data() {
        QTest::addColumn<Preset>("preset");
        QTest::addColumn<TransformFailure>("failure");
        QTest::newRow("refused base URL")
            << preset("custom", "m", QStringLiteral("http://llm.example/v1"))
            << TransformFailure(RewriteError::modelUnavailable(
                   UnavailableReason::misconfigured("Set a custom Base URL in Presets")));
        QTest::newRow("on-device model unavailable")
            << preset("onDevice", "")
            << TransformFailure(RewriteError::modelUnavailable(
                   UnavailableReason::modelNotReady("Apple Intelligence is not enabled")));
    }
    void earlyFailuresReachTheReader() {
        QFETCH(Preset, preset);
        QFETCH(TransformFailure, failure);
        FakeSystemLanguageModel model;
        model.setAvailability(LanguageModelAvailability::unavailable(
            {Reason::Kind::IntelligenceNotEnabled, "appleIntelligenceNotEnabled"}));
        MemoryKeys keys;
        ProviderHub hub(model, keys);
        // Nothing is lost between making the stream and connecting to it.
        Reader reader(hub.stream(QStringLiteral("text"), preset));
        QVERIFY(reader.wait());
        QVERIFY(reader.events.isEmpty());
        QCOMPARE(*reader.end, std::optional(failure));
    }

    void endingAnOnDeviceStreamCancelsTheGeneration_data() {
        QTest::addColumn<bool>("byDeletion");
        QTest::newRow("cancel()") << false;
        QTest::newRow("deletion") << true;
    }
    void endingAnOnDeviceStreamCancelsTheGeneration() {
        QFETCH(bool, byDeletion);
        FakeSystemLanguageModel model;
        // Each generation started below gets this answer unless it is ended first, so text that
        // slips through after the end would show up in the events.
        model.setDefaultAnswer({QStringLiteral("late"), 0ms, true});
        MemoryKeys keys;
        ProviderHub hub(model, keys);
        Reader reader(hub.stream(QStringLiteral("text"), preset("onDevice", "")));
        // Attached after stream() has returned, so the wait succeeds just when the generation
        // starts from the event loop and not inside that call.
        QSignalSpy started(&model, &FakeSystemLanguageModel::generationStarted);
        QVERIFY(started.wait());
        if (byDeletion) {
            reader.stream.reset();
        } else {
            reader.stream->cancel();
            QVERIFY(reader.end.has_value()); // before cancel() returned
            QVERIFY(reader.end->value().isCancellation());
        }
        // Read without running the event loop in between: both ways of ending must reach the model
        // before they return.
        QCOMPARE(model.generations().at(0).state,
                 FakeSystemLanguageModel::GenerationState::Cancelled);
        // Time for an answer already on its way to arrive, which would then be seen as an event.
        QTest::qWait(20);
        QVERIFY(reader.events.isEmpty());
    }

    // The server sends pieces, the reader gets the text so far: "Hello" and ", wor" become "Hello"
    // and "Hello, wor". The completed event then repeats the last full text.
    void cloudStreamPassesEventsOnInOrder() {
        TestHttpServer server;
        server.enqueue(sseAnswer({"Hello", ", wor", "ld."}, 5));
        FakeSystemLanguageModel model;
        MemoryKeys keys;
        ProviderHub hub(model, keys);
        Preset p = preset("custom", "  model-x ", server.url("/v1").toString());
        Reader reader(hub.stream(QStringLiteral("Hi"), p));
        QVERIFY(reader.wait());
        QCOMPARE(*reader.end, std::optional<TransformFailure>());
        QCOMPARE(reader.events, QList({TransformStreamEvent::partial("Hello"),
                                       TransformStreamEvent::partial("Hello, wor"),
                                       TransformStreamEvent::partial("Hello, world."),
                                       TransformStreamEvent::completed("Hello, world.")}));
        QCOMPARE(server.requests().at(0).target, QByteArray("/v1/chat/completions"));
        // The model goes out exactly as stored.
        QVERIFY(server.requests().at(0).body.contains("\"model\":\"  model-x \""));
    }

    void endingACloudStreamClosesTheConnection() {
        TestHttpServer server;
        ScriptedResponse stalled = sseAnswer({"Hel"});
        // Without its last piece, and with a stall as its ending, the answer stays open after
        // "Hel", so the client is the one that must close the connection.
        stalled.pieces.removeLast();
        stalled.ending = ScriptedResponse::Ending::Stall;
        server.enqueue(stalled);
        FakeSystemLanguageModel model;
        MemoryKeys keys;
        ProviderHub hub(model, keys);
        Reader reader(
            hub.stream(QStringLiteral("Hi"), preset("custom", "m", server.url("/v1").toString())));
        QTRY_COMPARE(reader.events.size(), 1);
        // Has to exist before the stream is deleted, or a quick close could be missed.
        QSignalSpy closed(&server, &TestHttpServer::clientClosedBeforeEnd);
        reader.stream.reset();
        QVERIFY(closed.wait(3000));
        // Deletion adds no event of its own, neither a completed text nor a further partial one.
        QCOMPARE(reader.events.size(), 1);
    }

    void onlyOnDevicePresetsPrewarm() {
        FakeSystemLanguageModel model;
        MemoryKeys keys;
        ProviderHub hub(model, keys);
        // Checked first, while the session count is still zero, so a session opened for a cloud
        // preset could not hide behind the on-device one.
        hub.prewarm(preset("groq"));
        QCOMPARE(model.sessions().size(), 0);
        hub.prewarm(preset("onDevice", ""));
        QCOMPARE(model.sessions().size(), 1);
        QCOMPARE(hub.onDevice().warmInstructions(),
                 std::optional<QString>("Correct spelling only."));
    }

    // Uses the process-wide hub on the real system model in place of a fake, so the expected text
    // holds where the system offers no on-device model.
    void theSharedHubIsOnThisSystemsModel() {
        ProviderHub& hub = ProviderHub::shared();
        QCOMPARE(&hub, &ProviderHub::shared());
        std::optional<OptionalReason> answer;
        hub.availability(preset("onDevice", ""), nullptr,
                         [&](const OptionalReason& r) { answer = r; });
        QTRY_VERIFY(answer);
        QCOMPARE(*answer, OptionalReason(UnavailableReason::modelNotReady(
                              "No on-device model on this system")));
    }
};

// The event loop is needed for timers, posted calls and sockets, but no window system is. The moc
// include below belongs to a Q_OBJECT class that is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestProviderHub)
#include "tst_provider_hub.moc"
