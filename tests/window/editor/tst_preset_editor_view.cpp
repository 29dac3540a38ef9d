/*
 * Drives a preset editor through its widgets, as a user would, and checks what reaches the draft,
 * the store and the provider calls. Tests fill the fixture with presets, keys and cached model
 * lists first, then show one preset, so that the view starts from that state. Model-list requests
 * and test runs are recorded by the fixture and answered by hand. Saves and connections come after
 * a delay: states in between are compared at once, before control goes back to the event loop, and
 * the final ones are polled for.
 */
#include "widgets/bounded_text_editor.h"
#include "widgets/busy_indicator.h"
#include "widgets/settings_status_label.h"
#include "window/editor/instructions_editor.h"
#include "window/editor/preset_connection_view.h"
#include "window/view_fixture.h"

#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>

using namespace quillet;
using namespace quillet::test;

using Rows = QList<QPair<QString, QString>>;
// A test column needs its type known to the meta-object system. The alias keeps the comma of the
// pair type out of the macro's argument, and the declaration has to stand outside any namespace.
Q_DECLARE_METATYPE(Rows)

namespace {

// Milliseconds, an upper bound: a polled check returns as soon as its condition holds, so the full
// five seconds are spent only on a failure.
constexpr int wait = 5000;

// Takes the display texts in row order, so that one comparison covers the count, the order and the
// words.
QStringList itemTexts(const QComboBox* box) {
    QStringList texts;
    for (int i = 0; i < box->count(); ++i)
        texts << box->itemText(i);
    return texts;
}

} // namespace

// Qt Test runs the private slots one by one; a slot whose name ends in _data supplies the rows for
// the slot it is named after. The class has no fields: fixtures and views are local to a test, so
// drafts and recorded calls do not carry over.
class TestPresetEditorView : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The note is compared only where cloudRows is set, which is why the on-device row can leave
    // it empty.
    void rowsFollowTheProvider_data() {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<int>("pickerIndex");
        QTest::addColumn<bool>("baseURL");
        QTest::addColumn<bool>("cloudRows");
        QTest::addColumn<bool>("link");
        QTest::addColumn<QString>("note");
        const QString shared = "One key per provider, shared by every preset that uses it.";
        QTest::newRow("on device") << "onDevice" << 0 << false << false << false << "";
        QTest::newRow("openai") << "openai" << 1 << false << true << true << shared;
        QTest::newRow("cerebras") << "cerebras" << 6 << false << true << true << shared;
        QTest::newRow("custom") << "custom" << 7 << true << true << false
                                << "OpenAI-compatible base URL. API keys are optional for local "
                                   "servers.";
        // An id the picker has no row for leaves nothing selected, index -1, yet the editor still
        // shows the rows of a cloud provider. There is no key page to link to and no endpoint to
        // connect to.
        QTest::newRow("unknown id") << "mystery" << -1 << false << true << false << shared;
    }
    void rowsFollowTheProvider() {
        QFETCH(QString, provider);
        QFETCH(int, pickerIndex);
        QFETCH(bool, baseURL);
        QFETCH(bool, cloudRows);
        QFETCH(bool, link);
        QFETCH(QString, note);
        // No base URL is passed, so the custom row shows the field for it but has no endpoint yet.
        const Preset preset = makePreset("P", provider, "m");
        ViewFixture f({preset});
        auto view = f.show(preset);
        QCOMPARE(view->providerPicker()->currentIndex(), pickerIndex);
        QCOMPARE(itemTexts(view->providerPicker()),
                 QStringList({"On Device", "OpenAI", "Anthropic", "Google", "xAI", "Groq",
                              "Cerebras", "Custom\u2026"}));
        // isVisibleTo asks whether the field would show if the view did, so the answer does not
        // depend on the window being on the screen.
        QCOMPARE(view->baseURLField()->isVisibleTo(view.get()), baseURL);
        QCOMPARE(view->baseURLField()->placeholderText(), "http://localhost:11434/v1");
        QCOMPARE(view->connectionView()->isVisibleTo(view.get()), cloudRows);
        QCOMPARE(view->modelPicker()->isVisibleTo(view.get()), cloudRows);
        QCOMPARE(view->testButton()->isVisibleTo(view.get()), cloudRows);
        QCOMPARE(view->testButton()->toolTip(), "Checks that this preset can reach the provider.");
        QCOMPARE(view->modelFooter()->isVisibleTo(view.get()), cloudRows);
        QCOMPARE(view->apiKeyLink()->isVisibleTo(view.get()), link);
        if (link) {
            // The dereference needs a value, so a row may set link only for a provider that has a
            // key page. The address is compared in its fully encoded form, the one the label's
            // text must contain.
            const QUrl page = *ProviderEndpoint::apiKeyPageURL(provider);
            QVERIFY(view->apiKeyLink()->text().contains(page.toString(QUrl::FullyEncoded)));
            QVERIFY(view->apiKeyLink()->text().contains(">Get an API key<"));
        }
        if (cloudRows)
            QCOMPARE(view->footerNote()->text(), note);
        // Only a provider that resolves to an endpoint is connected to (a custom one without
        // a base URL does not).
        QTest::qWait(50);
        // A read that must not happen cannot be polled for, since a count of 0 would pass at once;
        // hence the fixed pause before this line. link also stands for having an endpoint here:
        // openai and cerebras read one key, the other three rows none.
        QCOMPARE(f.keys.reads, link ? 1 : 0);
    }

    // The kind travels as an int, so the enum needs no registration as a column type. An empty
    // text means that the wording is left open but something must be said.
    void onDeviceShowsItsReadiness_data() {
        QTest::addColumn<bool>("available");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        QTest::newRow("ready") << true << int(SettingsStatus::Kind::Success)
                               << "On Device is ready.";
        QTest::newRow("not ready") << false << int(SettingsStatus::Kind::Warning) << "";
    }
    void onDeviceShowsItsReadiness() {
        QFETCH(bool, available);
        QFETCH(int, kind);
        QFETCH(QString, text);
        const Preset preset = makePreset("Local", "onDevice", "");
        ViewFixture f({preset});
        const LanguageModelUnavailableReason reason{
            LanguageModelUnavailableReason::Kind::ModelNotReady, "downloading"};
        // Set before the view is made, so that the first status it reports is already the
        // unavailable one.
        if (!available)
            f.languageModel.setAvailability(LanguageModelAvailability::unavailable(reason));
        auto view = f.show(preset);
        // The status is an optional that stays empty until the readiness is known. The
        // dereferences below rely on this wait.
        QTRY_VERIFY_WITH_TIMEOUT(view->onDeviceStatus().has_value(), wait);
        QVERIFY(view->onDeviceLine()->isVisibleTo(view.get()));
        QCOMPARE(int(view->onDeviceStatus()->kind), kind);
        if (!text.isEmpty())
            QCOMPARE(view->onDeviceStatus()->text, text);
        else
            QVERIFY(!view->onDeviceStatus()->text.isEmpty());
    }

    void usePresetOnlyForAnInactivePreset() {
        const Preset preset = makePreset("P", "openai", "m");
        ViewFixture f({preset});
        // Shown as the active preset, which has no use for the button; setActive then switches the
        // same view both ways without rebuilding it.
        auto view = f.show(preset, true);
        QVERIFY(!view->useButton()->isVisibleTo(view.get()));
        view->setActive(false);
        QVERIFY(view->useButton()->isVisibleTo(view.get()));
        QCOMPARE(view->useButton()->text(), "Use Preset");
        QCOMPARE(view->useButton()->toolTip(), "Run this preset from the hotkey");
        QSignalSpy used(view.get(), &PresetEditorView::useRequested);
        // Shortcuts are matched only in the active window, so activation has to be confirmed
        // before the key is sent.
        view->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(view.get()));
        // The keyboard is put in another control, so the click can only come from the button's
        // shortcut and not from the button having the focus.
        view->providerPicker()->setFocus();
        QTest::keyClick(view->providerPicker(), Qt::Key_U, Qt::ControlModifier);
        QTRY_COMPARE_WITH_TIMEOUT(used.count(), 1, wait); // a shortcut click is animated
        view->setActive(true);
        QVERIFY(!view->useButton()->isVisibleTo(view.get()));
    }

    // Rows are pairs of shown text and stored value. An empty model puts a prompt with an empty
    // value first, a model missing from the list is put in front of it, and a listed one is not
    // repeated: "old" with {a} gives old, a, while "b" with {a, b} gives a, b.
    void modelPickerRows_data() {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QStringList>("available");
        QTest::addColumn<Rows>("rows");
        QTest::newRow("no model") << "" << QStringList{"a", "b"}
                                  << Rows{{"Choose a model", ""}, {"a", "a"}, {"b", "b"}};
        QTest::newRow("model not listed")
            << "old" << QStringList{"a"} << Rows{{"old", "old"}, {"a", "a"}};
        QTest::newRow("model listed")
            << "b" << QStringList{"a", "b"} << Rows{{"a", "a"}, {"b", "b"}};
        QTest::newRow("nothing listed") << "m" << QStringList{} << Rows{{"m", "m"}};
    }
    void modelPickerRows() {
        QFETCH(QString, model);
        QFETCH(QStringList, available);
        QFETCH(Rows, rows);
        // The row rule is checked on its own first; the same expectation is then held against the
        // picker, so a failure tells the rule from its display.
        QCOMPARE(PresetEditorView::modelRows(model, available), rows);

        // A cached list is shown as it is, without choosing a model for the preset.
        const Preset preset = makePreset("P", "openai", model);
        ViewFixture f({preset});
        // Both the key and the cached list have to be there before the view opens. The list is
        // filed under the built-in endpoint, the one a preset of this provider resolves to.
        f.keys.keys.insert("openai", "sk");
        if (!available.isEmpty())
            f.modelLists.setModels(available, *ProviderEndpoint::builtIn("openai"));
        auto view = f.show(preset);
        // The key arrives after the view is shown, so the rows are looked at once it has been
        // taken in.
        QTRY_VERIFY_WITH_TIMEOUT(view->model()->hasStoredCredential(), wait);
        QComboBox* picker = view->modelPicker();
        QCOMPARE(picker->count(), rows.size());
        for (int i = 0; i < rows.size(); ++i) {
            QCOMPARE(picker->itemText(i), rows[i].first);
            QCOMPARE(picker->itemData(i).toString(), rows[i].second);
        }
        // For an empty model this is the prompt row's empty value, so the prompt never counts as a
        // model name.
        QCOMPARE(picker->currentData().toString(), model);
        QCOMPARE(picker->currentText(), model); // an empty model shows the prompt instead
        // With nothing listed there is nothing to choose from, and the picker is disabled even
        // though it still shows the preset's model.
        QCOMPARE(picker->isEnabled(), !available.isEmpty());
    }

    void choosingOrTypingAModelSavesIt() {
        const Preset preset = makePreset("P", "openai", "");
        ViewFixture f({preset});
        auto view = f.show(preset);
        // Hands the list over directly, with no request. The draft has no model, so the rows are
        // the prompt, a and b, and index 2 is b.
        view->model()->applyModels({"a", "b"});
        QComboBox* picker = view->modelPicker();
        picker->setCurrentIndex(2);
        // setCurrentIndex changes the row but does not emit activated, which Qt keeps for a choice
        // by the user. The test emits it to stand for that choice.
        Q_EMIT picker->activated(2);
        // The draft follows at once, the store only after the save delay, so the first is compared
        // directly and the second polled.
        QCOMPARE(view->model()->draft().model, "b");
        QTRY_COMPARE_WITH_TIMEOUT(f.stored(preset.id).model, "b", wait);
        picker->lineEdit()->setFocus();
        // With everything selected the typed name replaces "b" instead of being added to it;
        // Return then commits it.
        picker->lineEdit()->selectAll();
        QTest::keyClicks(picker->lineEdit(), "my-own-model");
        QTest::keyClick(picker->lineEdit(), Qt::Key_Return);
        QCOMPARE(view->model()->draft().model, "my-own-model");
        // The typed name is not in the list, so it takes the first row, and b goes back to being
        // just a listed model.
        QCOMPARE(itemTexts(picker), QStringList({"my-own-model", "a", "b"}));
        QTRY_COMPARE_WITH_TIMEOUT(f.stored(preset.id).model, "my-own-model", wait);
    }

    void editsAreSavedAfterTheWaitOrWhenTheEditorGoes() {
        const Preset preset = makePreset("P", "openai", "m");
        ViewFixture f({preset});
        auto view = f.show(preset);
        // Typing adds to the end of the name. The store is compared straight away, while the save
        // is still waiting.
        QTest::keyClicks(view->nameField(), " 2");
        QCOMPARE(f.stored(preset.id).name, "P");
        QTRY_COMPARE_WITH_TIMEOUT(f.stored(preset.id).name, "P 2", wait);
        // Two keystrokes, one call of the change callback: the edits within the wait are saved
        // together.
        QCOMPARE(f.changes, 1);

        QPlainTextEdit* instructions = view->instructionsEditor()->editor()->editor();
        instructions->setFocus();
        // A plain text edit starts with its cursor before the text, so without this the new
        // sentence would land in front of the old one.
        instructions->moveCursor(QTextCursor::End);
        QTest::keyClicks(instructions, " Keep it short.");
        BoundedTextEditor* bounded = view->instructionsEditor()->editor();
        QCOMPARE(bounded->accessibleName(), "Instructions");
        QCOMPARE(bounded->lines(), 8);
        QVERIFY(bounded->showsBorder());
        QVERIFY(!bounded->pinsScrollToEnd());
        QCOMPARE(bounded->editor()->placeholderText(),
                 "Describe the transform. Panel text is sent with these instructions.");
        view.reset(); // another preset was selected within the wait
        // Compared without polling: destroying the view has to write the waiting edit before it
        // returns, or the last words typed would be lost.
        QCOMPARE(f.stored(preset.id).instructions, "Fix the text. Keep it short.");
        QCOMPARE(f.changes, 2);
    }

    void switchingToCustomShowsAnEmptyBaseURLAndWaitsForOne() {
        Preset preset = makePreset("P", "groq", "llama");
        ViewFixture f({preset});
        auto view = f.show(preset);
        // The connection for the first provider must have started before the switch, so that what
        // is seen afterwards belongs to the new one.
        QTRY_COMPARE_WITH_TIMEOUT(f.keys.reads, 1, wait);
        // Looked up by provider id, so the test does not depend on where the row stands.
        const int custom = view->providerPicker()->findData("custom");
        view->providerPicker()->setCurrentIndex(custom);
        Q_EMIT view->providerPicker()->activated(custom);
        QVERIFY(view->baseURLField()->isVisibleTo(view.get()));
        QCOMPARE(view->baseURLField()->text(), "");
        QCOMPARE(view->footerNote()->text(),
                 "OpenAI-compatible base URL. API keys are optional for local servers.");
        QVERIFY(!view->apiKeyLink()->isVisibleTo(view.get()));
        QCOMPARE(view->model()->draft().model, ""); // the provider change cleared it
        // Waiting for this save also gives an unwanted request time to show up before the list of
        // calls is checked.
        QTRY_COMPARE_WITH_TIMEOUT(f.stored(preset.id).providerID, "custom", wait);
        QVERIFY(f.loads.calls.isEmpty()); // no base URL yet: nothing to connect to

        // Typing the address resets once, after the last keystroke, and then connects.
        QTest::keyClicks(view->baseURLField(), "http://127.0.0.1:8080/v1");
        QVERIFY(view->model()->hasPendingBaseURLReset());
        QTRY_COMPARE_WITH_TIMEOUT(f.loads.calls.size(), 1, wait);
        QCOMPARE(f.loads.calls[0].endpoint.baseURL, QUrl("http://127.0.0.1:8080/v1"));
        QTRY_COMPARE_WITH_TIMEOUT(f.stored(preset.id).customBaseURL, "http://127.0.0.1:8080/v1",
                                  wait);
    }

    // No widget is touched here: the draft changes inside the model, and the view has to notice
    // that and schedule the save. Otherwise the store would keep gpt-4o after the editor had
    // dropped it.
    void aModelTheModelClearsIsSavedToo() {
        const Preset preset = makePreset("P", "openai", "gpt-4o");
        ViewFixture f({preset});
        auto view = f.show(preset);
        view->model()->resetConnection(true); // schedules nothing by itself
        QVERIFY(view->model()->hasPendingSave());
        QTRY_COMPARE_WITH_TIMEOUT(f.stored(preset.id).model, "", wait);
    }

    void theTestRowShowsProgressThenTheOutcome_data() {
        QTest::addColumn<bool>("cancelled");
        QTest::newRow("answered") << false;
        QTest::newRow("cancelled") << true;
    }
    void theTestRowShowsProgressThenTheOutcome() {
        QFETCH(bool, cancelled);
        // A base URL gives the custom provider its endpoint, and the button is enabled although no
        // key is stored.
        const Preset preset = makePreset("P", "custom", "llama", "http://127.0.0.1:9/v1");
        ViewFixture f({preset});
        auto view = f.show(preset);
        QVERIFY(view->testButton()->isEnabled());
        QVERIFY(!view->testIndicator()->isVisibleTo(view.get()));
        QTest::mouseClick(view->testButton(), Qt::LeftButton);
        // The click starts the run before it returns, so the disabled button and the indicator can
        // be checked with no wait. Disabling keeps a second run from starting during the first.
        QVERIFY(!view->testButton()->isEnabled());
        QVERIFY(view->testIndicator()->isVisibleTo(view.get()));
        QCOMPARE(view->testIndicator()->accessibleName(), "Running test");
        // Answers the first recorded run. answer returns false when the caller is gone, so this
        // also checks that the model is still there to receive it.
        QVERIFY(f.testRuns.answer(
            0, cancelled ? PresetEditorModel::TestOutcome(TransformFailure::cancellation())
                         : RewriteCoordinator::FixResult::alreadyClean()));
        QVERIFY(!view->testIndicator()->isVisibleTo(view.get()));
        QVERIFY(view->testButton()->isEnabled());
        // A cancelled run leaves no line behind, while text that needed no change still counts as
        // a provider that works.
        QCOMPARE(view->testLine()->isVisibleTo(view.get()), !cancelled);
        if (!cancelled)
            QCOMPARE(view->testLine()->status()->text, "Works");
    }

    // The rows cross two questions: whether the request had left when the view went, and what the
    // provider said. The second alone decides the key that is kept.
    void aKeyCommitOutlivesTheView_data() {
        QTest::addColumn<bool>("inFlight"); // the model-list request is under way when it goes
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("kept");
        QTest::newRow("waiting, accepted") << false << true << "sk-new";
        QTest::newRow("waiting, refused") << false << false << "sk-old";
        QTest::newRow("in flight, accepted") << true << true << "sk-new";
        QTest::newRow("in flight, refused") << true << false << "sk-old";
    }
    void aKeyCommitOutlivesTheView() {
        QFETCH(bool, inFlight);
        QFETCH(bool, accepted);
        QFETCH(QString, kept);
        const Preset preset = makePreset("P", "openai", "gpt-4o");
        ViewFixture f({preset});
        // With a stored key and a cached list, opening the editor sends no request, so the first
        // recorded call belongs to the new key.
        f.keys.keys.insert("openai", "sk-old");
        f.modelLists.setModels({"gpt-4o"}, *ProviderEndpoint::builtIn("openai"));
        auto view = f.show(preset);
        QLineEdit* field = view->connectionView()->keyField();
        QTRY_COMPARE_WITH_TIMEOUT(field->text(), "sk-old", wait);
        typeInto(field, "sk-new");
        // The waiting rows need the view to go before the delay after typing runs out. If the
        // request has already left, the row would repeat the in-flight case, so it is skipped
        // instead of failed.
        if (inFlight)
            QTRY_COMPARE_WITH_TIMEOUT(f.loads.calls.size(), 1, wait);
        else if (!f.loads.calls.isEmpty())
            QSKIP("the machine was too busy to close the editor within 0.35 s");
        // Turns null when the model is destroyed, so it can tell after the view is gone whether
        // the model lived on.
        QPointer<PresetEditorModel> model = view->model();
        // As the main view drops an editor: hidden first, then deleted.
        view->hide();
        view.reset();
        // Deferred deletions would otherwise wait for the event loop. Running them now shows that
        // the model is really kept and not just queued for deletion.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(model);

        // The replacement is tried once, and the provider's answer, however late, lands in a
        // model that is still there; then it goes.
        QCOMPARE(f.loads.calls.size(), 1);
        // The new key is sent as a candidate, and the old one stays stored until the provider has
        // answered; a refusal then has nothing to undo.
        QCOMPARE(f.loads.calls[0].credential, EndpointCredential::candidate("sk-new"));
        QCOMPARE(f.keys.keys.value("openai"), "sk-old");
        QVERIFY(f.loads.answer(0, accepted
                                      ? PresetEditorModel::ModelListResult(QStringList{"gpt-4o"})
                                      : ProviderConnectionFailure::unauthorized()));
        // With the answer handled nothing needs the model any more, and it has to delete itself
        // since its view no longer can.
        QTRY_VERIFY_WITH_TIMEOUT(!model, wait);
        QCOMPARE(f.keys.keys.value("openai"), kept);
        QCOMPARE(f.loads.calls.size(), 1);
    }

    void aChangeFromElsewhereIsShownNotSaved() {
        const Preset preset = makePreset("P", "openai", "gpt-4o");
        ViewFixture f({preset});
        auto view = f.show(preset);
        // Leaves an edit waiting to be saved, which the change from outside then has to displace.
        QTest::keyClicks(view->nameField(), " typed");
        Preset imported = preset;
        imported.name = "Imported";
        imported.providerID = "custom";
        imported.customBaseURL = "http://127.0.0.1:8080/v1";
        // Goes to the store directly and not through the editor, so it does not count in changes.
        // The fields are expected to follow before the call returns.
        f.store.update(imported);
        QCOMPARE(view->nameField()->text(), "Imported");
        QCOMPARE(view->baseURLField()->text(), "http://127.0.0.1:8080/v1");
        QVERIFY(view->baseURLField()->isVisibleTo(view.get()));
        QCOMPARE(view->modelPicker()->currentText(), "gpt-4o");
        // A leftover save would write the typed name over the imported one, and a leftover reset
        // would treat the imported address as typed and clear the model.
        QVERIFY(!view->model()->hasPendingSave());
        QVERIFY(!view->model()->hasPendingBaseURLReset());
        // The new address is connected to without touching the preset.
        QTRY_COMPARE_WITH_TIMEOUT(f.loads.calls.size(), 1, wait);
        // Closing writes any waiting edit, so comparing the store after it shows that none was
        // left.
        view.reset();
        QCOMPARE(f.stored(preset.id), imported);
        QCOMPARE(f.changes, 0);
    }
};

// Supplies the application object that widgets need. The class is declared in a source file, so
// its moc output is included below, after the class is complete.
QTEST_MAIN(TestPresetEditorView)
#include "tst_preset_editor_view.moc"
