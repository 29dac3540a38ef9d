/*
 * Runs the panel's model inside the test process against a scripted transformer and checks the
 * stage, the text, the copies and the deliveries that each run leaves. A test sets the fixture's
 * scripts, then submits: the stage turns to working at once, and the streamed pieces and the
 * outcome follow through the event loop, so tests wait for a stage or for idleness. The rest turns
 * on two remembered values: originalText, the input of the last run, and programmaticText, the
 * text the model wrote itself, by which it tells its own writes from the user's edits.
 */
#include "fix_panel_fixture.h"

#include <QSignalSpy>
#include <QTest>

using namespace quillet;
using namespace quillet::test;

// Lets the test tables store these types in a QVariant. The macro specialises a Qt template, so it
// stands outside any namespace, with full names.
Q_DECLARE_METATYPE(quillet::RewriteError)
Q_DECLARE_METATYPE(std::optional<quillet::FixPanelModel::ResultDelivery>)

namespace {

const QString submitted = QStringLiteral("This sentense has a typo.");
const QString fixedText = QStringLiteral("This sentence has a typo.");

} // namespace

class TestFixPanelModel : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Every way a run can end, from the stage it leaves the panel in.
    void aRunEndsInTheStageOfItsOutcome_data() {
        QTest::addColumn<StreamScript>("script");
        QTest::addColumn<bool>("validatesEdits");
        QTest::addColumn<bool>("copySucceeds");
        QTest::addColumn<Stage>("stage");
        QTest::addColumn<QString>("text");
        // Empty when the run has no result to hand over; then nothing may be copied either.
        QTest::addColumn<std::optional<Delivery>>("delivery");

        // Joined, the pieces give fixedText; the first cut falls inside a word.
        const QStringList streamed{QStringLiteral("This sen"), QStringLiteral("tence has"),
                                   QStringLiteral(" a typo.")};
        // The second argument says whether the failure offers the presets. A failed copy has
        // nothing to do with them.
        const Stage copyFailed = Stage::failure(
            QStringLiteral("Couldn\u2019t copy the result. Select and copy it manually."), false);
        QTest::newRow("fixed, copied")
            << StreamScript::answer(streamed) << false << true << Stage::copied() << fixedText
            << std::optional(Delivery::Copied);
        // Unlike the other failures, this one keeps the result in the panel instead of putting the
        // submitted text back.
        QTest::newRow("fixed, the copy fails: the result stays for copying by hand")
            << StreamScript::answer(streamed) << false << false << copyFailed << fixedText
            << std::optional(Delivery::CopyFailed);
        // The space around the text still shows while it streams; it is cut from the final text
        // and from what is copied.
        QTest::newRow("the result is trimmed")
            << StreamScript::answer({QStringLiteral("  Fixed text.\n")}) << false << true
            << Stage::copied() << QStringLiteral("Fixed text.") << std::optional(Delivery::Copied);
        // The final text differs from the streamed piece and equals the input. The outcome is
        // judged by the final text, so nothing is copied or delivered.
        QTest::newRow("already clean after streamed text")
            << StreamScript::completedWith(submitted, {QStringLiteral("This sen")}) << false << true
            << Stage::alreadyClean() << submitted << std::optional<Delivery>();
        // A piece was already showing when the run failed, so the submitted text has to be put
        // back over it.
        QTest::newRow("missing key offers the presets")
            << StreamScript::failing(
                   RewriteError::modelUnavailable(UnavailableReason::missingAPIKey()),
                   {QStringLiteral("partial")})
            << false << true
            << Stage::failure(QStringLiteral("Connect this preset to a provider in Presets"), true)
            << submitted << std::optional<Delivery>();
        // The message speaks of an API key too, but the flag is false: the presets are offered for
        // a missing key, not for a keyring that can't be read.
        QTest::newRow("keychain error does not")
            << StreamScript::failing(
                   RewriteError::modelUnavailable(UnavailableReason::keychainError()))
            << false << true
            << Stage::failure(QStringLiteral("Couldn\u2019t access the API key in the keyring"),
                              false)
            << submitted << std::optional<Delivery>();
        QTest::newRow("time-out") << StreamScript::failing(RewriteError::timeout(),
                                                           {QStringLiteral("Half")})
                                  << false << true
                                  << Stage::failure(QStringLiteral("Timed out. Try again."), false)
                                  << submitted << std::optional<Delivery>();
        // The one row whose preset checks edits. The long answer still shows while it streams; the
        // check comes at the end, and the input returns.
        QTest::newRow("an unsafe edit is refused")
            << StreamScript::answer({QStringLiteral("Something else entirely, and much longer "
                                                    "than the sentence that went in.")})
            << true << true
            << Stage::failure(QStringLiteral("The provider returned an unsafe edit. Try again."),
                              false)
            << submitted << std::optional<Delivery>();
        // This failure is no RewriteError, so the model has no wording of its own for it and shows
        // the coordinator's.
        QTest::newRow("another error, worded by the coordinator")
            << StreamScript::failing(TransformFailure::other(QStringLiteral("tls"))) << false
            << true << Stage::failure(QStringLiteral("Couldn\u2019t fix this text"), false)
            << submitted << std::optional<Delivery>();
        // Half an answer had arrived, yet the panel goes back to the input stage with the
        // submitted text and no message.
        QTest::newRow("a cancellation the run ends with is no failure")
            << StreamScript::failing(TransformFailure::cancellation(), {QStringLiteral("Half")})
            << false << true << Stage::input() << submitted << std::optional<Delivery>();
    }
    void aRunEndsInTheStageOfItsOutcome() {
        QFETCH(StreamScript, script);
        QFETCH(bool, validatesEdits);
        QFETCH(bool, copySucceeds);
        QFETCH(Stage, stage);
        QFETCH(QString, text);
        QFETCH(std::optional<Delivery>, delivery);

        PanelFixture f({testPreset(QStringLiteral("Fix"), validatesEdits)});
        f.transformer.scripts = {script};
        // Must be set before submitting, because the copy happens during the run.
        f.copySucceeds = copySucceeds;
        QStringList shown;
        QObject::connect(&f.model, &FixPanelModel::textChanged, &f.model,
                         [&] { shown.append(f.model.text()); });
        f.submit(submitted);
        // Entering the text announced a change as well. Clearing the list here leaves the run's
        // own changes, so index 0 is the first piece.
        shown.clear();
        QCOMPARE(f.model.stage(), Stage::working());
        QVERIFY(!f.model.canSubmit());
        // This waits for the kind of stage alone; the full comparison below adds the message and
        // the presets flag.
        QVERIFY(f.waitForStage(stage.kind()));
        // Anything that still arrives late gets its chance before the deliveries and copies are
        // counted.
        f.waitUntilIdle();

        QCOMPARE(f.model.stage(), stage);
        QCOMPARE(f.model.text(), text);
        QCOMPARE(f.model.originalText(), std::optional(submitted));
        // Whatever the outcome, the text now showing is the model's own, so a report of it from
        // the view won't count as an edit.
        QCOMPARE(f.model.programmaticText(), std::optional(text));
        QCOMPARE(f.deliveries.size(), delivery ? 1 : 0);
        if (delivery)
            QCOMPARE(f.deliveries.first(), *delivery);
        // An attempt that fails is recorded too: the row with the failing copy expects its text
        // here as well as a delivery of CopyFailed.
        QCOMPARE(f.copies, delivery ? QStringList{text} : QStringList{});
        // Each partial text replaced the whole text while the run worked, and none is left.
        for (int i = 0; i < script.deltas.size(); ++i)
            QCOMPARE(shown.value(i), script.deltas.mid(0, i + 1).join(QString()));
        // A failure without any streamed piece may leave the list empty, since the submitted text
        // never left the panel.
        if (!shown.isEmpty())
            QCOMPARE(shown.last(), text);
        QCOMPARE(f.transformer.streams.size(), 1);
        QCOMPARE(f.transformer.streams.first()->text, submitted);
    }

    void failureTexts_data() {
        QTest::addColumn<RewriteError>("error");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("needsAPIKey");
        // The reason inside a rejection is not shown: both rejections get these same words.
        const QString unsafe = QStringLiteral("The provider returned an unsafe edit. Try again.");
        QTest::newRow("rejected, length")
            << RewriteError::outputRejected("length-delta") << unsafe << false;
        QTest::newRow("rejected, meta")
            << RewriteError::outputRejected("meta-prefix") << unsafe << false;
        QTest::newRow("missing key")
            << RewriteError::modelUnavailable(UnavailableReason::missingAPIKey())
            << QStringLiteral("Connect this preset to a provider in Presets") << true;
        // A rejected key counts like a missing one, as the user can correct either in the presets.
        QTest::newRow("rejected key")
            << RewriteError::modelUnavailable(UnavailableReason::rejectedAPIKey())
            << QStringLiteral("API key was rejected. Check it in Presets.") << true;
        QTest::newRow("keychain")
            << RewriteError::modelUnavailable(UnavailableReason::keychainError())
            << QStringLiteral("Couldn\u2019t access the API key in the keyring") << false;
        // This error, like the next two, carries its own text, which passes through unchanged,
        // down to the curly quotes of the model failure.
        QTest::newRow("misconfigured")
            << RewriteError::modelUnavailable(UnavailableReason::misconfigured("Pick a model"))
            << QStringLiteral("Pick a model") << false;
        QTest::newRow("not ready")
            << RewriteError::modelUnavailable(UnavailableReason::modelNotReady("Downloading"))
            << QStringLiteral("Downloading") << false;
        QTest::newRow("model failed, verbatim")
            << RewriteError::modelFailed("Server said: 503 \u201Cbusy\u201D")
            << QStringLiteral("Server said: 503 \u201Cbusy\u201D") << false;
        QTest::newRow("empty input")
            << RewriteError::emptyInput() << QStringLiteral("Enter some text.") << false;
        QTest::newRow("too large")
            << RewriteError::inputTooLarge()
            << QStringLiteral("This text is too long for the provider.") << false;
        // RewriteError::cancelled has a wording of its own. TransformFailure::cancellation in the
        // run test above is another value and leads to the input stage without a message.
        QTest::newRow("cancelled")
            << RewriteError::cancelled() << QStringLiteral("Cancelled. Try again.") << false;
        QTest::newRow("timeout") << RewriteError::timeout()
                                 << QStringLiteral("Timed out. Try again.") << false;
    }
    void failureTexts() {
        QFETCH(RewriteError, error);
        QFETCH(QString, message);
        QFETCH(bool, needsAPIKey);
        QCOMPARE(FixPanelModel::failureMessage(error), message);
        QCOMPARE(FixPanelModel::needsAPIKey(error), needsAPIKey);
    }

    void submitNeedsTextAPresetAndNoRun_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("withPresets");
        QTest::addColumn<bool>("alreadyWorking");
        QTest::addColumn<bool>("canSubmit");
        QTest::newRow("text") << submitted << true << false << true;
        // One full stop among the blanks is enough to submit.
        QTest::newRow("one visible character") << QStringLiteral(" \n.\t") << true << false << true;
        QTest::newRow("empty") << QString() << true << false << false;
        // The no-break space and the Unicode line and paragraph separators count as blank too, not
        // just the ASCII ones.
        QTest::newRow("spaces and line breaks")
            << QStringLiteral("  \n\t\r\n\u00A0\u2028\u2029") << true << false << false;
        QTest::newRow("no presets") << submitted << false << false << false;
        QTest::newRow("working") << submitted << true << true << false;
    }
    void submitNeedsTextAPresetAndNoRun() {
        QFETCH(QString, text);
        QFETCH(bool, withPresets);
        QFETCH(bool, alreadyWorking);
        QFETCH(bool, canSubmit);
        PanelFixture f(withPresets ? QList{testPreset(QStringLiteral("Fix"))} : QList<Preset>{});
        // A run that never answers keeps the model working for the rest of the test.
        f.transformer.scripts = {StreamScript::stalling()};
        if (alreadyWorking)
            f.submit(QStringLiteral("First"));
        // In the working row this replaces "First" with text that could be submitted, so the
        // running run is the one thing left to forbid it.
        f.type(text);
        // The working row already has a stream and a raised generation, so the checks below
        // compare with the values from before the call.
        const qint64 generation = f.model.runGeneration();
        const Stage stage = f.model.stage();
        const qsizetype streams = f.transformer.streams.size();
        QCOMPARE(f.model.canSubmit(), canSubmit);
        // Called even when canSubmit() is false, because submit() must refuse by itself and not
        // rely on a disabled button.
        f.model.submit();
        // No waiting here: an accepted submission opens its stream before submit() returns.
        QCOMPARE(f.transformer.streams.size(), streams + (canSubmit ? 1 : 0));
        QCOMPARE(f.model.runGeneration(), generation + (canSubmit ? 1 : 0));
        if (!canSubmit)
            QCOMPARE(f.model.stage(), stage);
    }

    void cancelDuringStreamingPutsTheTextBackAndEndsTheRequest() {
        PanelFixture f;
        f.transformer.scripts = {StreamScript::answer(
            {QStringLiteral("One"), QStringLiteral(" two"), QStringLiteral(" three"),
             QStringLiteral(" four"), QStringLiteral(" five")})};
        // Cancelled as soon as the second piece shows, with three more on their way.
        QObject::connect(&f.model, &FixPanelModel::textChanged, &f.model, [&] {
            // This cancels from inside the model's own change signal, in the middle of handling a
            // piece. Putting the submitted text back signals again, but that text doesn't match,
            // so there is no second cancel.
            if (f.model.text() == QStringLiteral("One two"))
                f.model.cancel();
        });
        f.submit(submitted);
        QVERIFY(f.waitForStage(Stage::Kind::Input));
        QCOMPARE(f.model.text(), submitted);
        // A cancel keeps the original text, whereas reset() and revert() forget it.
        QCOMPARE(f.model.originalText(), std::optional(submitted));
        QVERIFY(f.transformer.streams.first()->stopped);
        QVERIFY(f.waitUntilIdle());
        // Nothing that was on its way changes anything.
        QCOMPARE(f.model.text(), submitted);
        QCOMPARE(f.model.stage(), Stage::input());
        QVERIFY(f.copies.isEmpty());
        QVERIFY(f.deliveries.isEmpty());
        // The source itself stopped sending; the model did not just ignore pieces that kept
        // coming.
        QVERIFY(f.transformer.streams.first()->partialsSent < 5);
    }

    void resetDuringARunEmptiesThePanel() {
        PanelFixture f;
        // Sends one piece and then hangs, so the reset meets a run that has already changed the
        // text.
        f.transformer.scripts = {StreamScript::stalling({QStringLiteral("Partial")})};
        // Switched on so that the reset has something to switch off.
        f.model.setShowsShortcutHint(true);
        f.submit(submitted);
        QTRY_COMPARE(f.model.text(), QStringLiteral("Partial"));
        f.model.reset();
        // Empty, not the submitted text: a reset gives up the input that a cancel would put back.
        QCOMPARE(f.model.text(), QString());
        QCOMPARE(f.model.stage(), Stage::input());
        QCOMPARE(f.model.originalText(), std::nullopt);
        QCOMPARE(f.model.programmaticText(), std::nullopt);
        QVERIFY(!f.model.showsShortcutHint());
        QVERIFY(f.transformer.streams.first()->stopped);
        // The ended run may still have events queued, and none of them may fill the panel again.
        QVERIFY(f.waitUntilIdle());
        QCOMPARE(f.model.stage(), Stage::input());
        QCOMPARE(f.model.text(), QString());
    }

    // The coordinator announces success before the panel gets the text; a cancel in between
    // leaves a result that nobody copies, and the tray must learn of it.
    void aResultThatArrivesAfterACancelIsDroppedAndSaysSo() {
        PanelFixture f;
        f.transformer.scripts = {StreamScript::answer({fixedText})};
        f.coordinator.setUIHandler(&f.model, [&](const OperationUIState& state) {
            // At this moment the coordinator has the result and the model has not, so the cancel
            // falls exactly between the two.
            if (state == OperationUIState::success())
                f.model.cancel();
        });
        f.submit(submitted);
        // The stage is already back at input after the cancel and would tell nothing, so the wait
        // is for the delivery report.
        QTRY_COMPARE(f.deliveries.size(), 1);
        QCOMPARE(f.deliveries.first(), Delivery::Dropped);
        QVERIFY(f.copies.isEmpty());
        QCOMPARE(f.model.text(), submitted);
        QCOMPARE(f.model.stage(), Stage::input());
    }

    void revertBringsTheSubmittedTextBack_data() {
        QTest::addColumn<StreamScript>("script");
        QTest::addColumn<Stage>("finished");
        QTest::newRow("after copied") << StreamScript::answer({fixedText}) << Stage::copied();
        // An answer equal to the input counts as already clean.
        QTest::newRow("after already clean")
            << StreamScript::answer({submitted}) << Stage::alreadyClean();
    }
    void revertBringsTheSubmittedTextBack() {
        QFETCH(StreamScript, script);
        QFETCH(Stage, finished);
        PanelFixture f;
        f.transformer.scripts = {script};
        f.submit(submitted);
        QVERIFY(f.waitForStage(finished.kind()));
        f.model.revert();
        QCOMPARE(f.model.text(), submitted);
        QCOMPARE(f.model.stage(), Stage::input());
        // Forgetting the original is what makes the second revert below do nothing.
        QCOMPARE(f.model.originalText(), std::nullopt);
        // The model's own write is no edit; the clipboard keeps the result.
        f.model.textDidChange();
        QCOMPARE(f.model.programmaticText(), std::optional(submitted));
        // Reverting copies nothing: after a copied run the list still holds the one result, after
        // a clean one it stays empty.
        QCOMPARE(f.copies, finished == Stage::copied() ? QStringList{fixedText} : QStringList{});
        f.model.revert(); // nothing left to put back
        QCOMPARE(f.model.text(), submitted);
    }

    void onlyTheUsersEditLeavesAFinishedStage_data() {
        QTest::addColumn<StreamScript>("script");
        QTest::addColumn<Stage::Kind>("finished");
        QTest::newRow("copied") << StreamScript::answer({fixedText}) << Stage::Kind::Copied;
        QTest::newRow("already clean")
            << StreamScript::answer({submitted}) << Stage::Kind::AlreadyClean;
        QTest::newRow("failure") << StreamScript::failing(RewriteError::timeout())
                                 << Stage::Kind::Failure;
    }
    void onlyTheUsersEditLeavesAFinishedStage() {
        QFETCH(StreamScript, script);
        QFETCH(Stage::Kind, finished);
        PanelFixture f;
        f.transformer.scripts = {script};
        f.submit(submitted);
        QVERIFY(f.waitForStage(finished));
        // This is fixedText in the copied row and the submitted text in the other two.
        const QString shown = f.model.text();
        // The view also reports changes that the model made. The text still equals
        // programmaticText, so the finished stage has to stay.
        f.model.textDidChange();
        QCOMPARE(f.model.stage().kind(), finished);
        // One added character makes the text differ from programmaticText, which ends the stage
        // and clears both remembered texts.
        f.type(shown + QLatin1Char('!'));
        QCOMPARE(f.model.stage(), Stage::input());
        QCOMPARE(f.model.originalText(), std::nullopt);
        QCOMPARE(f.model.programmaticText(), std::nullopt);
        // Typing back to the model's own text is an edit all the same once it was forgotten.
        f.type(shown);
        QCOMPARE(f.model.programmaticText(), std::nullopt);
    }

    void anEditUndoneBeforeTheViewReportsItIsStillTheModelsText() {
        PanelFixture f;
        f.transformer.scripts = {StreamScript::answer({fixedText})};
        f.submit(submitted);
        QVERIFY(f.waitForStage(Stage::Kind::Copied));
        // Created after the run, so it counts nothing from the run itself.
        QSignalSpy programmatic(&f.model, &FixPanelModel::programmaticTextChanged);
        // setText() alone judges nothing. The comparison waits for textDidChange(), and by then
        // "x" has been replaced by the model's text again.
        f.model.setText(QStringLiteral("x"));
        QCOMPARE(f.model.programmaticText(), std::optional(fixedText));
        f.model.setText(fixedText);
        f.model.textDidChange();
        QCOMPARE(f.model.stage(), Stage::copied());
        // A count of 0 shows that the remembered text was never dropped and set again in between.
        QCOMPARE(programmatic.count(), 0);
    }

    void submittingAgainWorksOnTheResult() {
        PanelFixture f;
        // The scripts are used in order, one for each run.
        f.transformer.scripts = {StreamScript::answer({fixedText}),
                                 StreamScript::answer({QStringLiteral("Shorter.")})};
        f.submit(submitted);
        QVERIFY(f.waitForStage(Stage::Kind::Copied));
        QVERIFY(f.model.canSubmit());
        f.model.submit();
        // The second run's original is the first result, so a revert would go back one step and
        // not to the first input.
        QCOMPARE(f.model.originalText(), std::optional(fixedText));
        // submit() has moved the stage to working, so this waits for the second result and is not
        // satisfied by the first.
        QVERIFY(f.waitForStage(Stage::Kind::Copied));
        QCOMPARE(f.transformer.streams.at(1)->text, fixedText);
        QCOMPARE(f.model.text(), QStringLiteral("Shorter."));
        // The extra parentheses keep the comma in the braces from splitting the macro's arguments.
        QCOMPARE(f.deliveries, (QList{Delivery::Copied, Delivery::Copied}));
    }

    void aPresetSwitchDuringARunLeavesTheRunAlone() {
        const Preset first = testPreset(QStringLiteral("Fix"));
        const Preset second = testPreset(QStringLiteral("Concise"));
        PanelFixture f({first, second});
        f.transformer.scripts = {StreamScript::answer(
            {QStringLiteral("One"), QStringLiteral(" two"), QStringLiteral(" three.")})};
        f.submit(submitted);
        // The run has just started, and none of its three pieces has been handled yet.
        f.model.activatePreset(second.id);
        QCOMPARE(f.store.activePresetID(), std::optional(second.id));
        QCOMPARE(f.model.selectedPresetID(), std::optional(second.id));
        QCOMPARE(f.model.stage(), Stage::working());
        QVERIFY(f.waitForStage(Stage::Kind::Copied));
        // The whole preset is compared: the run keeps the one it started with, though the store
        // already names the other.
        QCOMPARE(f.transformer.streams.first()->preset, first);
        QCOMPARE(f.model.text(), QStringLiteral("One two three."));
        // The newly chosen preset is warmed up once for a later run, even while this one is still
        // busy.
        QCOMPARE(f.transformer.prewarmed, QList{second});
    }

    void choosingAPresetLeavesAFinishedStage() {
        const Preset first = testPreset(QStringLiteral("Fix"));
        const Preset second = testPreset(QStringLiteral("Concise"));
        PanelFixture f({first, second});
        f.transformer.scripts = {StreamScript::answer({fixedText})};
        f.submit(submitted);
        QVERIFY(f.waitForStage(Stage::Kind::Copied));
        // The preset that is already active: nothing at all.
        f.model.setSelectedPresetID(first.id);
        // No selection is ignored as well: it neither clears the active preset nor leaves the
        // stage.
        f.model.setSelectedPresetID(std::nullopt);
        // Warming up comes through the event loop, so an empty list proves something only once
        // pending events have run.
        QCoreApplication::processEvents();
        QCOMPARE(f.model.stage(), Stage::copied());
        QVERIFY(f.transformer.prewarmed.isEmpty());

        f.model.setSelectedPresetID(second.id);
        QCOMPARE(f.store.activePresetID(), std::optional(second.id));
        QCOMPARE(f.model.stage(), Stage::input());
        QCOMPARE(f.model.originalText(), std::optional(submitted)); // not forgotten
        // The store and the stage change inside the setter, but the warm-up may follow later,
        // hence the wait.
        QTRY_COMPARE(f.transformer.prewarmed, QList{second});
    }

    void settersNotifyOnlyOnChange() {
        PanelFixture f;
        QSignalSpy text(&f.model, &FixPanelModel::textChanged);
        QSignalSpy stage(&f.model, &FixPanelModel::stageChanged);
        QSignalSpy original(&f.model, &FixPanelModel::originalTextChanged);
        QSignalSpy hint(&f.model, &FixPanelModel::showsShortcutHintChanged);
        QSignalSpy presentation(&f.model, &FixPanelModel::presentationIDChanged);
        QSignalSpy generation(&f.model, &FixPanelModel::runGenerationChanged);
        // The panel starts empty, so this sets the text it already has.
        f.model.setText(QString());
        f.model.setShowsShortcutHint(true);
        f.model.setShowsShortcutHint(true);
        f.model.setPresentationID(f.model.presentationID());
        f.model.reset(); // from an empty panel: only the generation moves
        QCOMPARE(text.count(), 0);
        QCOMPARE(stage.count(), 0);
        QCOMPARE(original.count(), 0);
        // One signal for switching the hint on and one for reset() switching it off; the repeated
        // true gave none.
        QCOMPARE(hint.count(), 2);
        QCOMPARE(presentation.count(), 0);
        // The generation moves on a reset even without a run.
        QCOMPARE(generation.count(), 1);
        f.model.cancel();
        // An idle cancel() raises the generation too, yet the stage stays at input and sends no
        // signal.
        QCOMPARE(generation.count(), 2);
        QCOMPARE(stage.count(), 0);
        f.model.setPresentationID(QUuid::createUuid());
        QCOMPARE(presentation.count(), 1);
    }

    void openPresetsAsksForThePresets() {
        PanelFixture f;
        f.model.openPresets();
        QCOMPARE(f.presetsOpened, 1);
    }
};

QTEST_MAIN(TestFixPanelModel)
#include "tst_fix_panel_model.moc"
