/*
 * Drives the connection part of the preset editor, from the key field and its eye button to the
 * loading row, the failure line and the question asked before a shared key is removed. Small tests
 * put a view on a model from EditorFixture, or call the static text helpers directly. The key
 * removal tests open the whole editor on SharedKeyFixture, type into the field and then look at
 * the fake key store. Commits are debounced, so a test that expects nothing to happen first waits
 * for two debounce periods.
 */
#include "widgets/busy_indicator.h"
#include "widgets/settings_status_label.h"
#include "window/editor/preset_connection_view.h"
#include "window/view_fixture.h"

#include "widgets/form_rows.h"
#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QToolButton>

using namespace quillet;
using namespace quillet::test;

namespace {

// Upper limit in milliseconds for polled conditions; a condition that comes true earlier ends the
// wait.
constexpr int wait = 5000;

// Finds a button by its exact text and gives null when none matches, so callers check the result
// or rely on the box having that button.
QAbstractButton* buttonNamed(QMessageBox* box, const QString& text) {
    for (QAbstractButton* button : box->buttons())
        if (button->text() == text)
            return button;
    return nullptr;
}

// Three presets of one provider: editing the first, whose key the others share.
struct SharedKeyFixture : ViewFixture {
    Preset edited = makePreset("Mine", "openai", "gpt-4o");
    // The count covers the presets besides the edited one that use openai; 0 leaves its key
    // unshared.
    SharedKeyFixture(int others = 2)
        : ViewFixture(QList<Preset>{}) {
        store.add(edited);
        // Names run on from A, so the default of 2 gives "A" and "B", the names the confirmation
        // is expected to list.
        for (int i = 0; i < others; ++i)
            store.add(makePreset(QString(QChar('A' + i)), "openai", "gpt-4o"));
        // Belongs to another provider, so it must not turn up among the presets that would stop
        // working.
        store.add(makePreset("Elsewhere", "groq", "llama"));
        keys.keys.insert("openai", "sk-stored");
        modelLists.setModels({"gpt-4o"}, *ProviderEndpoint::builtIn("openai"));
    }
};

} // namespace

class TestPresetConnectionView : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void placeholderSaysWhetherAKeyIsNeeded_data() {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("placeholder");
        QTest::newRow("custom") << "custom"
                                << "Optional";
        QTest::newRow("openai") << "openai"
                                << "Required";
        QTest::newRow("groq") << "groq"
                              << "Required";
    }
    void placeholderSaysWhetherAKeyIsNeeded() {
        QFETCH(QString, provider);
        QFETCH(QString, placeholder);
        const Preset preset = makePreset("P", provider, "m", "http://127.0.0.1:9/v1");
        EditorFixture f({preset});
        auto model = f.open(preset);
        // The view works on a raw pointer; declared after the model, it is destroyed before it.
        PresetConnectionView view(model.get());
        QCOMPARE(view.keyField()->placeholderText(), placeholder);
        QCOMPARE(view.keyField()->echoMode(), QLineEdit::Password);
    }

    void theEyeButtonShowsAndHidesTheKey() {
        const Preset preset = makePreset("P", "openai", "m");
        EditorFixture f({preset});
        auto model = f.open(preset);
        PresetConnectionView view(model.get());
        view.show();
        QToolButton* eye = view.visibilityButton();
        // With an empty field there is nothing to reveal, so the button starts disabled.
        QVERIFY(!eye->isEnabled());
        QTest::keyClicks(view.keyField(), " ");
        QVERIFY(eye->isEnabled()); // blanks are something to look at
        QCOMPARE(eye->toolTip(), "Show API key");
        QCOMPARE(eye->accessibleName(), "Show API key");
        QTest::mouseClick(eye, Qt::LeftButton);
        QCOMPARE(view.keyField()->echoMode(), QLineEdit::Normal);
        QCOMPARE(eye->toolTip(), "Hide API key");
        QTest::mouseClick(eye, Qt::LeftButton);
        QCOMPARE(view.keyField()->echoMode(), QLineEdit::Password);
        QCOMPARE(eye->toolTip(), "Show API key");
        // Emptying the field must disable the button again, not just leave it in its initial
        // state.
        typeInto(view.keyField(), "");
        QVERIFY(!eye->isEnabled());
    }

    void removalMessageNamesTheOtherPresets_data() {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("message");
        QTest::newRow("none") << QStringList{} << "No other preset uses this key.";
        QTest::newRow("one") << QStringList{"A"}
                             << "\u201CA\u201D also uses this key and will stop working.";
        QTest::newRow("two") << QStringList{"A", "B"}
                             << "2 other presets use this key and will stop working: A, B.";
        // Names are joined with a comma and not quoted, so one that holds a comma reads like two;
        // the leading count still says three.
        QTest::newRow("three") << QStringList{"Fix", "Tone, formal", "Short"}
                               << "3 other presets use this key and will stop working: Fix, "
                                  "Tone, formal, Short.";
    }
    void removalMessageNamesTheOtherPresets() {
        QFETCH(QStringList, names);
        QFETCH(QString, message);
        QCOMPARE(PresetConnectionView::removalMessage(names), message);
    }

    void failureLineSaysWhetherTheSavedKeyStands_data() {
        const QString refused = ProviderConnectionFailure::unauthorized().message();
        QTest::addColumn<bool>("failed");
        QTest::addColumn<bool>("retained");
        QTest::addColumn<QString>("text");
        QTest::newRow("refused") << true << false << refused;
        // The retained flag adds the second sentence, telling the user that the refused key did
        // not replace the working one.
        QTest::newRow("refused after a working key")
            << true << true << refused + " The saved API key is unchanged.";
        // A state that is not a failure gives no status at all, so the text of this row is never
        // compared.
        QTest::newRow("connected") << false << false << "";
    }
    void failureLineSaysWhetherTheSavedKeyStands() {
        QFETCH(bool, failed);
        QFETCH(bool, retained);
        QFETCH(QString, text);
        const auto status = PresetConnectionView::failureStatus(
            failed
                ? PresetConnectionState::failed(ProviderConnectionFailure::unauthorized(), retained)
                : PresetConnectionState::connected());
        // Checked before the status is dereferenced below, since a failed check leaves the test
        // function.
        QCOMPARE(status.has_value(), failed);
        if (failed) {
            QCOMPARE(int(status->kind), int(SettingsStatus::Kind::Error));
            QCOMPARE(status->text, text);
        }
    }

    void loadingRowAndFailureLineFollowTheConnection() {
        const Preset preset = makePreset("P", "openai", "m");
        EditorFixture f({preset});
        auto model = f.open(preset);
        PresetConnectionView view(model.get());
        view.show();
        // isVisibleTo() looks at the hidden flags up to the view, so the result does not hang on
        // the window being on screen.
        QVERIFY(!view.loadingIndicator()->isVisibleTo(&view));
        QVERIFY(!view.failureLine()->isVisibleTo(&view));
        model->setAPIKey("sk");
        // The load stays open until the test answers it, which gives time to look at the loading
        // row. Loads are numbered from 0 in the order they start.
        model->connectProvider();
        QVERIFY(view.loadingIndicator()->isVisibleTo(&view));
        QCOMPARE(view.loadingIndicator()->accessibleName(), "Loading models");
        QCOMPARE(view.form()->labelForField(view.loadingIndicator())->property("text"), "Models");
        QVERIFY(f.loads.answer(0, ProviderConnectionFailure::unauthorized()));
        QVERIFY(!view.loadingIndicator()->isVisibleTo(&view));
        QVERIFY(view.failureLine()->isVisibleTo(&view));
        QCOMPARE(view.failureLine()->status()->text,
                 ProviderConnectionFailure::unauthorized().message());
        // A retry takes the old failure away at once, before its own answer is in.
        model->connectProvider();
        QVERIFY(!view.failureLine()->isVisibleTo(&view));
        QVERIFY(f.loads.answer(1, QStringList{"m"}));
        // Connected may be reached some time after the answer, so it is polled before the rows are
        // checked.
        QTRY_VERIFY_WITH_TIMEOUT(
            model->connectionState().is(PresetConnectionState::Kind::Connected), wait);
        QVERIFY(!view.loadingIndicator()->isVisibleTo(&view));
        QVERIFY(!view.failureLine()->isVisibleTo(&view));
    }

    void clearingASharedKeyAsksFirst() {
        SharedKeyFixture f;
        auto view = f.show(f.edited);
        PresetConnectionView* connection = view->connectionView();
        PresetEditorModel* model = view->model();
        QTRY_COMPARE_WITH_TIMEOUT(connection->keyField()->text(), "sk-stored", wait);

        // A key change still waiting for its commit must not remove the key while asking.
        connection->keyField()->end(false);
        // Typing at the end makes "sk-storedx" and leaves a commit waiting; clearing the field
        // then has to deal with that commit as well as with the stored key.
        QTest::keyClicks(connection->keyField(), "x");
        typeInto(connection->keyField(), "");
        QMessageBox* box = connection->removalConfirmation();
        QVERIFY(box);
        QVERIFY(box->isVisible());
        QCOMPARE(box->text(), "Remove this API key?");
        QCOMPARE(box->informativeText(),
                 "2 other presets use this key and will stop working: A, B.");
        QAbstractButton* remove = buttonNamed(box, "Remove Key");
        QAbstractButton* cancel = buttonNamed(box, "Cancel");
        QVERIFY(remove && cancel);
        QCOMPARE(box->buttonRole(remove), QMessageBox::DestructiveRole);
        QCOMPARE(box->buttonRole(cancel), QMessageBox::RejectRole);
        // Long enough for the waiting commit to have fired, so an untouched store shows that it
        // was held back while the box is open.
        QTest::qWait(2 * PresetEditorModel::debounce.count());
        QCOMPARE(f.keys.keys.value("openai"), "sk-stored");
        QCOMPARE(f.keys.deletes, 0);

        cancel->click();
        // Cancelling brings back the stored key, not the "sk-storedx" typed just before.
        QCOMPARE(connection->keyField()->text(), "sk-stored");
        // The box may go away later than the click. It has to be gone before the field is cleared
        // again, or the next check could find the old one.
        QTRY_VERIFY_WITH_TIMEOUT(!connection->removalConfirmation(), wait);
        QTest::qWait(2 * PresetEditorModel::debounce.count());
        QCOMPARE(f.keys.keys.value("openai"), "sk-stored");
        // Putting the key back must not count as an edit, which would save it a second time.
        QCOMPARE(f.keys.saves, 0);

        typeInto(connection->keyField(), "");
        QTRY_VERIFY_WITH_TIMEOUT(connection->removalConfirmation(), wait);
        buttonNamed(connection->removalConfirmation(), "Remove Key")->click();
        // Removal runs on after the click: the key leaves the store, the state becomes
        // Disconnected, and the model list is emptied with it.
        QTRY_VERIFY_WITH_TIMEOUT(!f.keys.keys.contains("openai"), wait);
        QTRY_VERIFY_WITH_TIMEOUT(
            model->connectionState().is(PresetConnectionState::Kind::Disconnected), wait);
        QVERIFY(model->availableModels().isEmpty());
        QCOMPARE(connection->keyField()->text(), "");
    }

    void keysTheModelWritesNeverAskOrCommit() {
        SharedKeyFixture f;
        auto view = f.show(f.edited);
        PresetConnectionView* connection = view->connectionView();
        PresetEditorModel* model = view->model();
        // The stored key read back into the field is not an edit.
        QTRY_COMPARE_WITH_TIMEOUT(connection->keyField()->text(), "sk-stored", wait);
        // A commit wrongly scheduled by the read would have run by now and shown up as a save.
        QTest::qWait(2 * PresetEditorModel::debounce.count());
        QVERIFY(!model->hasPendingAPIKeyCommit());
        QCOMPARE(f.keys.saves, 0);

        // The model emptying the field of a shared stored key asks nothing.
        model->removeAPIKey();
        QTRY_COMPARE_WITH_TIMEOUT(connection->keyField()->text(), "", wait);
        QVERIFY(!connection->removalConfirmation());

        // Written straight into the fake store, so the model learns of it only through the refresh
        // that follows.
        f.keys.keys.insert("openai", "sk-again");
        model->refreshConnection(false);
        QTRY_COMPARE_WITH_TIMEOUT(connection->keyField()->text(), "sk-again", wait);
        model->setProviderID("groq"); // the view's provider watcher clears the field
        // Compared without polling, so the field must be cleared before setProviderID() returns.
        QCOMPARE(connection->keyField()->text(), "");
        QVERIFY(!connection->removalConfirmation());
        // Switching provider empties the field but must leave the key of the former provider
        // stored.
        QCOMPARE(f.keys.keys.value("openai"), "sk-again");
    }

    void clearingAKeyNobodyElseUsesDoesNotAsk_data() {
        QTest::addColumn<bool>("stored");
        QTest::newRow("stored key") << true;
        QTest::newRow("no key stored") << false;
    }
    void clearingAKeyNobodyElseUsesDoesNotAsk() {
        QFETCH(bool, stored);
        // No other preset uses openai here, and the one on groq must not cause a question.
        SharedKeyFixture f(0);
        if (!stored)
            f.keys.keys.clear();
        auto view = f.show(f.edited);
        PresetConnectionView* connection = view->connectionView();
        // Waits for the stored key to be read; clearing the field earlier would not be clearing a
        // known key.
        QTRY_VERIFY_WITH_TIMEOUT(view->model()->hasStoredCredential() == stored, wait);
        // Gives the field something to clear, as it is empty when no key is stored.
        if (!stored)
            QTest::keyClicks(connection->keyField(), "sk-typed");
        typeInto(connection->keyField(), "");
        QVERIFY(!connection->removalConfirmation());
        if (stored)
            QTRY_VERIFY_WITH_TIMEOUT(!f.keys.keys.contains("openai"), wait);
        // Leaves time for a late commit, so that a second delete or a save of "sk-typed" would be
        // noticed.
        QTest::qWait(2 * PresetEditorModel::debounce.count());
        // A stored key is deleted exactly once; clearing a key that was merely typed must not
        // reach the store's delete.
        QCOMPARE(f.keys.deletes, stored ? 1 : 0);
        QVERIFY(!f.keys.keys.contains("openai"));
    }
};

QTEST_MAIN(TestPresetConnectionView)
#include "tst_preset_connection_view.moc"
