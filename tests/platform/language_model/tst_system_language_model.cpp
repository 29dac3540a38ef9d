/*
 * Exercises two language model backends through the same interface: the Linux one, which has no
 * model and fails its requests, and a scripted fake that also records how it was used. A session
 * made by the model turns a request into a generation, whose finished signal carries either the
 * text or a Failure. That signal comes after respond() has returned, which is why the spies can be
 * attached to the new generation. Cancelling or destroying a generation before then silences it.
 */
#include "platform/language_model/linux_system_language_model.h"
#include "support/fake_system_language_model.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;
using namespace quillet;

using Failure = LanguageModelFailure;
using State = FakeSystemLanguageModel::GenerationState;

namespace {

// Requests made here differ in their prompt only, so comparing a recorded one with request("two")
// shows whether the right prompt arrived.
LanguageModelRequest request(const QString& prompt) {
    return {
        prompt, {QStringLiteral("transformedText"), QStringLiteral("The text.")}, true, {0.0, {}}};
}

} // namespace

class TestSystemLanguageModel : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void linuxBackendIsUnavailableWithItsReason() {
        const LanguageModelAvailability availability =
            SystemLanguageModel::systemDefault().availability();
        QVERIFY(!availability.isAvailable());
        QCOMPARE(availability.reason()->kind, LanguageModelUnavailableReason::Kind::Other);
        QCOMPARE(availability.reason()->description,
                 QStringLiteral("No on-device model on this system"));
    }

    void linuxBackendGenerationFailsLater() {
        auto session = SystemLanguageModel::systemDefault().makeSession(QStringLiteral("Fix it."));
        QCOMPARE(session->instructions(), QStringLiteral("Fix it."));
        // Must be harmless without a model: the request after it still fails in the ordinary way.
        session->prewarm();
        auto generation = session->respond(request(QStringLiteral("p")));
        QSignalSpy finished(generation.get(), &LanguageModelGeneration::finished);
        QCOMPARE(finished.count(), 0);
        // A result sent from inside respond() would have come before the spy existed, and this
        // wait would time out.
        QVERIFY(finished.wait(1000));
        const auto result = finished.at(0).at(0).value<LanguageModelResult>();
        QVERIFY(std::holds_alternative<Failure>(result));
        QCOMPARE(std::get<Failure>(result).kind, Failure::Kind::Other);
    }

    void fakeAnswersInOrderAndRecordsWhatItWasAsked() {
        FakeSystemLanguageModel model;
        // The answers are queued on the model, not on a session: the first respond() takes the 40
        // ms one and the second takes the failure, whichever sessions they come from.
        model.enqueueAnswer({QStringLiteral("first"), 40ms});
        model.enqueueAnswer({Failure{Failure::Kind::GuardrailViolation, {}}});
        auto sessionA = model.makeSession(QStringLiteral("A"));
        sessionA->prewarm();
        auto sessionB = model.makeSession(QStringLiteral("B"));

        QElapsedTimer clock;
        clock.start();
        auto first = sessionA->respond(request(QStringLiteral("one")));
        auto second = sessionB->respond(request(QStringLiteral("two")));
        QSignalSpy firstDone(first.get(), &LanguageModelGeneration::finished);
        QSignalSpy secondDone(second.get(), &LanguageModelGeneration::finished);
        QVERIFY(firstDone.wait(1000));
        // elapsed() counts whole milliseconds, so the limit is one below the scripted 40.
        QVERIFY(clock.elapsed() >= 39);
        QCOMPARE(secondDone.count(), 1); // no delay: it answered first
        QCOMPARE(std::get<QString>(firstDone.at(0).at(0).value<LanguageModelResult>()),
                 QStringLiteral("first"));
        QCOMPARE(std::get<Failure>(secondDone.at(0).at(0).value<LanguageModelResult>()).kind,
                 Failure::Kind::GuardrailViolation);

        QCOMPARE(model.sessions().size(), 2);
        QCOMPARE(model.sessions().at(0).instructions, QStringLiteral("A"));
        QCOMPARE(model.sessions().at(0).prewarms, 1);
        QCOMPARE(model.sessions().at(1).prewarms, 0);
        // The session recorded with a generation is an index into sessions(): 0 is A and 1 is B.
        QCOMPARE(model.generations().at(0).session, 0);
        QCOMPARE(model.generations().at(1).session, 1);
        QCOMPARE(model.generations().at(1).request, request(QStringLiteral("two")));
        QCOMPARE(model.generations().at(0).state, State::Finished);

        // Without a scripted answer the default one is used.
        auto third = sessionA->respond(request(QStringLiteral("three")));
        QSignalSpy thirdDone(third.get(), &LanguageModelGeneration::finished);
        QVERIFY(thirdDone.wait(1000));
        // The default of a fresh fake is a failure, so a test that wants text has to script it.
        QVERIFY(
            std::holds_alternative<Failure>(thirdDone.at(0).at(0).value<LanguageModelResult>()));

        // The model keeps its record of a session after the session is destroyed and only marks it
        // as no longer alive.
        sessionA.reset();
        QVERIFY(!model.sessions().at(0).alive);
    }

    void heldGenerationsWaitForRelease() {
        FakeSystemLanguageModel model;
        // The last value holds the answer back: even with a delay of 0 ms the generation keeps
        // running until releaseHeld() is called.
        model.setDefaultAnswer({QStringLiteral("scripted"), 0ms, true});
        auto session = model.makeSession(QStringLiteral("A"));
        auto first = session->respond(request(QStringLiteral("1")));
        auto second = session->respond(request(QStringLiteral("2")));
        QSignalSpy firstDone(first.get(), &LanguageModelGeneration::finished);
        QSignalSpy secondDone(second.get(), &LanguageModelGeneration::finished);
        QTest::qWait(30);
        QCOMPARE(model.runningGenerations(), 2);

        // Releases the oldest held generation and emits finished before returning, so the spy can
        // be read at once without running the event loop.
        QVERIFY(model.releaseHeld());
        QCOMPARE(std::get<QString>(firstDone.at(0).at(0).value<LanguageModelResult>()),
                 QStringLiteral("scripted"));
        // A result passed in takes the place of the scripted one for this generation.
        QVERIFY(model.releaseHeld(LanguageModelResult{QStringLiteral("override")}));
        QCOMPARE(std::get<QString>(secondDone.at(0).at(0).value<LanguageModelResult>()),
                 QStringLiteral("override"));
        // False tells that nothing was left to release.
        QVERIFY(!model.releaseHeld());
    }

    void cancelledOrDroppedGenerationsStaySilent() {
        FakeSystemLanguageModel model;
        model.setDefaultAnswer({QStringLiteral("late"), 20ms});
        auto session = model.makeSession(QStringLiteral("A"));
        auto cancelled = session->respond(request(QStringLiteral("1")));
        auto dropped = session->respond(request(QStringLiteral("2")));
        QSignalSpy done(cancelled.get(), &LanguageModelGeneration::finished);
        // Both generations are stopped before the event loop runs, so neither 20 ms answer can
        // have been sent yet. The 60 ms wait below goes well past the time they were due.
        cancelled->cancel();
        dropped.reset();
        QTest::qWait(60);
        QCOMPARE(done.count(), 0);
        QCOMPARE(model.generations().at(0).state, State::Cancelled);
        // A destroyed generation can no longer be watched with a spy, so its end is read from the
        // model's record, which tells it apart from a cancelled one.
        QCOMPARE(model.generations().at(1).state, State::Dropped);
        QCOMPARE(model.runningGenerations(), 0);
    }
};

QTEST_GUILESS_MAIN(TestSystemLanguageModel)
#include "tst_system_language_model.moc"
