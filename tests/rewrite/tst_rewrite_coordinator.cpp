/*
 * Drives the coordinator through whole runs against a scripted transformer and checks three
 * outputs: the states sent to the UI handler, the partial texts, and the single outcome. A Script
 * lists what a stream sends and when; FakeTransformer makes a ScriptedStream from it for each run
 * and keeps a log that outlives the stream. Fixture records what the coordinator reports and
 * whether a completion ran inside the call that caused it. Time-outs are scaled down so that races
 * finish in milliseconds, which makes the script delays and the scale depend on each other.
 */
#include "rewrite/rewrite_coordinator.h"
#include "rewrite_test_support.h"

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

using namespace quillet;
using Coordinator = RewriteCoordinator;
using FixResult = RewriteCoordinator::FixResult;
using FixOutcome = RewriteCoordinator::FixOutcome;
using State = OperationUIState;

namespace {

// One step of a scripted stream: an event, or its end (finished, or failed with a failure).
struct Step {
    // Burst: the texts separated by '|' as partial texts in one go, each the text so far.
    enum class Kind { Partial, Completed, Finish, Fail, Burst } kind;
    // Left empty for Finish and Fail, which carry no text.
    QString text;
    // Must be set for Fail, because the stream dereferences it without asking; the fail() factory
    // sees to that.
    std::optional<TransformFailure> failure;
    // Time to wait before this step, counted from the step before it. Zero still means a later
    // turn of the event loop, not the same one.
    int delayMs = 0;

    static Step partial(const QString& t, int delay = 0) { return {Kind::Partial, t, {}, delay}; }
    static Step completed(const QString& t, int delay = 0) {
        return {Kind::Completed, t, {}, delay};
    }
    static Step finish(int delay = 0) { return {Kind::Finish, {}, {}, delay}; }
    static Step fail(const TransformFailure& f) { return {Kind::Fail, {}, f, 0}; }
    static Step burst(const QString& texts, int delay = 0) {
        return {Kind::Burst, texts, {}, delay};
    }
};
using Script = QList<Step>;

// Shared between the stream and the test, so that a test can still read it once the coordinator
// has destroyed the stream.
struct StreamLog {
    bool produced = false;
    // Set when the stream was told to stop before its own end. A script that reaches Finish or
    // Fail leaves it false, which is how tests tell the two apart.
    bool stopped = false;
    bool destroyed = false;
    // Whether a reader kept hold of the producer's own text buffer after an event.
    bool bufferShared = false;
};

// Plays its script one step per turn: next() schedules, step() emits and calls next() again, until
// an end step, a stop or the end of the script breaks the chain.
class ScriptedStream : public TransformEventStream {
public:
    ScriptedStream(Script script, std::shared_ptr<StreamLog> log, int repeatPartialMs)
        : m_script(std::move(script))
        , m_log(std::move(log))
        , m_repeatPartialMs(repeatPartialMs) {
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, [this] { step(); });
    }
    // Stopping has to happen here: once the base class destructor runs, a virtual call no longer
    // reaches this class's stopProducing().
    ~ScriptedStream() override {
        if (isProducing())
            stopProducing();
        m_log->destroyed = true;
    }

protected:
    // Schedules the first step without emitting anything, so nothing is delivered from inside the
    // start of the stream.
    void produce() override {
        m_log->produced = true;
        next();
    }
    void stopProducing() override {
        m_log->stopped = true;
        m_timer.stop();
    }

private:
    // Picks how step() is reached: by timer for a delay, by posted event for none. Past the end of
    // the script it goes on just when a repeat interval is set; otherwise the stream falls silent
    // without ending.
    void next() {
        if (m_index < m_script.size()) {
            const int delay = m_script.at(m_index).delayMs;
            if (delay > 0) {
                m_timer.start(delay);
            } else {
                // A later turn, reached the way network data arrives: as a posted event.
                QMetaObject::invokeMethod(
                    this, [this] { step(); }, Qt::QueuedConnection);
            }
        } else if (m_repeatPartialMs > 0) {
            m_timer.start(m_repeatPartialMs); // a stream that keeps talking and never ends
        }
    }
    void step() {
        // Stopping the timer does not take back a step that was already posted, so one may arrive
        // after the stream was stopped and must do nothing.
        if (!isProducing())
            return;
        // Reached through the repeat timer alone, once the script is used up.
        if (m_index >= m_script.size()) {
            emitEvent(TransformStreamEvent::partial(QStringLiteral("more")));
            next();
            return;
        }
        // The index moves on before anything is emitted, so that the next() below schedules the
        // following step and not this one again.
        const Step s = m_script.at(m_index++);
        switch (s.kind) {
        case Step::Kind::Partial:
            emitEvent(TransformStreamEvent::partial(s.text));
            break;
        case Step::Kind::Completed:
            emitEvent(TransformStreamEvent::completed(s.text));
            break;
        // An end step returns without scheduling, so steps listed after it are not played.
        case Step::Kind::Finish:
            finish();
            return;
        case Step::Kind::Fail:
            fail(*s.failure);
            return;
        case Step::Kind::Burst:
            // Like a network reader: one growing buffer, appended to in place.
            for (const QString& text : s.text.split(QLatin1Char('|'))) {
                // For "Th|This" the buffer holds "Th" and gets "is" appended; for "Hello|Help" it
                // is replaced. The replacement copies the characters, since a plain assignment
                // would share data with the split list and make the sharing check below report a
                // reader that is not there.
                if (text.startsWith(m_buffer))
                    m_buffer.append(QStringView(text).mid(m_buffer.size()));
                else
                    m_buffer = QString(text.constData(), text.size());
                emitEvent(TransformStreamEvent::partial(m_buffer));
                // The event itself is gone by now, so a buffer that is still shared means somebody
                // kept its text. Once true, the flag stays true for the rest of the stream.
                m_log->bufferShared = m_log->bufferShared || !m_buffer.isDetached();
            }
            break;
        }
        next();
    }

    Script m_script;
    std::shared_ptr<StreamLog> m_log;
    // Milliseconds between the extra partial texts after the script; zero switches them off.
    int m_repeatPartialMs;
    QTimer m_timer;
    qsizetype m_index = 0;
    // Kept from one burst to the next, so "a|ab" followed by "abc|abcd" goes on growing the same
    // text.
    QString m_buffer;
};

// Stands in for the hub: the test sets the answers it gives and reads back what it was asked.
class FakeTransformer : public PresetTransforming {
public:
    Script script;
    int repeatPartialMs = 0;
    // Empty means the provider is ready.
    std::optional<UnavailableReason> reason;
    QList<Preset> prewarmed;
    QList<QString> streamedTexts;
    QList<std::shared_ptr<StreamLog>> streams;

    // Answers from the event loop, with the reason as it was at the time of the call. Tying the
    // timer to the context drops the answer if that object dies first.
    void availability(const Preset&, QObject* context, AvailabilityCompletion completion) override {
        QTimer::singleShot(0, context, [completion, r = reason] { completion(r); });
    }
    void prewarm(const Preset& preset) override { prewarmed.append(preset); }
    // Texts and logs are appended together, one each per call, so index n in either list belongs
    // to the nth run. The preset is ignored: the script alone decides what happens.
    std::unique_ptr<TransformEventStream> stream(const QString& text, const Preset&) override {
        streamedTexts.append(text);
        streams.append(std::make_shared<StreamLog>());
        return std::make_unique<ScriptedStream>(script, streams.last(), repeatPartialMs);
    }
};

// A short text with this preset gets the basic 25 s limit, because neither the model nor an effort
// setting adds to it. The scaled times in the tests below are worked out from that.
Preset plainPreset() {
    Preset p;
    p.id = QUuid::createUuid();
    p.name = QStringLiteral("Concise");
    p.providerID = QStringLiteral("groq");
    p.model = QStringLiteral("llama-3.3-70b");
    p.instructions = QStringLiteral("Shorten.");
    return p;
}

// A coordinator over the fake, with the handler's states and one run's results recorded.
struct Fixture {
    // Declared before the coordinator, which is built on it and must be destroyed first.
    FakeTransformer transformer;
    Coordinator coordinator{transformer};
    QObject context;
    QList<State> states;
    QStringList partials;
    std::optional<FixOutcome> outcome;
    // Becomes true if a completion ever runs before fix() or cancel() has returned; it is not
    // reset between calls.
    bool completedInsideCall = false;
    bool inCall = false;
    // When the completion ran, the states the handler had seen by then.
    qsizetype statesAtCompletion = -1;

    Fixture() {
        // 25 s become half a second: long enough that no scripted stream loses the race.
        coordinator.setTimeoutScale(0.02);
        coordinator.setUIHandler(&context, [this](const State& s) { states.append(s); });
    }
    // Raises inCall for the length of the call, so the completion can tell whether it was run from
    // inside it or from the event loop later.
    Coordinator::RunID fix(const QString& text, const Preset& preset = plainPreset()) {
        inCall = true;
        const auto id = coordinator.fix(
            text, preset, &context,
            [this](const FixOutcome& o) {
                completedInsideCall = completedInsideCall || inCall;
                statesAtCompletion = states.size();
                outcome = o;
            },
            [this](const QString& t) { partials.append(t); });
        inCall = false;
        return id;
    }
    // Marks the call like fix() does: a cancelled run must also report its outcome later and not
    // from within cancel().
    void cancel(Coordinator::RunID id) {
        inCall = true;
        coordinator.cancel(id);
        inCall = false;
    }
    // Runs the event loop until the outcome is there. The 2 s limit is well above the half second
    // after which a scaled run times out.
    bool wait(int ms = 2000) {
        return QTest::qWaitFor([this] { return outcome.has_value(); }, ms);
    }
};

// Shown in place of the details when a failure is not one of the coordinator's own errors.
const QString couldNotFix = QStringLiteral("Couldn\u2019t fix this text");
// Shown when the output was rejected, whatever the reason recorded in the outcome.
const QString unsafeEdit = QStringLiteral("The provider returned an unsafe edit. Try again.");

} // namespace

// Makes both types known to Qt's meta-type system, so they can be columns of test data; the macro
// has to stand outside any namespace.
Q_DECLARE_METATYPE(Script)
Q_DECLARE_METATYPE(FixOutcome)

class TestRewriteCoordinator : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The limit grows with the size of the text in UTF-8 bytes: 25 s below 500, 35 s from 500, 60
    // s from 2500. The rows with medium or high effort on the reasoning model come out 60 s
    // higher, as in 25 + 60 = 85, 35 + 60 = 95 and 60 + 60 = 120.
    void timeoutTiers_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("model");
        QTest::addColumn<std::optional<QString>>("effort");
        QTest::addColumn<int>("seconds");
        const QString gptOss = QStringLiteral("openai/gpt-oss-120b");
        const QString llama = QStringLiteral("llama-3.3-70b");
        const std::optional<QString> none;
        QTest::newRow("499 bytes") << QString(499, 'a') << llama << none << 25;
        QTest::newRow("500 bytes") << QString(500, 'a') << llama << none << 35;
        QTest::newRow("2499 bytes") << QString(2499, 'a') << llama << none << 35;
        QTest::newRow("2500 bytes") << QString(2500, 'a') << llama << none << 60;
        // Each of these characters takes two bytes in UTF-8, so 250 of them reach the 500-byte
        // tier; counted as characters they would stay at 25 s.
        QTest::newRow("250 two-byte characters")
            << QString(250, QChar(0xE9)) << llama << none << 35;
        QTest::newRow("high effort, reasoning model")
            << QString(100, 'a') << gptOss << std::optional<QString>("high") << 85;
        QTest::newRow("medium effort, 500 bytes")
            << QString(500, 'a') << gptOss << std::optional<QString>("medium") << 95;
        QTest::newRow("high effort, 2500 bytes")
            << QString(2500, 'a') << gptOss << std::optional<QString>("high") << 120;
        // Effort names are matched with their case, so "Medium" adds nothing while "medium" adds a
        // minute.
        QTest::newRow("capitalised effort")
            << QString(100, 'a') << gptOss << std::optional<QString>("Medium") << 25;
        QTest::newRow("low effort")
            << QString(100, 'a') << gptOss << std::optional<QString>("low") << 25;
        QTest::newRow("empty effort")
            << QString(100, 'a') << gptOss << std::optional<QString>("") << 25;
        // The effort setting counts just for a model that reasons; here it is ignored, although
        // the preset still carries it.
        QTest::newRow("high effort, not a reasoning model")
            << QString(100, 'a') << llama << std::optional<QString>("high") << 25;
    }
    void timeoutTiers() {
        QFETCH(QString, text);
        QFETCH(QString, model);
        QFETCH(std::optional<QString>, effort);
        QFETCH(int, seconds);
        Preset preset = plainPreset();
        preset.model = model;
        preset.reasoningEffort = effort;
        // Returns the full seconds and needs no coordinator object; the scale that tests set on a
        // coordinator plays no part here.
        QCOMPARE(Coordinator::timeoutSeconds(text, preset), seconds);
    }

    // The output comes first and the input second. With validation off both sides are trimmed
    // before they are compared; with it on, the edit validator decides.
    void plainEvaluation_data() {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("validates");
        QTest::addColumn<EditValidationResult>("expected");
        QTest::newRow("trimmed") << " Short.\n"
                                 << "A long text." << false
                                 << EditValidationResult::accepted("Short.");
        // Both sides become "Same text." once trimmed, so differing white space at the ends is no
        // change.
        QTest::newRow("same apart from white space") << "\nSame text.  "
                                                     << "  Same text.\n"
                                                     << false << EditValidationResult::unchanged();
        // One side writes the accented letter as e plus a combining mark, the other as a single
        // character. A comparison code unit by code unit would call this an edit.
        QTest::newRow("same under canonical equivalence")
            << QStringLiteral("Cafe\u0301 ouvert.") << QStringLiteral("Caf\u00e9 ouvert.") << false
            << EditValidationResult::unchanged();
        QTest::newRow("only white space")
            << " \n\t"
            << "Text." << false << EditValidationResult::rejected("empty");
        // Quotes that the model put around its answer are taken off on the validated path, so they
        // do not end up in the user's text.
        QTest::newRow("validated: quotes stripped")
            << "\"This sentence has a typo.\""
            << "This sentense has a typo." << true
            << EditValidationResult::accepted("This sentence has a typo.");
        // Validation compares with the input as sent: its line break makes it a change.
        QTest::newRow("validated: input not trimmed")
            << "Same text."
            << "Same text.\n"
            << true << EditValidationResult::accepted("Same text.");
    }
    void plainEvaluation() {
        QFETCH(QString, output);
        QFETCH(QString, input);
        QFETCH(bool, validates);
        QFETCH(EditValidationResult, expected);
        Preset preset = plainPreset();
        preset.validatesEdits = validates;
        QCOMPARE(Coordinator::evaluateOutput(output, input, preset), expected);
    }

    // Text that is blank after trimming ends with an error for the caller, but the UI handler
    // hears nothing and no stream is made. The outcome still comes after fix() has returned.
    void blankInputIsRefusedSilently() {
        Fixture f;
        f.fix(QStringLiteral("   \n\t"));
        QVERIFY(f.wait());
        QVERIFY(!f.completedInsideCall);
        QCOMPARE(*f.outcome, FixOutcome(RewriteError::emptyInput()));
        QVERIFY(f.states.isEmpty());
        QVERIFY(f.transformer.streamedTexts.isEmpty());
    }

    void rewriteStreamsPartialsThenSucceeds() {
        Fixture f;
        // The two partial texts are 5 ms apart so that each gets its own turn; in a single turn
        // the first would be replaced by the second.
        f.transformer.script = {Step::partial("This"), Step::partial("This sentence", 5),
                                Step::completed(" This sentence has a typo.\n"), Step::finish()};
        const QString input = QStringLiteral("This sentense has a typo.\n");
        f.fix(input);
        QCOMPARE(f.states, QList<State>({State::working()})); // at once
        QVERIFY(f.wait());
        QVERIFY(!f.completedInsideCall);
        QCOMPARE(f.transformer.streamedTexts, QStringList({input})); // untrimmed
        // The completed text is not passed to the partial callback as well.
        QCOMPARE(f.partials, QStringList({"This", "This sentence"}));
        QCOMPARE(*f.outcome, FixOutcome(FixResult::fixed("This sentence has a typo.")));
        QCOMPARE(f.states, QList<State>({State::working(), State::success()}));
        QCOMPARE(f.statesAtCompletion, 2); // success was reported before the caller got the text
        // Waited for rather than checked at once, since the stream may outlive the completion by a
        // turn of the event loop.
        QTRY_VERIFY(f.transformer.streams.at(0)->destroyed);
        QCOMPARE(f.coordinator.runningCount(), 0);
    }

    // Each row pairs one way for a stream to end with the outcome for the caller and the last
    // state for the UI, which do not always say the same.
    void outcomes_data() {
        QTest::addColumn<Script>("script");
        QTest::addColumn<FixOutcome>("expected");
        QTest::addColumn<State>("finalState");
        QTest::addColumn<QStringList>("partials");
        const QString input = QStringLiteral("Some input text.");
        const QStringList none;
        // Each partial text in a turn of its own: each reaches the callback.
        QTest::newRow("no completed event")
            << Script{Step::partial("a"), Step::partial("ab"), Step::finish()}
            << FixOutcome(RewriteError::modelFailed("Empty model response"))
            << State::error("Empty model response") << QStringList({"a", "ab"});
        // A later completed text replaces an earlier one, so the result is settled when the stream
        // finishes and not at the first completed event.
        QTest::newRow("second completed wins")
            << Script{Step::completed("First."), Step::completed("Second."), Step::finish()}
            << FixOutcome(FixResult::fixed("Second.")) << State::success() << none;
        // The two leading spaces are trimmed before the comparison, which leaves the input itself.
        QTest::newRow("unchanged")
            << Script{Step::completed("  " + input), Step::finish()}
            << FixOutcome(FixResult::alreadyClean()) << State::alreadyClean() << none;
        // The caller is told the reason, "empty", while the UI shows the general message.
        QTest::newRow("only white space") << Script{Step::completed(" \n "), Step::finish()}
                                          << FixOutcome(RewriteError::outputRejected("empty"))
                                          << State::error(unsafeEdit) << none;
        // An unavailable model has a state of its own that carries the reason, so the UI can react
        // to it rather than just print an error.
        QTest::newRow("missing key")
            << Script{Step::fail(
                   RewriteError::modelUnavailable(UnavailableReason::missingAPIKey()))}
            << FixOutcome(RewriteError::modelUnavailable(UnavailableReason::missingAPIKey()))
            << State::modelUnavailable(UnavailableReason::missingAPIKey()) << none;
        QTest::newRow("model failed")
            << Script{Step::fail(RewriteError::modelFailed("Boom."))}
            << FixOutcome(RewriteError::modelFailed("Boom.")) << State::error("Boom.") << none;
        QTest::newRow("input too large")
            << Script{Step::fail(RewriteError::inputTooLarge())}
            << FixOutcome(RewriteError::inputTooLarge())
            << State::error("Text is too long for this provider") << none;
        // The detail "socket closed" reaches neither the caller nor the UI; both get the general
        // text. The partial text from before the failure has been delivered all the same.
        QTest::newRow("another kind of error")
            << Script{Step::partial("x"), Step::fail(TransformFailure::other("socket closed"))}
            << FixOutcome(RewriteError::modelFailed(couldNotFix)) << State::error(couldNotFix)
            << QStringList({"x"});
        // Cancellation is no error: the UI goes back to idle. The next row expects the same for a
        // cancellation that arrives as a rewrite error.
        QTest::newRow("cancellation from below")
            << Script{Step::fail(TransformFailure::cancellation())}
            << FixOutcome(Coordinator::Cancelled{}) << State::idle() << none;
        QTest::newRow("the race produced nothing")
            << Script{Step::fail(RewriteError::cancelled())} << FixOutcome(Coordinator::Cancelled{})
            << State::idle() << none;
    }
    void outcomes() {
        QFETCH(Script, script);
        QFETCH(FixOutcome, expected);
        QFETCH(State, finalState);
        QFETCH(QStringList, partials);
        Fixture f;
        f.transformer.script = script;
        f.fix(QStringLiteral("Some input text."));
        QVERIFY(f.wait());
        QCOMPARE(*f.outcome, expected);
        // An exact list, so a state reported twice or an extra one in between fails the row.
        QCOMPARE(f.states, QList<State>({State::working(), finalState}));
        QCOMPARE(f.partials, partials);
    }

    // One stream falls silent after its first text, the other sends "more" each 5 ms. Both must
    // end at the same limit, which counts from the start of the run and not from the last text.
    void timeoutCancelsTheStream_data() {
        QTest::addColumn<int>("repeatPartialMs");
        QTest::newRow("silent stream") << 0;
        QTest::newRow("partial texts do not extend it") << 5;
    }
    void timeoutCancelsTheStream() {
        QFETCH(int, repeatPartialMs);
        Fixture f;
        f.transformer.script = {Step::partial("a")};
        f.transformer.repeatPartialMs = repeatPartialMs;
        f.coordinator.setTimeoutScale(0.002); // 25 s become 50 ms
        QElapsedTimer clock;
        clock.start();
        f.fix(QStringLiteral("Short text.")); // 25 s, scaled to 50 ms
        QVERIFY(f.wait());
        const qint64 elapsed = clock.elapsed();
        // The lower bound allows a millisecond of rounding below the 50 ms; the upper one is wide
        // so that a busy machine does not fail the test.
        QVERIFY2(elapsed >= 49 && elapsed < 1000, qPrintable(QString::number(elapsed)));
        QCOMPARE(*f.outcome, FixOutcome(RewriteError::timeout()));
        QCOMPARE(f.states, QList<State>({State::working(), State::error("Timed out. Try again.")}));
        QVERIFY(f.transformer.streams.at(0)->stopped);
        // The repeating stream would send about six more texts in the 30 ms below, so an unchanged
        // count shows that it was really stopped.
        const qsizetype partials = f.partials.size();
        QTest::qWait(30);
        QCOMPARE(f.partials.size(), partials);
    }

    void streamThatWinsStopsTheTimer() {
        Fixture f;
        f.transformer.script = {Step::completed("Done.", 10), Step::finish()};
        f.fix(QStringLiteral("Input."));
        QVERIFY(f.wait());
        // The limit is 25 s times 0.02, or 500 ms. A timer left running would by now have added an
        // error state after the success.
        QTest::qWait(600); // past the scaled time-out
        QCOMPARE(f.states, QList<State>({State::working(), State::success()}));
        // The stream ended by itself, so the coordinator had nothing to stop.
        QVERIFY(!f.transformer.streams.at(0)->stopped);
    }

    void cancellationByTheCaller() {
        Fixture f;
        // The second text is a full second away, which keeps the run going while it is cancelled.
        f.transformer.script = {Step::partial("a"), Step::partial("ab", 1000)};
        const auto id = f.fix(QStringLiteral("Input."));
        QTRY_COMPARE(f.partials.size(), 1);
        f.cancel(id);
        // Checked straight after cancel(), before the event loop runs: the idle state and the stop
        // come at once, while the outcome is left for later.
        QCOMPARE(f.states, QList<State>({State::working(), State::idle()}));
        QVERIFY(f.transformer.streams.at(0)->stopped);
        QVERIFY(f.wait());
        QVERIFY(!f.completedInsideCall);
        QCOMPARE(*f.outcome, FixOutcome(Coordinator::Cancelled{}));

        f.cancel(id); // already ended: nothing more
        QTest::qWait(20);
        QCOMPARE(f.states.size(), 2);
        QCOMPARE(f.partials.size(), 1);
    }

    void cancelBeforeTheStreamStarts() {
        Fixture f;
        f.transformer.script = {Step::completed("Done."), Step::finish()};
        // No event loop runs between the two calls. The stream object already exists, as its log
        // shows, but it has not begun to produce and must not begin afterwards.
        f.cancel(f.fix(QStringLiteral("Input.")));
        QVERIFY(f.wait());
        QCOMPARE(*f.outcome, FixOutcome(Coordinator::Cancelled{}));
        QCOMPARE(f.states, QList<State>({State::working(), State::idle()}));
        QVERIFY(!f.transformer.streams.at(0)->produced);
    }

    // Cancelling from within the callback re-enters the coordinator while it is delivering a text.
    // It has to cope with the run ending under it, and the second text must not follow.
    void cancelFromInsideThePartialCallback() {
        FakeTransformer transformer;
        transformer.script = {Step::partial("a"), Step::partial("ab"), Step::finish()};
        Coordinator coordinator(transformer);
        QList<State> states;
        coordinator.setUIHandler(nullptr, [&](const State& s) { states.append(s); });
        QStringList partials;
        std::optional<FixOutcome> outcome;
        // Declared ahead of the call because the callback captures it by reference. Partial texts
        // arrive after fix() has returned, so the callback reads the real id and not this zero.
        Coordinator::RunID id = 0;
        id = coordinator.fix(
            QStringLiteral("Input."), plainPreset(), nullptr,
            [&](const FixOutcome& o) { outcome = o; },
            [&](const QString& t) {
                partials.append(t);
                coordinator.cancel(id);
            });
        QTRY_VERIFY(outcome.has_value());
        QCOMPARE(*outcome, FixOutcome(Coordinator::Cancelled{}));
        QCOMPARE(partials, QStringList({"a"}));
        QCOMPARE(states, QList<State>({State::working(), State::idle()}));
    }

    // Partial texts that come in one turn are merged, and the callback gets the newest. Each is
    // the whole text so far, so leaving out the earlier ones loses nothing.
    void partialTextsThatArriveTogether_data() {
        QTest::addColumn<Script>("script");
        QTest::addColumn<QStringList>("delivered");
        QTest::newRow("one burst: the latest")
            << Script{Step::burst("Th|This|This sen|This sentence"), Step::finish()}
            << QStringList({"This sentence"});
        // The 5 ms pause puts the bursts in separate turns, so each delivers its own last text,
        // "ab" and then "abcd".
        QTest::newRow("two turns: each latest")
            << Script{Step::burst("a|ab"), Step::burst("abc|abcd", 5), Step::finish()}
            << QStringList({"ab", "abcd"});
        QTest::newRow("a text that is no extension replaces the one before")
            << Script{Step::burst("Hello|Help"), Step::burst("Yes", 5), Step::finish()}
            << QStringList({"Help", "Yes"});
        // The text still waiting must be handed over before the outcome, since the test reads the
        // list as soon as the outcome is there.
        QTest::newRow("the last burst arrives with the end")
            << Script{Step::burst("x|xy"), Step::fail(RewriteError::timeout())}
            << QStringList({"xy"});
    }
    void partialTextsThatArriveTogether() {
        QFETCH(Script, script);
        QFETCH(QStringList, delivered);
        Fixture f;
        f.transformer.script = script;
        f.fix(QStringLiteral("Input."));
        QVERIFY(f.wait());
        QCOMPARE(f.partials, delivered);
        // Holding the producer's buffer would make every append copy the whole text.
        QVERIFY(!f.transformer.streams.at(0)->bufferShared);
    }

    void destroyedContextCancelsTheRun() {
        Fixture f;
        f.transformer.script = {Step::partial("a", 1000)};
        // A context of its own, as the fixture's context also serves the UI handler and has to
        // stay alive to record the idle state.
        auto* caller = new QObject;
        bool called = false;
        f.coordinator.fix(QStringLiteral("Input."), plainPreset(), caller,
                          [&](const FixOutcome&) { called = true; });
        // The stream has to be producing first, or there would be nothing to stop and the log
        // would stay false.
        QTRY_VERIFY(f.transformer.streams.at(0)->produced);
        delete caller;
        // Deleting the context ends the run on the spot, like cancel(), except that the completion
        // is dropped instead of called later.
        QVERIFY(f.transformer.streams.at(0)->stopped);
        QCOMPARE(f.states, QList<State>({State::working(), State::idle()}));
        QTest::qWait(20);
        QVERIFY(!called);
        QCOMPARE(f.coordinator.runningCount(), 0);
    }

    void twoRunsAreIndependent() {
        Fixture f;
        // Both runs play this script on their own streams. The 20 ms leave time to cancel the
        // first while neither has finished.
        f.transformer.script = {Step::completed("Done.", 20), Step::finish()};
        const auto first = f.fix(QStringLiteral("First."));
        std::optional<FixOutcome> second;
        f.coordinator.fix(QStringLiteral("Second."), plainPreset(), &f.context,
                          [&](const FixOutcome& o) { second = o; });
        QTRY_VERIFY(f.transformer.streams.at(1)->produced);
        f.cancel(first);
        QTRY_VERIFY(second.has_value());
        QCOMPARE(*second, FixOutcome(FixResult::fixed("Done.")));
        // Read without a wait of its own: the cancelled run was due to report well before the
        // second one finished.
        QCOMPARE(*f.outcome, FixOutcome(Coordinator::Cancelled{}));
        // The handler is shared, so the states of both runs appear in one list: two starts, the
        // cancelled first run, then the second run's success.
        QCOMPARE(f.states, QList<State>({State::working(), State::working(), State::idle(),
                                         State::success()}));
        QVERIFY(f.transformer.streams.at(0)->stopped);
        QVERIFY(!f.transformer.streams.at(1)->stopped);
    }

    void handlerWithADestroyedContextIsNotCalled() {
        FakeTransformer transformer;
        transformer.script = {Step::completed("Done."), Step::finish()};
        Coordinator coordinator(transformer);
        int calls = 0;
        auto* statusItem = new QObject;
        coordinator.setUIHandler(statusItem, [&](const State&) { ++calls; });
        // Deleted before the run starts, so not even the working state may reach the handler. The
        // run itself does not depend on it and still completes.
        delete statusItem;
        std::optional<FixOutcome> outcome;
        coordinator.fix(QStringLiteral("Input."), plainPreset(), nullptr,
                        [&](const FixOutcome& o) { outcome = o; });
        QTRY_VERIFY(outcome.has_value());
        QCOMPARE(calls, 0);
    }

    void destroyingTheCoordinatorEndsItsRuns() {
        FakeTransformer transformer;
        transformer.script = {Step::partial("a", 1000)};
        auto coordinator = std::make_unique<Coordinator>(transformer);
        coordinator->fix(QStringLiteral("Input."), plainPreset(), nullptr,
                         [](const FixOutcome&) {});
        QTRY_VERIFY(transformer.streams.at(0)->produced);
        // Destroying the coordinator stops the stream before the destructor returns. The
        // transformer is declared first and so outlives it.
        coordinator.reset();
        QVERIFY(transformer.streams.at(0)->stopped);
    }

    // Runs six cases in turn and compares the complete log, so an extra line fails the test as
    // well. The input, the output and the model's error detail must not appear, just lengths and
    // outcomes.
    void logsTheOutcomeWithoutItsText() {
        const test::RewriteLogCapture log;
        // The last two cases log little: the cancelled run leaves its start line without an end
        // line, and the blank text leaves no line because no stream is started.
        for (const auto& [script, text] :
             {std::pair{Script{Step::completed("New."), Step::finish()}, QString("Old.")},
              std::pair{Script{Step::completed("Same."), Step::finish()}, QString("Same.")},
              std::pair{Script{Step::fail(RewriteError::modelFailed("Secret detail"))},
                        QString(600, QChar(0xE9))},
              std::pair{Script{Step::fail(TransformFailure::other("socket closed"))},
                        QString("Old.")},
              std::pair{Script{Step::fail(TransformFailure::cancellation())}, QString("Old.")},
              std::pair{Script{}, QString(" \n")}}) {
            Fixture f;
            f.transformer.script = script;
            f.fix(text);
            QVERIFY(f.wait());
        }
        // The length is counted in UTF-8 bytes: "Old." gives 4, and the 600 two-byte characters
        // give 1200, which also moves that run to the 35 s tier.
        const QString start = QStringLiteral("model start len=4 timeout=25s");
        QCOMPARE(log.lines(), (QList<test::RewriteLogCapture::Line>{
                                  {QtDebugMsg, start},
                                  {QtInfoMsg, "fix success"},
                                  {QtDebugMsg, "model start len=5 timeout=25s"},
                                  {QtInfoMsg, "already clean"},
                                  {QtDebugMsg, "model start len=1200 timeout=35s"},
                                  {QtCriticalMsg, "fix error"},
                                  {QtDebugMsg, start},
                                  {QtDebugMsg, "fix failed other:socket closed"},
                                  {QtCriticalMsg, "fix error"},
                                  {QtDebugMsg, start}}));
    }

    // The status line has three endings. A missing and a rejected key both ask for a key, since
    // the user does the same thing about either; the other reasons here read "Unavailable", and
    // their detail is left out.
    void readiness_data() {
        QTest::addColumn<bool>("hasPreset");
        QTest::addColumn<std::optional<UnavailableReason>>("reason");
        QTest::addColumn<QString>("line");
        // Wraps a plain reason in an optional, because test data must have exactly the type its
        // column was declared with.
        const auto r = [](const UnavailableReason& u) {
            return std::optional<UnavailableReason>(u);
        };
        QTest::newRow("no preset") << false << std::optional<UnavailableReason>()
                                   << QStringLiteral("Status: No preset \u00B7 Unavailable");
        QTest::newRow("ready") << true << std::optional<UnavailableReason>()
                               << QStringLiteral("Status: Concise \u00B7 Ready");
        QTest::newRow("missing key") << true << r(UnavailableReason::missingAPIKey())
                                     << QStringLiteral("Status: Concise \u00B7 Add API key");
        QTest::newRow("rejected key") << true << r(UnavailableReason::rejectedAPIKey())
                                      << QStringLiteral("Status: Concise \u00B7 Add API key");
        QTest::newRow("keychain") << true << r(UnavailableReason::keychainError())
                                  << QStringLiteral("Status: Concise \u00B7 Unavailable");
        QTest::newRow("model not ready") << true << r(UnavailableReason::modelNotReady("x"))
                                         << QStringLiteral("Status: Concise \u00B7 Unavailable");
    }
    void readiness() {
        QFETCH(bool, hasPreset);
        QFETCH(std::optional<UnavailableReason>, reason);
        QFETCH(QString, line);
        FakeTransformer transformer;
        transformer.reason = reason;
        Coordinator coordinator(transformer);
        // An empty preset stands for a user who has none set up. The coordinator answers that case
        // itself, and the transformer's reason plays no part.
        const std::optional<Preset> preset =
            hasPreset ? std::optional<Preset>(plainPreset()) : std::nullopt;
        std::optional<QString> got;
        QObject context;
        coordinator.statusLine(preset, &context, [&](const QString& l) { got = l; });
        QTRY_VERIFY(got.has_value());
        QCOMPARE(*got, line);

        // The outer layer tells "not answered yet" from an answer of "ready", which is an empty
        // inner optional.
        std::optional<std::optional<UnavailableReason>> answer;
        coordinator.unavailableReason(
            preset, &context, [&](const std::optional<UnavailableReason>& u) { answer = u; });
        QVERIFY(!answer.has_value()); // later, never inside the call
        QTRY_VERIFY(answer.has_value());
        QCOMPARE(*answer, hasPreset
                              ? reason
                              : std::optional<UnavailableReason>(
                                    UnavailableReason::misconfigured("Add a preset in Presets")));
    }

    void prewarmPassesThePresetOn() {
        FakeTransformer transformer;
        Coordinator coordinator(transformer);
        // With no preset there is nothing to warm up, so the call must end in the coordinator and
        // not reach the transformer.
        coordinator.prewarm(std::nullopt);
        QVERIFY(transformer.prewarmed.isEmpty());
        const Preset preset = plainPreset();
        coordinator.prewarm(preset);
        QCOMPARE(transformer.prewarmed, QList<Preset>({preset}));
    }
};

// Runs the tests under an event loop without a GUI, which the timers and posted steps above depend
// on.
QTEST_GUILESS_MAIN(TestRewriteCoordinator)
#include "tst_rewrite_coordinator.moc"
