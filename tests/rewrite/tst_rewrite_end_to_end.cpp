/*
 * Takes a text from the coordinator's public fix() call down to an HTTP request or the on-device
 * model and back, with a loopback server as provider and fakes below the engine. A test sets up an
 * Engine, queues the scripted answer before the run starts, and then lets the event loop turn
 * until the result is in. While the run goes on, the Engine records UI states, partial texts and
 * the final outcome. The tests compare the whole list of states, so a repeated or missing callback
 * fails as surely as a wrong one. The server's request count shows whether anything went over the
 * network.
 */
#include "providers/api_key_store.h"
#include "rewrite/provider_hub.h"
#include "rewrite/rewrite_coordinator.h"
#include "rewrite_test_support.h"
#include "support/fake_keychain.h"
#include "support/fake_system_language_model.h"

#include <QSignalSpy>
#include <QTest>

using namespace quillet;
using namespace quillet::test;

using FixOutcome = RewriteCoordinator::FixOutcome;
using FixResult = RewriteCoordinator::FixResult;
using State = OperationUIState;

// Qt Test keeps table columns in a QVariant, which needs these types declared. The macro
// specialises a Qt template and so has to stand at global scope, before the first use.
Q_DECLARE_METATYPE(FixOutcome)
Q_DECLARE_METATYPE(std::optional<quillet::test::ScriptedResponse>)

namespace {

// One letter differs from the corrected sentence the tests expect, so a right answer is a very
// small edit.
const QString sample = QStringLiteral("This sentense has a typo.");

// The whole engine as the application puts it together, with the keychain and the on-device
// model replaced by fakes and the provider on a loopback server.
struct Engine {
    // The order of these members matters: the hub is built from the model and the keys, and the
    // coordinator from the hub. They are initialised from top to bottom and destroyed in reverse.
    TestHttpServer server;
    FakeSystemLanguageModel model;
    APIKeyStore keys{std::make_unique<FakeKeychain>(), APIKeyStore::defaultService};
    ProviderHub hub{model, keys};
    RewriteCoordinator coordinator{hub};
    // Context object for the callbacks. It is held by pointer so that a test can destroy it in the
    // middle of a run.
    std::unique_ptr<QObject> panel = std::make_unique<QObject>();
    QList<State> states;
    QStringList partials;
    // Empty until the completion callback has run, which is what wait() looks for.
    std::optional<FixOutcome> outcome;

    // The handler captures this, so an Engine has to stay at the address where it was built.
    Engine() {
        coordinator.setUIHandler(panel.get(), [this](const State& s) { states.append(s); });
    }

    // The default "Fix" preset pointed at the loopback server.
    Preset fixPreset() const {
        // Just the provider and its base URL are replaced; the instructions and the edit
        // validation stay those of the default preset.
        Preset preset = Preset::defaultPresets(false).first();
        preset.providerID = QStringLiteral("custom");
        preset.customBaseURL = server.url(QStringLiteral("/v1")).toString();
        return preset;
    }

    // The account comes from the preset's provider and base URL, so both have to be final before a
    // key is stored. The preset must resolve to an endpoint, because the result is dereferenced
    // directly.
    bool storeKey(const Preset& preset, const QString& key) {
        const auto endpoint = ProviderEndpoint::resolve(preset.providerID, preset.customBaseURL);
        bool saved = false;
        keys.save(key, endpoint->credentialAccount(), nullptr, [&](const APIKeyWriteResult& r) {
            saved = std::holds_alternative<std::monostate>(r);
        });
        // The write reports back through the callback while the event loop turns here. A failed
        // write leaves the flag false, so it shows as false after the full two seconds.
        return QTest::qWaitFor([&] { return saved; }, 2000);
    }

    // The returned ID is what cancel() takes; the result itself arrives later in outcome.
    RewriteCoordinator::RunID fix(const QString& text, const Preset& preset) {
        return coordinator.fix(
            text, preset, panel.get(), [this](const FixOutcome& o) { outcome = o; },
            [this](const QString& t) { partials.append(t); });
    }

    // Returns at once if an outcome is already there. Nothing clears it between runs, so a second
    // fix on the same Engine would need a reset first.
    bool wait(int ms = 5000) {
        return QTest::qWaitFor([this] { return outcome.has_value(); }, ms);
    }
};

// A streamed answer that sends its first delta and then nothing more, ever.
ScriptedResponse stallsAfter(const QString& first) {
    // Without its last piece the answer stays incomplete, and the stall keeps the connection open
    // instead of ending it.
    ScriptedResponse response = sseAnswer({first});
    response.pieces.removeLast();
    response.ending = ScriptedResponse::Ending::Stall;
    return response;
}

} // namespace

// No test shares an Engine with another, so keys, queued answers and recorded states do not carry
// over. A function ending in _data fills the table over which Qt Test runs its namesake, once per
// row.
class TestRewriteEndToEnd : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void fixRewritesTheSampleThroughAStreamedAnswer() {
        Engine engine;
        const Preset preset = engine.fixPreset();
        // The custom endpoint also works without a key, as the rows of failures() show. One is
        // stored here so that the Authorization header can be checked.
        QVERIFY(engine.storeKey(preset, QStringLiteral("sk-loopback")));
        // Far enough apart that each piece arrives in a turn of its own.
        engine.server.enqueue(sseAnswer({"This sen", "tence has", " a typo."}, 40));

        engine.fix(sample, preset);
        QVERIFY(engine.wait());
        // A partial holds the whole text so far, not the latest delta, so three deltas give three
        // growing strings.
        QCOMPARE(engine.partials,
                 QStringList({"This sen", "This sentence has", "This sentence has a typo."}));
        QCOMPARE(*engine.outcome, FixOutcome(FixResult::fixed("This sentence has a typo.")));
        QCOMPARE(engine.states, QList<State>({State::working(), State::success()}));

        QCOMPARE(engine.server.requestCount(), 1);
        const RecordedRequest& request = engine.server.requests().at(0);
        QCOMPARE(request.target, QByteArray("/v1/chat/completions"));
        QCOMPARE(request.header("Authorization"), QByteArray("Bearer sk-loopback"));
        // The sample has no character that JSON would escape, so its plain bytes can be looked for
        // in the body.
        QVERIFY(request.body.contains(sample.toUtf8()));
        QVERIFY(request.body.contains("You correct spelling, grammar, and punctuation only."));
    }

    // A row without a response says that the run must end before a request is made; failures()
    // derives the expected request count from that. The last row is no failure but fits the same
    // pattern of one working state and one final state.
    void failures_data() {
        QTest::addColumn<QString>("providerID");
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<ScriptedResponse>>("response");
        QTest::addColumn<FixOutcome>("expected");
        QTest::addColumn<State>("finalState");
        // A value streamed into a row must have exactly the column's type, so a bare std::nullopt
        // would not do. The lambda below wraps responses for the same reason.
        const std::optional<ScriptedResponse> noRequest;
        const auto answer = [](const ScriptedResponse& r) { return std::optional(r); };
        const QString unsafe = QStringLiteral("The provider returned an unsafe edit. Try again.");
        const QString notFound = QStringLiteral("Models weren\u2019t found. Check that the base "
                                                "URL includes the API version, such as /v1.");

        // A built-in endpoint requires a key: nothing is sent without one.
        QTest::newRow("missing key")
            << "groq" << sample << noRequest
            << FixOutcome(RewriteError::modelUnavailable(UnavailableReason::missingAPIKey()))
            << State::modelUnavailable(UnavailableReason::missingAPIKey());
        // No key is stored for this row either, yet the custom endpoint sends the request, so the
        // rejection comes from the server's status.
        QTest::newRow("401") << "custom" << sample << answer(ScriptedResponse::json(401, "{}"))
                             << FixOutcome(RewriteError::modelUnavailable(
                                    UnavailableReason::rejectedAPIKey()))
                             << State::modelUnavailable(UnavailableReason::rejectedAPIKey());
        QTest::newRow("404") << "custom" << sample << answer(ScriptedResponse::json(404, "{}"))
                             << FixOutcome(RewriteError::modelFailed(notFound))
                             << State::error(notFound);
        QTest::newRow("500") << "custom" << sample << answer(ScriptedResponse::json(500, "{}"))
                             << FixOutcome(
                                    RewriteError::modelFailed("The provider returned error 500."))
                             << State::error("The provider returned error 500.");
        QTest::newRow("empty answer")
            << "custom" << sample << answer(sseAnswer({}))
            << FixOutcome(RewriteError::modelFailed("Empty model response"))
            << State::error("Empty model response");
        // Text made up of white space counts as no answer, just like a stream without deltas.
        QTest::newRow("white space only")
            << "custom" << sample << answer(sseAnswer({" ", "\n"}))
            << FixOutcome(RewriteError::modelFailed("Empty model response"))
            << State::error("Empty model response");
        // The two deltas make 75 characters against 25 in the sample, three times the length. The
        // outcome carries the short reason, while the UI state shows the general message.
        QTest::newRow("unsafe edit")
            << "custom" << sample
            << answer(sseAnswer({"This sentence has a typo, and here is much more text ",
                                 "that nobody asked for."}))
            << FixOutcome(RewriteError::outputRejected("length-delta")) << State::error(unsafe);
        // The 200,001 characters are refused before anything is sent, so the server sees no
        // request.
        QTest::newRow("input too large") << "custom" << QString(200001, 'a') << noRequest
                                         << FixOutcome(RewriteError::inputTooLarge())
                                         << State::error("Text is too long for this provider");
        // An answer that only the connection closing delimits, cut off after two chunks, is
        // a lost connection, whether the server closes (FIN) or resets (RST); never a result.
        // The cut text is close enough to the input to pass the preset's edit validation.
        const QString couldNotFix = QStringLiteral("Couldn\u2019t fix this text");
        // Both rows deliver "This sentence has a", 19 characters against the sample's 25, and
        // differ only in how the connection ends.
        for (const auto& [name, ending] :
             {std::pair{"answer cut off by a close", ScriptedResponse::Ending::Complete},
              std::pair{"answer cut off by a reset", ScriptedResponse::Ending::Reset}})
            QTest::newRow(name) << "custom" << sample
                                << answer(ScriptedResponse::closeDelimitedEventStream(
                                       {sseDelta("This sentence"), sseDelta(" has a")}, ending, 10))
                                << FixOutcome(RewriteError::modelFailed(couldNotFix))
                                << State::error(couldNotFix);
        // An answer equal to the input is reported as already clean, not as a fix that changed
        // nothing.
        QTest::newRow("already clean")
            << "custom" << sample << answer(sseAnswer({sample}))
            << FixOutcome(FixResult::alreadyClean()) << State::alreadyClean();
    }
    void failures() {
        QFETCH(QString, providerID);
        QFETCH(QString, text);
        QFETCH(std::optional<ScriptedResponse>, response);
        QFETCH(FixOutcome, expected);
        QFETCH(State, finalState);
        Engine engine;
        Preset preset = engine.fixPreset();
        // The loopback base URL stays in the preset; the rows with the custom provider depend on
        // it.
        preset.providerID = providerID;
        if (response)
            engine.server.enqueue(*response);

        engine.fix(text, preset);
        QVERIFY(engine.wait());
        QCOMPARE(*engine.outcome, expected);
        // The working state comes first even when the run is refused without a request, as with a
        // missing key.
        QCOMPARE(engine.states, QList<State>({State::working(), finalState}));
        QCOMPARE(engine.server.requestCount(), response ? 1 : 0);
    }

    void aStreamThatNeverCompletesTimesOut() {
        Engine engine;
        // At 25 × 0.04 = 1 s the timeout falls well inside the 5 s that wait() allows.
        engine.coordinator.setTimeoutScale(0.04); // 25 s become 1 s
        engine.server.enqueue(stallsAfter(QStringLiteral("This")));
        // The spy has to exist before the run starts, or an early close would go unrecorded.
        QSignalSpy closed(&engine.server, &TestHttpServer::clientClosedBeforeEnd);

        engine.fix(sample, engine.fixPreset());
        QVERIFY(engine.wait());
        QCOMPARE(*engine.outcome, FixOutcome(RewriteError::timeout()));
        QCOMPARE(engine.states,
                 QList<State>({State::working(), State::error("Timed out. Try again.")}));
        QCOMPARE(engine.partials, QStringList({"This"}));
        // The close may have come while the outcome was awaited. QSignalSpy::wait() reports only
        // signals that arrive after it is called, so the count is looked at first.
        QVERIFY(closed.count() > 0 || closed.wait(3000)); // the request ended with the race
    }

    void cancellationMidStreamClosesTheConnection_data() {
        QTest::addColumn<bool>("byClosingThePanel");
        QTest::newRow("cancel") << false;
        QTest::newRow("the caller goes away") << true;
    }
    void cancellationMidStreamClosesTheConnection() {
        QFETCH(bool, byClosingThePanel);
        Engine engine;
        // The status item outlives the panel that started the run.
        QObject statusItem;
        // This takes the place of the handler the Engine tied to its panel. With that one,
        // destroying the panel would also remove the context of the handler that has to record the
        // idle state.
        engine.coordinator.setUIHandler(&statusItem,
                                        [&](const State& s) { engine.states.append(s); });
        engine.server.enqueue(stallsAfter(QStringLiteral("This")));
        QSignalSpy closed(&engine.server, &TestHttpServer::clientClosedBeforeEnd);

        const auto run = engine.fix(sample, engine.fixPreset());
        // Waiting for the first partial makes sure the run is stopped in the middle of the stream
        // and not before it.
        QTRY_COMPARE(engine.partials, QStringList({"This"}));
        if (byClosingThePanel)
            engine.panel.reset();
        else
            engine.coordinator.cancel(run);
        // No event loop turns between the stop and this check, so the idle state has to be
        // reported from within reset() or cancel() itself.
        QCOMPARE(engine.states, QList<State>({State::working(), State::idle()}));
        QVERIFY(closed.wait(3000));
        // When the panel is gone, so is the context of the completion callback, and there is no
        // outcome to wait for.
        if (!byClosingThePanel) {
            QVERIFY(engine.wait());
            QCOMPARE(*engine.outcome, FixOutcome(RewriteCoordinator::Cancelled{}));
        }
        // Leaves time for a late state or partial to turn up before the counts are checked.
        QTest::qWait(50);
        QCOMPARE(engine.states.size(), 2); // never shown as a failure
        QCOMPARE(engine.partials.size(), 1);
    }

    void fixRunsOnTheOnDeviceModel() {
        Engine engine;
        Preset preset = Preset::defaultPresets(true).first();
        engine.model.enqueueAnswer({QStringLiteral("This sentence has a typo.")});
        // Prewarming has to open its session during the call, since the count is checked right
        // after it.
        engine.coordinator.prewarm(preset);
        QCOMPARE(engine.model.sessions().size(), 1);

        engine.fix(sample, preset);
        QVERIFY(engine.wait());
        QCOMPARE(*engine.outcome, FixOutcome(FixResult::fixed("This sentence has a typo.")));
        QCOMPARE(engine.states, QList<State>({State::working(), State::success()}));
        QVERIFY(engine.partials.isEmpty());
        // Index 0 is the session opened by prewarm(); a run that had opened another would show a
        // different index.
        QCOMPARE(engine.model.generations().at(0).session, 0); // the prewarmed session
        QCOMPARE(engine.server.requestCount(), 0);
    }

    void readinessFollowsTheStoredKey() {
        Engine engine;
        Preset preset = engine.fixPreset();
        // A built-in provider needs a key, so the same preset goes from asking for one to ready
        // once it is stored.
        preset.providerID = QStringLiteral("openai");
        std::optional<QString> line;
        engine.coordinator.statusLine(preset, nullptr, [&](const QString& l) { line = l; });
        QTRY_VERIFY(line);
        QCOMPARE(*line, QStringLiteral("Status: Fix \u00B7 Add API key"));

        QVERIFY(engine.storeKey(preset, QStringLiteral("sk-openai")));
        // Without the reset the old line would satisfy the next wait at once.
        line.reset();
        engine.coordinator.statusLine(preset, nullptr, [&](const QString& l) { line = l; });
        QTRY_VERIFY(line);
        QCOMPARE(*line, QStringLiteral("Status: Fix \u00B7 Ready"));
    }
};

// Runs with a QCoreApplication, so no display is needed. The moc output is included below because
// the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestRewriteEndToEnd)
#include "tst_rewrite_end_to_end.moc"
