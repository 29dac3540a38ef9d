/*
 * Checks how FoundationModelsProvider turns a text and instructions into a request to a language
 * model, and how it keeps a prepared session ready for the next rewrite. A FakeSystemLanguageModel
 * records sessions and generations and gives scripted answers, some of them held back until a test
 * releases them. The Run helper starts one transform and stores its outcome, while the tests
 * inspect the provider and the fake before, during and after the answer. The thread through most
 * of them is the life of the warm session: a prewarm creates it, a matching transform takes it,
 * and a replacement is scheduled once an attempt that reached the model has ended.
 */
#include "providers/foundation_models_provider.h"
#include "rewrite/rewrite_test_support.h"
#include "support/fake_system_language_model.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;
using namespace quillet;

using Result = FoundationModelsProvider::TransformResult;
using Failure = LanguageModelFailure;
using Reason = LanguageModelUnavailableReason;
using GenerationState = FakeSystemLanguageModel::GenerationState;

namespace {

const QString fixInstructions = QStringLiteral("Correct spelling only.");

// One transform, waited for; the completion must not run inside the call.
struct Run {
    std::optional<Result> result;
    bool calledInside = false;
    // Stays true until the constructor has finished starting the transform. The callback copies it
    // into calledInside, which thus records whether the answer came before transform had returned.
    bool inside = true;
    quint64 ticket = 0;

    // The callback captures this, so a Run has to stay where it was built until its answer has
    // come or can no longer come. With a context, the provider ties the rewrite to that object's
    // lifetime.
    Run(FoundationModelsProvider& provider, const QString& text, const QString& instructions,
        QObject* context = nullptr) {
        ticket = provider.transform(text, instructions, context, [this](const Result& r) {
            calledInside = inside;
            result = r;
        });
        inside = false;
    }
    // Returns false after two seconds without an answer, so a lost completion fails the test
    // instead of blocking it.
    bool wait() {
        return QTest::qWaitFor([this] { return result.has_value(); }, 2000);
    }
    // Needs a result, so call it only after wait() has succeeded. If the transform succeeded
    // instead, std::get throws.
    TransformFailure failure() const { return std::get<TransformFailure>(*result); }
};

} // namespace

// The tests declare the model before the provider. The provider keeps using that model, so it must
// be destroyed first, and C++ destroys locals in reverse order.
class TestFoundationModelsProvider : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void unavailabilityMessage_data() {
        QTest::addColumn<std::optional<Reason>>("reason");
        QTest::addColumn<std::optional<QString>>("message");
        QTest::newRow("available") << std::optional<Reason>() << std::optional<QString>();
        QTest::newRow("not eligible")
            << std::optional<Reason>({Reason::Kind::DeviceNotEligible, "deviceNotEligible"})
            << std::optional<QString>("Device not eligible for Apple Intelligence");
        // The description "x" must not appear in the message: for the known kinds the text follows
        // from the kind alone. Only Other passes its own description on.
        QTest::newRow("not enabled")
            << std::optional<Reason>({Reason::Kind::IntelligenceNotEnabled, "x"})
            << std::optional<QString>("Apple Intelligence is not enabled");
        QTest::newRow("not ready") << std::optional<Reason>({Reason::Kind::ModelNotReady, "x"})
                                   << std::optional<QString>("Model not ready");
        QTest::newRow("other, its own description")
            << std::optional<Reason>({Reason::Kind::Other, "No on-device model on this system"})
            << std::optional<QString>("No on-device model on this system");
    }
    void unavailabilityMessage() {
        // An empty optional stands for an available model, for which there is no message at all.
        QFETCH(std::optional<Reason>, reason);
        QFETCH(std::optional<QString>, message);
        FakeSystemLanguageModel model;
        model.setAvailability(reason ? LanguageModelAvailability::unavailable(*reason)
                                     : LanguageModelAvailability::available());
        FoundationModelsProvider provider(model);
        QCOMPARE(provider.unavailabilityMessage(), message);
    }

    // Without an injected model the provider uses the one of the system, which is absent here. A
    // transform still answers through its callback, with the same text wrapped in a
    // modelUnavailable error.
    void thisSystemHasNoModel() {
        FoundationModelsProvider provider;
        QCOMPARE(provider.unavailabilityMessage(),
                 std::optional<QString>("No on-device model on this system"));
        Run run(provider, QStringLiteral("Some text."), fixInstructions);
        QVERIFY(run.wait());
        QCOMPARE(run.failure(),
                 TransformFailure(RewriteError::modelUnavailable(UnavailableReason::modelNotReady(
                     QStringLiteral("No on-device model on this system")))));
    }

    void inputLimitCountsUtf8Bytes_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("12000 bytes") << QString(12000, 'a') << true;
        QTest::newRow("12001 bytes") << QString(12001, 'a') << false;
        // This is 12000 characters, but U+00E9 takes two bytes in UTF-8, so the size is 11999 + 2
        // = 12001 bytes and the text is refused. A count of characters would let it through.
        QTest::newRow("a two-byte character crosses the limit")
            << QString(11999, 'a') + QChar(0x00E9) << false;
    }
    void inputLimitCountsUtf8Bytes() {
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        FakeSystemLanguageModel model;
        model.setDefaultAnswer({QStringLiteral("done")});
        FoundationModelsProvider provider(model);
        Run run(provider, text, fixInstructions);
        QVERIFY(run.wait());
        // Holds for refusals too: even when the outcome is known at once, the caller gets it only
        // after transform has returned.
        QVERIFY(!run.calledInside);
        if (accepted) {
            QCOMPARE(model.generations().size(), 1);
            // The limit applies to the caller's text, not to the prompt built around it, since
            // 12000 bytes are accepted although the wrapped prompt is longer.
            QCOMPARE(model.generations().at(0).request.prompt,
                     FoundationModelsProvider::transformPrompt(text));
            QCOMPARE(std::get<QString>(*run.result), QStringLiteral("done"));
        } else {
            QCOMPARE(run.failure(), TransformFailure(RewriteError::inputTooLarge()));
            QCOMPARE(model.generations().size(), 0);
            // Gives a scheduled prewarm time to run, so that the missing session means none was
            // planned.
            QTest::qWait(10);
            QCOMPARE(model.sessions().size(), 0); // and no prewarm was scheduled
        }
    }

    // Availability is checked on each call, not once. After the model has gone, a prewarm for "B"
    // must neither replace the session for "A" nor open another one.
    void unavailableModelFailsAndPrewarmChangesNothing() {
        FakeSystemLanguageModel model;
        FoundationModelsProvider provider(model);
        provider.prewarm(QStringLiteral("A"));
        model.setAvailability(LanguageModelAvailability::unavailable(
            {Reason::Kind::DeviceNotEligible, "deviceNotEligible"}));

        provider.prewarm(QStringLiteral("B"));
        QCOMPARE(provider.warmInstructions(), std::optional<QString>("A"));
        QCOMPARE(model.sessions().size(), 1);

        // Uses the instructions of the warm session on purpose: the transform would take that
        // session if it got far enough. The refusal has to come first, so the session is still
        // there afterwards and no new prewarm is planned.
        Run run(provider, QStringLiteral("text"), QStringLiteral("A"));
        QVERIFY(run.wait());
        QVERIFY(!run.calledInside);
        QCOMPARE(run.failure(),
                 TransformFailure(RewriteError::modelUnavailable(UnavailableReason::modelNotReady(
                     QStringLiteral("Device not eligible for Apple Intelligence")))));
        QVERIFY(!provider.hasScheduledPrewarm());
        QCOMPARE(model.generations().size(), 0);
        QCOMPARE(model.sessions().size(), 1);
        QVERIFY(provider.hasWarmSession());
    }

    // Follows one warm session through its life: prepared, taken by a transform with the same
    // instructions, used once, discarded and replaced by a fresh one.
    void warmSessionIsTakenAndPreparedAgain() {
        FakeSystemLanguageModel model;
        model.setDefaultAnswer({QStringLiteral("  Fixed text.\n")});
        FoundationModelsProvider provider(model);
        provider.prewarm(fixInstructions);
        QCOMPARE(model.sessions().size(), 1);
        QCOMPARE(model.sessions().at(0).prewarms, 1);

        Run run(provider, QStringLiteral("Fixd text."), fixInstructions);
        // Taken before the model answers: no other rewrite can use it.
        QVERIFY(!provider.hasWarmSession());
        QCOMPARE(model.sessions().size(), 1);
        // Session 0 is the prewarmed one, so the transform has reused it instead of opening its
        // own.
        QCOMPARE(model.generations().at(0).session, 0);
        const LanguageModelRequest& request = model.generations().at(0).request;
        QCOMPARE(request.prompt,
                 QStringLiteral("Apply your instructions to the content of <input> and return "
                                "only the result.\n\n<input>\nFixd text.\n</input>"));
        QCOMPARE(request.field.name, QStringLiteral("transformedText"));
        QCOMPARE(request.field.description,
                 QStringLiteral("The full transformed text only. No preface, no commentary."));
        QVERIFY(request.includeSchemaInPrompt);
        QCOMPARE(request.options.temperature, std::optional<double>(0.0));
        QCOMPARE(request.options.maximumResponseTokens, std::optional<int>());

        QVERIFY(run.wait());
        QCOMPARE(std::get<QString>(*run.result), QStringLiteral("  Fixed text.\n")); // untrimmed
        // At this point the replacement is planned but not yet made. It is created later from the
        // event loop, which is why the next check has to wait.
        QVERIFY(provider.hasScheduledPrewarm());
        QTRY_VERIFY(provider.hasWarmSession());
        QCOMPARE(provider.warmInstructions(), std::optional<QString>(fixInstructions));
        QCOMPARE(model.sessions().size(), 2);
        QCOMPARE(model.sessions().at(1).prewarms, 1);
        // The used session must not survive, so that the next rewrite can't see this one's text.
        QVERIFY(!model.sessions().at(0).alive);
    }

    void otherInstructionsGetTheirOwnSession_data() {
        QTest::addColumn<QString>("instructions");
        QTest::newRow("different") << QStringLiteral("Make it short.");
        // Instructions are compared exactly. One added space is enough to make the warm session
        // unsuitable.
        QTest::newRow("trailing white space") << fixInstructions + QLatin1Char(' ');
    }
    void otherInstructionsGetTheirOwnSession() {
        QFETCH(QString, instructions);
        FakeSystemLanguageModel model;
        // The third value holds the answer back until releaseHeld is called, so the sessions can
        // be examined while the generation is still running.
        model.setDefaultAnswer({QStringLiteral("out"), 0ms, true});
        FoundationModelsProvider provider(model);
        provider.prewarm(fixInstructions);

        Run run(provider, QStringLiteral("in"), instructions);
        QCOMPARE(model.sessions().size(), 2);
        QCOMPARE(model.sessions().at(1).instructions, instructions);
        QCOMPARE(model.sessions().at(1).prewarms, 1); // prepared before use
        QCOMPARE(model.generations().at(0).session, 1);
        // The transform has opened session 1 for itself and left the warm session 0 alone, ready
        // for a rewrite with the original instructions.
        QCOMPARE(provider.warmInstructions(), std::optional<QString>(fixInstructions));
        QVERIFY(model.sessions().at(0).alive);
        QVERIFY(model.releaseHeld());
        QVERIFY(run.wait());
    }

    void cancellation_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("modelAsked");
        QTest::newRow("while the model works") << QStringLiteral("text") << true;
        // The refusal is still on its way when the caller gives up.
        QTest::newRow("before the model is asked") << QString(12001, 'a') << false;
    }
    void cancellation() {
        QFETCH(QString, text);
        QFETCH(bool, modelAsked);
        FakeSystemLanguageModel model;
        model.setDefaultAnswer({QStringLiteral("late"), 0ms, true});
        FoundationModelsProvider provider(model);
        Run run(provider, text, fixInstructions);
        provider.cancelTransform(run.ticket);
        // Cancelling a generation that had begun plans the next prewarm at once. A text refused
        // for its size has touched no session, so there is nothing to replace.
        QCOMPARE(provider.hasScheduledPrewarm(), modelAsked);
        // A cancelled transform still answers exactly through its normal callback, after the call,
        // with a cancellation instead of the result or the pending refusal.
        QVERIFY(run.wait());
        QVERIFY(!run.calledInside);
        QVERIFY(run.failure().isCancellation()); // not a rewrite error
        QCOMPARE(model.generations().size(), modelAsked ? 1 : 0);
        if (modelAsked) {
            QCOMPARE(model.generations().at(0).state, GenerationState::Cancelled);
            QTRY_VERIFY(provider.hasWarmSession());
            // Returns false because the cancelled generation is no longer held.
            QVERIFY(!model.releaseHeld()); // nothing left to answer
        } else {
            QTest::qWait(10);
            QCOMPARE(model.sessions().size(), 0);
        }
    }

    // Unlike cancelTransform, losing the context gives no answer at all: the receiver no longer
    // exists. The generation is cancelled during the delete itself, before the event loop runs
    // again.
    void destroyedContextCancelsTheRewrite() {
        FakeSystemLanguageModel model;
        model.setDefaultAnswer({QStringLiteral("late"), 0ms, true});
        FoundationModelsProvider provider(model);
        auto* context = new QObject;
        Run run(provider, QStringLiteral("text"), fixInstructions, context);
        delete context;
        QCOMPARE(model.generations().at(0).state, GenerationState::Cancelled);
        // Leaves time for a late answer, so that the empty result means it was dropped and not
        // merely slow.
        QTest::qWait(20);
        QVERIFY(!run.result);
    }

    // Only the context window and language errors have messages of their own. The others share one
    // general text, except a cancellation by the model, which stays a cancellation and is not
    // turned into a rewrite error.
    void generationErrors_data() {
        QTest::addColumn<Failure::Kind>("kind");
        QTest::addColumn<TransformFailure>("expected");
        const QString couldNot = QStringLiteral("Couldn\u2019t fix this text");
        QTest::newRow("context window")
            << Failure::Kind::ExceededContextWindowSize
            << TransformFailure(RewriteError::modelFailed(QStringLiteral("Text is too long")));
        QTest::newRow("guardrail") << Failure::Kind::GuardrailViolation
                                   << TransformFailure(RewriteError::modelFailed(couldNot));
        QTest::newRow("language") << Failure::Kind::UnsupportedLanguageOrLocale
                                  << TransformFailure(RewriteError::modelFailed(
                                         QStringLiteral("Unsupported language")));
        QTest::newRow("other generation error")
            << Failure::Kind::OtherGenerationError
            << TransformFailure(RewriteError::modelFailed(couldNot));
        QTest::newRow("any other failure")
            << Failure::Kind::Other << TransformFailure(RewriteError::modelFailed(couldNot));
        QTest::newRow("cancelled by the model")
            << Failure::Kind::Cancelled << TransformFailure::cancellation();
    }
    void generationErrors() {
        QFETCH(Failure::Kind, kind);
        QFETCH(TransformFailure, expected);
        FakeSystemLanguageModel model;
        // The word "detail" appears in none of the expected messages, so the model's own
        // description must not leak into what the user sees.
        model.enqueueAnswer({Failure{kind, QStringLiteral("detail")}});
        FoundationModelsProvider provider(model);
        Run run(provider, QStringLiteral("text"), fixInstructions);
        QVERIFY(run.wait());
        QCOMPARE(run.failure(), expected);
        // Every attempt that reached the model prepares the next one.
        QTRY_COMPARE(provider.warmInstructions(), std::optional<QString>(fixInstructions));
    }

    void aFinishedGenerationLogsItsTimeAndLengths() {
        const test::RewriteLogCapture log;
        FakeSystemLanguageModel model;
        // The answer has 12 characters, but its accented letter takes two bytes in UTF-8, which
        // gives the 13 expected as "out". The input "Cafe ouvert" has 11 characters and 11 bytes.
        model.enqueueAnswer({QStringLiteral("Caf\u00e9 ouvert."), 30ms});
        // Enqueued answers are used in order, so the second transform gets this failure.
        model.enqueueAnswer({Failure{Failure::Kind::GuardrailViolation, QStringLiteral("x")}});
        FoundationModelsProvider provider(model);
        Run done(provider, QStringLiteral("Cafe ouvert"), fixInstructions);
        QVERIFY(done.wait());
        Run failed(provider, QStringLiteral("text"), fixInstructions);
        QVERIFY(failed.wait());
        const QList<test::RewriteLogCapture::Line>& lines = log.lines();
        QCOMPARE(lines.size(), 1); // a failure logs nothing here
        QCOMPARE(lines.at(0).first, QtDebugMsg);
        const QRegularExpression line(
            QStringLiteral("^model done elapsed=(\\d+\\.\\d{3}) seconds in=11 out=13$"));
        const QRegularExpressionMatch match = line.match(lines.at(0).second);
        QVERIFY2(match.hasMatch(), qPrintable(lines.at(0).second));
        // The answer is delayed by 30 ms. The bound is a millisecond lower to leave room for timer
        // and rounding differences, yet still shows that the logged time covers the wait for the
        // model.
        QVERIFY(match.captured(1).toDouble() >= 0.029);
    }

    // Both transforms ask for the instructions of the one warm session while neither has an
    // answer. The first takes session 0, so the second must open session 1, or the two texts would
    // share a conversation.
    void concurrentTransformsNeverShareASession() {
        FakeSystemLanguageModel model;
        model.setDefaultAnswer({QStringLiteral("out"), 0ms, true});
        FoundationModelsProvider provider(model);
        provider.prewarm(fixInstructions);
        Run first(provider, QStringLiteral("one"), fixInstructions);
        Run second(provider, QStringLiteral("two"), fixInstructions);
        QCOMPARE(model.generations().at(0).session, 0);
        QCOMPARE(model.generations().at(1).session, 1);
        // The held generations are released in the order they began, each with its own text in
        // place of the default "out". The different texts prove that every caller receives the
        // answer to its own request.
        QVERIFY(model.releaseHeld(LanguageModelResult(QStringLiteral("1"))));
        QVERIFY(model.releaseHeld(LanguageModelResult(QStringLiteral("2"))));
        QVERIFY(first.wait());
        QVERIFY(second.wait());
        QCOMPARE(std::get<QString>(*first.result), QStringLiteral("1"));
        QCOMPARE(std::get<QString>(*second.result), QStringLiteral("2"));
    }
};

// The fake's answers and the scheduled prewarms are delivered by the event loop of the
// QCoreApplication created here.
QTEST_GUILESS_MAIN(TestFoundationModelsProvider)
#include "tst_foundation_models_provider.moc"
