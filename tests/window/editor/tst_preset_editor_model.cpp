/*
 * Drives PresetEditorModel through its setters, schedule calls and commands, and checks what
 * reaches the preset store, the key store, the model-list cache and the network. The tests either
 * use EditorFixture, whose doubles record model-list loads and test runs and deliver an answer
 * when the test gives one, or LoopbackFixture, which sends real HTTP requests to a server in the
 * same process. Holding answers back lets a test choose the order in which late ones arrive. Typed
 * changes follow one pattern: a setter changes the draft or the key field, then a schedule or
 * didChange call starts delayed work. That work runs from the event loop, so its results are
 * awaited with QTRY macros or a done callback, while a check without a wait claims that the effect
 * is immediate.
 */
#include "rewrite/provider_hub.h"
#include "rewrite/rewrite_test_support.h"
#include "support/fake_system_language_model.h"
#include "support/test_http_server.h"
#include "window/editor_fixture.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTimer>

using namespace quillet;
using namespace quillet::test;

using Kind = PresetConnectionState::Kind;
using TestOutcome = PresetEditorModel::TestOutcome;
using FixResult = RewriteCoordinator::FixResult;

// The data tables below hold these two types in columns, and Qt Test passes column values through
// its meta-type system.
Q_DECLARE_METATYPE(TestOutcome)
Q_DECLARE_METATYPE(quillet::test::ScriptedResponse)

namespace {

// Upper limit in milliseconds for a wait. The waits end as soon as their condition holds, so only
// a failing test takes this long.
constexpr int wait = 5000;

// The result is dereferenced unchecked, so id has to name a provider that is built in, such as
// "openai" or "groq".
ProviderEndpoint builtIn(const QString& id) {
    return *ProviderEndpoint::builtIn(id);
}

// Here too the result is dereferenced unchecked: url has to be an address that resolves as a
// custom endpoint.
ProviderEndpoint custom(const QString& url) {
    return *ProviderEndpoint::resolve(QStringLiteral("custom"), url);
}

// Builds the body of a model-list reply: {"m", "n"} becomes {"data":[{"id":"m"},{"id":"n"}]}.
QByteArray modelList(const QStringList& ids) {
    QJsonArray data;
    for (const QString& id : ids)
        data.append(QJsonObject{{"id", id}});
    return QJsonDocument(QJsonObject{{"data", data}}).toJson(QJsonDocument::Compact);
}

// Runs an asynchronous operation of the model to its end.
template <typename Start> bool finishes(Start start) {
    // start receives the callback that it must pass on to the operation. The operation may call it
    // before start returns; the flag is then already set and the wait below ends at once. The
    // result is false if the time runs out first.
    bool done = false;
    start([&done] { done = true; });
    return QTest::qWaitFor([&done] { return done; }, wait);
}

// A custom endpoint on the loopback server, reached through a hub of its own, as the program
// reaches it through the shared one.
struct LoopbackFixture : EditorFixture {
    TestHttpServer server;
    FakeSystemLanguageModel languageModel;
    // Members are built in the order of their declaration, and the hub takes languageModel, so it
    // has to stand after it. keys belongs to the base class and exists before either.
    ProviderHub hub{languageModel, keys};
    Preset preset;

    explicit LoopbackFixture(bool validatesEdits = false)
        : EditorFixture({}) {
        // The preset needs the server's address, and the server is built only after the base
        // class. The base therefore starts with an empty store, and the preset is added here.
        preset = makePreset("Local", "custom", "m", server.url("/v1").toString());
        preset.validatesEdits = validatesEdits;
        store.add(preset);
    }
    // Swaps the two scripted operations for the ones that go through the hub. The others stay as
    // the base fixture supplies them, so f.keys still serves the keys and counts reads and saves.
    PresetEditorOperations operations() {
        PresetEditorOperations operations = EditorFixture::operations();
        operations.loadModels = PresetEditorModel::loadModelsThrough(hub);
        operations.runTestTransform = PresetEditorModel::testTransformThrough(hub);
        return operations;
    }
    // Hides the base fixture's open, so that f.open() gives a model wired to the hub. The callback
    // counts reported changes in the same counter that the base fixture's tests read.
    std::unique_ptr<PresetEditorModel> open() {
        return std::make_unique<PresetEditorModel>(
            preset, store, [this] { ++changes; }, operations());
    }
    // The name under which the key store holds this endpoint's key. For a custom endpoint it comes
    // from the resolved address, whereas tests with a built-in provider use the provider id
    // directly.
    QString account() const { return custom(preset.customBaseURL.value()).credentialAccount(); }
};

} // namespace

// Each test builds a fixture of its own, so no preset, key or cached list carries over from one to
// the next. A slot whose name ends in _data fills the table for the slot named without that
// ending, which then runs once per row.
class TestPresetEditorModel : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // --- saving -------------------------------------------------------------------------------

    void twoEditsSaveOnceAfterTheSecond() {
        // The second edit must restart the wait that the first one began, so that the two end in
        // one save holding the later text.
        const Preset preset = makePreset("Notes", "openai", "gpt-4o");
        EditorFixture f({preset});
        auto model = f.open(preset);
        QElapsedTimer clock;
        clock.start();
        model->setName("Notes 1");
        model->scheduleSave();
        qint64 secondEditAt = -1;
        bool savedTooEarly = false;
        // 200 ms lies well inside the 350 ms wait, so on a machine that keeps up the first save is
        // still pending here.
        QTimer::singleShot(200, this, [&] {
            // On a stalled machine this timer can run after the first save has gone out. The two
            // edits then no longer share one wait and the timing proves nothing, so the test is
            // skipped below instead of failing.
            savedTooEarly = f.changes > 0;
            model->setName("Notes 2");
            model->scheduleSave();
            secondEditAt = clock.elapsed();
        });
        QTRY_VERIFY_WITH_TIMEOUT(f.changes == 1, wait);
        const qint64 savedAt = clock.elapsed();
        if (savedTooEarly)
            QSKIP("the machine was too busy to make the second edit within 0.35 s");
        QCOMPARE(f.stored(preset.id).name, "Notes 2");
        // With the second edit at about 200 ms, a restarted wait saves at about 550 ms, a gap of
        // 350. A wait that was not restarted would save at about 350 ms, a gap of only 150. The
        // limit of 330 leaves 20 ms for inexact timers.
        QVERIFY2(savedAt - secondEditAt >= 330,
                 qPrintable(QString::number(savedAt - secondEditAt)));
        QVERIFY(!model->hasPendingSave()); // nothing else is coming
        QCOMPARE(f.changes, 1);
    }

    void flushSavesAnEditAtOnce() {
        const Preset preset = makePreset("Notes", "openai", "gpt-4o");
        EditorFixture f({preset});
        auto model = f.open(preset);
        model->setInstructions("Only fix commas.");
        model->scheduleSave();
        // The event loop does not turn between this call and the checks, so the save has to happen
        // inside the call. It also has to use up the scheduled save, or a second one would follow
        // later.
        model->flushPendingChanges();
        QCOMPARE(f.stored(preset.id).instructions, "Only fix commas.");
        QCOMPARE(f.changes, 1);
        QVERIFY(!model->hasPendingSave());
    }

    void flushWithoutDifferenceDoesNothing() {
        const Preset preset = makePreset("Notes", "openai", "gpt-4o");
        EditorFixture f({preset});
        auto model = f.open(preset);
        // Watches the store itself. f.changes counts only what the model reports, so it would miss
        // a write that went unreported.
        QSignalSpy stored(&f.store, &PresetStore::presetsChanged);
        model->flushPendingChanges();
        QCOMPARE(stored.count(), 0);
        QCOMPARE(f.changes, 0);
    }

    void flushOfADeletedPresetStoresNothingButReports() {
        const Preset preset = makePreset("Notes", "openai", "gpt-4o");
        const Preset other = makePreset("Other", "groq", "llama");
        EditorFixture f({preset, other});
        auto model = f.open(preset);
        QSignalSpy removed(model.get(), &PresetEditorModel::presetRemoved);
        f.store.deletePreset(preset.id);
        QCOMPARE(removed.count(), 1);
        // The draft differs from what it was opened with, but its preset is gone. The flush must
        // not put it back into the store, yet it still reports a change, which is why f.changes is
        // expected to be 1.
        model->setName("Gone");
        model->flushPendingChanges();
        QCOMPARE(f.store.presets(), QList<Preset>{other});
        QCOMPARE(f.changes, 1);
    }

    void flushDuringABaseURLResetResetsAtOnceWithoutConnecting() {
        const Preset preset = makePreset("Local", "custom", "llama", "http://127.0.0.1:1/v1");
        EditorFixture f({preset});
        auto model = f.open(preset);
        model->setCustomBaseURLText("http://127.0.0.1:2/v1");
        model->scheduleBaseURLReset();
        // A waiting base-URL reset is carried out inside the flush: the model chosen at the old
        // address is cleared and the new address is stored with it. Only the connecting that
        // normally follows a reset is left out.
        model->flushPendingChanges();
        QVERIFY(!model->hasPendingBaseURLReset());
        const Preset stored = f.stored(preset.id);
        QCOMPARE(stored.model, "");
        QCOMPARE(stored.customBaseURL, "http://127.0.0.1:2/v1");
        // A timer left running would fire within this time and show itself as a key read or a
        // model-list request.
        QTest::qWait(2 * PresetEditorModel::debounce.count()); // past the reset's time
        QCOMPARE(f.keys.reads, 0);
        QVERIFY(f.loads.calls.isEmpty());
    }

    void baseURLTypingResetsOnceAfterTheLastKeystroke() {
        const Preset preset = makePreset("Local", "custom", "llama", "http://127.0.0.1:1/v1");
        EditorFixture f({preset});
        auto model = f.open(preset);
        // Each keystroke schedules the reset anew, without a turn of the event loop in between.
        // Only the last text may take effect, since the earlier ones are unfinished addresses.
        for (const char* text :
             {"http://127.0.0.1:2", "http://127.0.0.1:2/", "http://127.0.0.1:2/v1"}) {
            model->setCustomBaseURLText(text);
            model->scheduleBaseURLReset();
        }
        // While the reset waits, the draft keeps its model; it is cleared when the reset runs.
        QCOMPARE(model->draft().model, "llama");
        QTRY_COMPARE_WITH_TIMEOUT(f.loads.calls.size(), 1, wait);
        QCOMPARE(f.loads.calls[0].endpoint, custom("http://127.0.0.1:2/v1"));
        QCOMPARE(model->draft().model, "");
        // The reset does not save at once: it leaves the changed draft to a save that comes later,
        // so the stored preset is awaited separately.
        QTRY_COMPARE_WITH_TIMEOUT(f.stored(preset.id).customBaseURL, "http://127.0.0.1:2/v1", wait);
        QCOMPARE(f.stored(preset.id).model, "");
        // A reset reads the key for the new address. One read therefore shows that the three
        // keystrokes caused a single reset.
        QCOMPARE(f.keys.reads, 1);
    }

    void editsBeforeQuittingAreSaved() {
        const Preset preset = makePreset("Notes", "openai", "gpt-4o");
        EditorFixture f({preset});
        auto model = f.open(preset);
        model->setName("Typed at the last moment");
        model->scheduleSave();
        model->setAPIKey("sk-typed");
        model->apiKeyDidChange();
        // The signal is private to Qt and cannot be emitted from here, but it can be invoked by
        // name. The application keeps running. As the event loop does not turn afterwards, the
        // save must happen while the signal is being delivered.
        QVERIFY(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit"));
        QCOMPARE(f.stored(preset.id).name, "Typed at the last moment");
        QCOMPARE(f.changes, 1);
        // A key commit needs answers that no longer come: it is left as it was.
        QCOMPARE(f.keys.saves, 0);
        QVERIFY(f.loads.calls.isEmpty());
        QVERIFY(model->hasPendingAPIKeyCommit());
    }

    // --- changes from elsewhere ----------------------------------------------------------------

    void aChangeFromElsewhereReplacesTheDraftInsteadOfBeingOverwritten() {
        const Preset preset = makePreset("Notes", "openai", "gpt-4o");
        const Preset other = makePreset("Other", "groq", "llama");
        EditorFixture f({preset, other});
        f.keys.keys.insert("openai", "sk-openai");
        // With a stored key and a cached list, the refresh below ends without a request. It gives
        // the model a key and a list that belong to openai, which the import must then take away.
        f.modelLists.setModels({"gpt-4o"}, builtIn("openai"));
        auto model = f.open(preset);
        QSignalSpy reloaded(model.get(), &PresetEditorModel::draftReloaded);
        QVERIFY(finishes([&](auto done) { model->refreshConnection(false, done); }));
        QCOMPARE(model->apiKey(), "sk-openai");

        // The user is typing when an import replaces the preset.
        model->setName("My edit");
        model->scheduleSave();
        Preset imported = preset;
        imported.name = "Imported";
        imported.providerID = "groq";
        imported.model = "llama-3";
        // This reaches the model through the store's own notification, while "My edit" is still
        // waiting to be saved. If that save survived, it would write the old openai draft over the
        // import.
        f.store.update(imported);
        QCOMPARE(reloaded.count(), 1);
        QCOMPARE(model->draft(), imported);
        QVERIFY(!model->hasPendingSave());
        // The old provider's key and list do not belong to the new one.
        QCOMPARE(model->apiKey(), "");
        QVERIFY(!model->hasStoredCredential());
        QVERIFY(model->availableModels().isEmpty());
        // The draft now equals the stored preset, so the flush has nothing to write. f.changes
        // stays 0 because a change made elsewhere is not reported as one of the editor's own.
        model->flushPendingChanges();
        QCOMPARE(f.stored(preset.id), imported);
        QCOMPARE(f.changes, 0);

        // The editor's own saves are not news from elsewhere.
        model->setName("Mine");
        model->scheduleSave();
        QTRY_COMPARE_WITH_TIMEOUT(f.stored(preset.id).name, "Mine", wait);
        // Neither an update with identical content nor an edit to another preset may reload this
        // draft, so the reload count stays at 1 through both.
        f.store.update(f.stored(other.id)); // touches nothing
        Preset otherEdited = other;
        otherEdited.name = "Other, renamed";
        f.store.update(otherEdited);
        QCOMPARE(reloaded.count(), 1);

        // A pack import that replaces it by id is such a change too.
        Preset packed = f.stored(preset.id);
        packed.instructions = "From the pack.";
        QVERIFY(!f.store.importPack(PresetPackDocument::fromPresets({packed}), false).error);
        QCOMPARE(reloaded.count(), 2);
        QCOMPARE(model->draft().instructions, "From the pack.");
    }

    // --- provider change and the connection --------------------------------------------------

    void providerChangeClearsAndDropsTheOldProvidersLateList() {
        const QString url = "http://127.0.0.1:8080/v1";
        const Preset preset = makePreset("Local", "custom", "llama", url);
        EditorFixture f({preset});
        f.keys.keys.insert("groq", "gsk");
        auto model = f.open(preset);
        // The custom endpoint has no key stored, so it is asked without a credential. This request
        // stays unanswered while the provider changes.
        model->refreshConnection(false);
        QTRY_COMPARE_WITH_TIMEOUT(f.loads.calls.size(), 1, wait);
        QCOMPARE(f.loads.calls[0].credential, EndpointCredential::none());

        model->setProviderID("groq");
        // The checks that follow run before the event loop turns: whatever belonged to the old
        // provider has to be gone when this call returns, not when the new provider answers.
        model->providerDidChange();
        QCOMPARE(model->draft().model, "");
        QCOMPARE(model->draft().customBaseURL, url); // kept for a return to "custom"
        QCOMPARE(model->apiKey(), "");
        QVERIFY(!model->hasStoredCredential());
        QVERIFY(model->availableModels().isEmpty());
        QCOMPARE(describe(model->connectionState()), "disconnected");
        QVERIFY(model->hasPendingSave());

        // The forced refresh reads the new provider's key and connects with it.
        QTRY_COMPARE_WITH_TIMEOUT(f.loads.calls.size(), 2, wait);
        QCOMPARE(f.loads.calls[1].endpoint, builtIn("groq"));
        QCOMPARE(f.loads.calls[1].credential, EndpointCredential::candidate("gsk"));
        // Remembered so that the late answer below can be shown to cause no further key read.
        const int reads = f.keys.reads;
        // Answers the request made for the old address. The list is still right for that address
        // and is cached under it, but the editor shows groq by now and must neither display the
        // list nor leave its "connecting" state.
        QVERIFY(f.loads.answer(0, QStringList{"llama", "qwen"}));
        QVERIFY(model->availableModels().isEmpty());
        QCOMPARE(describe(model->connectionState()), "connecting");
        QCOMPARE(f.modelLists.models(custom(url)), QStringList({"llama", "qwen"}));
        QCOMPARE(f.keys.reads, reads);
        QCOMPARE(f.keys.saves, 0);
        QTRY_COMPARE_WITH_TIMEOUT(f.stored(preset.id).providerID, "groq", wait);
        QCOMPARE(f.stored(preset.id).model, "");
    }

    void aKeyReadForTheOldProviderNeverReachesTheNewOne() {
        const Preset preset = makePreset("Notes", "openai", "gpt-4o");
        EditorFixture f({preset});
        f.keys.keys.insert("openai", "sk-openai");
        // The delay keeps the first key read under way while the provider changes.
        f.keys.delayMs = 50;
        auto model = f.open(preset);
        bool firstDone = false;
        // The callback has to run even though the refresh is overtaken. A caller waiting for it
        // would otherwise hang.
        model->refreshConnection(false, [&] { firstDone = true; });
        model->setProviderID("groq");
        model->providerDidChange();
        QTRY_VERIFY_WITH_TIMEOUT(firstDone, wait);
        QTRY_COMPARE_WITH_TIMEOUT(f.keys.reads, 2, wait);
        // Twice the delay of a key read, so that the answer to the second read, made for groq, has
        // arrived as well. Nothing is stored for groq, hence the empty field.
        QTest::qWait(100);
        QCOMPARE(model->apiKey(), "");
        QVERIFY(!model->hasStoredCredential());
        // Whether or not a request was made, none may carry the openai key, since that would send
        // one provider's secret to another.
        for (const ScriptedModelLoads::Call& call : f.loads.calls)
            QCOMPARE_NE(call.credential, EndpointCredential::candidate("sk-openai"));
    }

    void refreshChoosesCacheRequestOrNothing_data() {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("storedKey");
        QTest::addColumn<bool>("cached");
        QTest::addColumn<bool>("force");
        QTest::addColumn<QString>("state");
        QTest::addColumn<int>("credential"); // -1: no request
        // The kinds are kept as plain integers so that the same column can also hold -1.
        const int candidate = int(EndpointCredential::Kind::Candidate);
        const int none = int(EndpointCredential::Kind::None);
        // The refresh always reads the key first. After that a cached list is enough to count as
        // connected, unless the refresh is forced.
        QTest::newRow("stored key, cached list") << "openai"
                                                 << "sk" << true << false << "connected" << -1;
        QTest::newRow("forced with the same cache")
            << "openai"
            << "sk" << true << true << "connecting" << candidate;
        QTest::newRow("stored key, nothing cached")
            << "openai"
            << "sk" << false << false << "connecting" << candidate;
        // Without a key a built-in provider is not asked at all, not even by a forced refresh. A
        // custom endpoint may work without one, so the row below does send a request.
        QTest::newRow("built-in without any key") << "openai"
                                                  << "" << false << true << "disconnected" << -1;
        QTest::newRow("custom without a key") << "custom"
                                              << "" << false << false << "connecting" << none;
    }
    void refreshChoosesCacheRequestOrNothing() {
        QFETCH(QString, provider);
        QFETCH(QString, storedKey);
        QFETCH(bool, cached);
        QFETCH(bool, force);
        QFETCH(QString, state);
        QFETCH(int, credential);
        const Preset preset = makePreset("P", provider, "z", "http://127.0.0.1:9/v1");
        EditorFixture f({preset});
        const ProviderEndpoint endpoint =
            *ProviderEndpoint::resolve(provider, preset.customBaseURL);
        if (!storedKey.isEmpty())
            f.keys.keys.insert(endpoint.credentialAccount(), storedKey);
        // The order is deliberately unsorted. Lists that arrive through applyModels are sorted, so
        // finding "z" before "a" later shows that the cached list was taken over as it stood.
        if (cached)
            f.modelLists.setModels({"z", "a"}, endpoint);
        auto model = f.open(preset);
        bool done = false;
        model->refreshConnection(force, [&] { done = true; });
        // In rows with a request nobody answers it, so done never comes and the recorded call ends
        // the wait. In the other rows only done can end it.
        QTRY_VERIFY_WITH_TIMEOUT(done || !f.loads.calls.isEmpty(), wait);
        QCOMPARE(model->apiKey(), storedKey);
        QCOMPARE(model->hasStoredCredential(), !storedKey.isEmpty());
        QCOMPARE(describe(model->connectionState()), state);
        QCOMPARE(f.loads.calls.size(), credential < 0 ? 0 : 1);
        if (credential >= 0)
            QCOMPARE(int(f.loads.calls[0].credential.kind()), credential);
        else if (cached)
            QCOMPARE(model->availableModels(), QStringList({"z", "a"})); // exactly as cached
    }

    void aSupersededListIsCachedButNotShown() {
        const QString url = "http://127.0.0.1:8080/v1";
        const Preset preset = makePreset("Local", "custom", "new", url);
        EditorFixture f({preset});
        auto model = f.open(preset);
        // Both requests are recorded without waiting, with call 0 older than call 1. From the
        // second call on, only the answer to call 1 may change what is shown.
        model->connectProvider();
        model->connectProvider();
        QCOMPARE(f.loads.calls.size(), 2);
        QVERIFY(f.loads.answer(1, QStringList{"new"}));
        QTRY_COMPARE_WITH_TIMEOUT(describe(model->connectionState()), "connected", wait);
        const int reads = f.keys.reads;
        // The cache keeps whatever list arrived last for an address, so "old" replaces "new"
        // there. What the editor shows depends on which request was the latest, so it keeps "new".
        QVERIFY(f.loads.answer(0, QStringList{"old"}));
        QCOMPARE(model->availableModels(), QStringList{"new"});
        QCOMPARE(f.modelLists.models(custom(url)), QStringList{"old"});
        // Leaves time for a stray refresh set off by the late answer, which would show as another
        // key read.
        QTest::qWait(50);
        QCOMPARE(f.keys.reads, reads);
        QCOMPARE(describe(model->connectionState()), "connected");
    }

    void arrivingListsFixTheModelChoice_data() {
        QTest::addColumn<QStringList>("list");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<bool>("saves");
        // A listed model is kept and no save is scheduled. In the other cases the model is taken
        // from the list or cleared, and a save is scheduled.
        QTest::newRow("listed model stays")
            << QStringList{"b", "a"} << "a" << QStringList{"a", "b"} << "a" << false;
        QTest::newRow("only entry is taken")
            << QStringList{"solo"} << "gone" << QStringList{"solo"} << "solo" << true;
        // With several entries the editor does not guess a replacement for a chat model: it clears
        // the model and leaves the choice to the user. A lone entry, as in the row above, is taken
        // because there is nothing to choose between.
        QTest::newRow("missing chat model: user chooses")
            << QStringList{"x", "y"} << "gpt-old" << QStringList{"x", "y"} << "" << true;
        QTest::newRow("empty model: user chooses")
            << QStringList{"x", "y"} << "" << QStringList{"x", "y"} << "" << true;
        // An image model could not have served for rewriting, so it is replaced without asking.
        // "First" refers to the sorted list: {"y", "x"} is shown as x, y, and x is chosen.
        QTest::newRow("image model: first entry")
            << QStringList{"y", "x"} << "dall-e-3" << QStringList{"x", "y"} << "x" << true;
        QTest::newRow("filtered, unique, by code point")
            << QStringList{"b", "B", "text-embedding-3", "a", "b", "\u00C4", "whisper-1"} << "a"
            << QStringList{"B", "a", "b", "\u00C4"} << "a" << false;
        QTest::newRow("empty list") << QStringList{} << "m" << QStringList{} << "" << true;
    }
    void arrivingListsFixTheModelChoice() {
        QFETCH(QStringList, list);
        QFETCH(QString, current);
        QFETCH(QStringList, shown);
        QFETCH(QString, chosen);
        QFETCH(bool, saves);
        const Preset preset = makePreset("P", "openai", current);
        EditorFixture f({preset});
        auto model = f.open(preset);
        // Hands the list over directly, without a request. Applying a list is by itself enough to
        // make the state "connected".
        model->applyModels(list);
        QCOMPARE(model->availableModels(), shown);
        QCOMPARE(model->draft().model, chosen);
        QCOMPARE(model->hasPendingSave(), saves);
        QCOMPARE(describe(model->connectionState()), "connected");
    }

    void canConnect_data() {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("baseURL");
        QTest::addColumn<QString>("storedKey");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("expected");
        QTest::newRow("on device") << "onDevice"
                                   << ""
                                   << ""
                                   << "" << false;
        QTest::newRow("custom, valid") << "custom"
                                       << "http://localhost:11434/v1"
                                       << ""
                                       << "" << true;
        // The address decides first: a typed key does not help when the custom address is not
        // accepted.
        QTest::newRow("custom, refused") << "custom"
                                         << "http://example.com/v1"
                                         << ""
                                         << "sk" << false;
        QTest::newRow("custom, empty") << "custom"
                                       << ""
                                       << ""
                                       << "" << false;
        QTest::newRow("built-in, stored") << "openai"
                                          << ""
                                          << "sk"
                                          << "" << true;
        QTest::newRow("built-in, typed") << "openai"
                                         << ""
                                         << ""
                                         << "sk" << true;
        // A typed key is trimmed before it counts, so blanks, tabs and line breaks are the same as
        // an empty field.
        QTest::newRow("built-in, blanks typed") << "openai"
                                                << ""
                                                << ""
                                                << " \n\t" << false;
        QTest::newRow("built-in, nothing") << "openai"
                                           << ""
                                           << ""
                                           << "" << false;
    }
    void canConnect() {
        QFETCH(QString, provider);
        QFETCH(QString, baseURL);
        QFETCH(QString, storedKey);
        QFETCH(QString, typed);
        QFETCH(bool, expected);
        const Preset preset = makePreset("P", provider, "m", baseURL);
        EditorFixture f({preset});
        if (!storedKey.isEmpty())
            f.keys.keys.insert(provider, storedKey);
        auto model = f.open(preset);
        // The model learns of a stored key only by reading the key store, which a refresh does in
        // the background. Without this step it would not yet know of the key.
        if (!storedKey.isEmpty()) {
            model->refreshConnection(false);
            QTRY_VERIFY_WITH_TIMEOUT(model->hasStoredCredential(), wait);
        }
        // In the row with a stored key this empties the field again. canConnect must still be true
        // there, because the stored key counts even when the field is blank.
        model->setAPIKey(typed);
        QCOMPARE(model->canConnect(), expected);
    }

    // --- keys ------------------------------------------------------------------------------------

    void aTypedKeyIsCommittedTrimmedAndThenUsed() {
        LoopbackFixture f;
        f.server.setHandler([](const RecordedRequest&) {
            return ScriptedResponse::json(200, modelList({"m", "n"}));
        });
        f.keys.delayMs = 100; // the key store answers well after it has stored
        auto model = f.open();
        model->setAPIKey("  sk-new \n");
        model->apiKeyDidChange();
        // Typing writes nothing at once. The commit waits, so that a half-typed key is not stored.
        QVERIFY(f.keys.keys.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(f.keys.keys.value(f.account()), "sk-new", wait);
        // The field and the bookkeeping follow once the store has answered.
        QTRY_COMPARE_WITH_TIMEOUT(model->apiKey(), "sk-new", wait);
        QCOMPARE(model->committedKey(), "sk-new");
        QTRY_COMPARE_WITH_TIMEOUT(describe(model->connectionState()), "connected", wait);
        // The commit makes exactly one model-list request, and it already carries the new key in
        // its trimmed form.
        QCOMPARE(f.server.requestCount(), 1);
        QCOMPARE(f.server.requests()[0].header("Authorization"), "Bearer sk-new");
        QCOMPARE(model->availableModels(), QStringList({"m", "n"}));
    }

    void replacingAStoredKeyKeepsItUntilTheNewOneWorks_data() {
        QTest::addColumn<QString>("storedKey");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("keptKey");
        QTest::addColumn<QString>("state");
        const QString refused = ProviderConnectionFailure::unauthorized().message();
        // A refused replacement leaves the old key in place, and the state says so with
        // ":retained". A refused first key has no older one to fall back on, so it is stored all
        // the same and the state carries only the failure.
        QTest::newRow("replacement refused") << "good"
                                             << "bad"
                                             << "good"
                                             << "failed:" + refused + ":retained";
        QTest::newRow("replacement accepted") << "good"
                                              << "better"
                                              << "better"
                                              << "connected";
        QTest::newRow("first key refused") << ""
                                           << "bad"
                                           << "bad"
                                           << "failed:" + refused;
        QTest::newRow("first key accepted") << ""
                                            << "good"
                                            << "good"
                                            << "connected";
    }
    void replacingAStoredKeyKeepsItUntilTheNewOneWorks() {
        QFETCH(QString, storedKey);
        QFETCH(QString, typed);
        QFETCH(QString, keptKey);
        QFETCH(QString, state);
        LoopbackFixture f;
        f.server.setHandler([](const RecordedRequest& request) {
            const QByteArray auth = request.header("Authorization");
            // A request without a key is accepted too, because the rows without a stored key must
            // also begin connected and with a list.
            if (auth.isEmpty() || auth == "Bearer good" || auth == "Bearer better")
                return ScriptedResponse::json(200, modelList({"m"}));
            return ScriptedResponse::json(401, R"({"error":"bad key"})");
        });
        if (!storedKey.isEmpty())
            f.keys.keys.insert(f.account(), storedKey);
        auto model = f.open();
        QVERIFY(finishes([&](auto done) { model->refreshConnection(false, done); }));
        QCOMPARE(describe(model->connectionState()), "connected");

        model->setAPIKey(typed);
        // Called directly, the commit starts without the wait that follows typing. done runs once
        // the server has judged the key and the key store is settled.
        QVERIFY(finishes([&](auto done) { model->commitAPIKey(done); }));
        QCOMPARE(f.keys.keys.value(f.account()), keptKey);
        QCOMPARE(describe(model->connectionState()), state);
        QCOMPARE(model->committedKey(), keptKey);
        // True in each row, including the one where the first key was refused, since that key was
        // stored as well.
        QCOMPARE(model->hasStoredCredential(), true);
        QCOMPARE(model->availableModels(), QStringList{"m"}); // the list from before stays
    }

    void theSameKeyAgainWritesNothing() {
        const Preset preset = makePreset("Notes", "openai", "gpt-4o");
        EditorFixture f({preset});
        f.keys.keys.insert("openai", "sk");
        f.modelLists.setModels({"gpt-4o"}, builtIn("openai"));
        auto model = f.open(preset);
        QVERIFY(finishes([&](auto done) { model->refreshConnection(false, done); }));
        // Trimmed, this equals the key already committed. The comparison has to use the trimmed
        // text, or the blanks would cause a needless write.
        model->setAPIKey(" sk ");
        QVERIFY(finishes([&](auto done) { model->commitAPIKey(done); }));
        QCOMPARE(f.keys.saves, 0);
        QVERIFY(f.loads.calls.isEmpty()); // a list is shown
        // Takes the shown list away while the key stays the same. The next commit still has
        // nothing to write, but it connects to get a list back.
        model->resetConnection(false);
        model->commitAPIKey();
        QCOMPARE(f.loads.calls.size(), 1); // none is shown: connect
        QCOMPARE(f.keys.saves, 0);
    }

    void clearingAnUnsharedKeyRemovesItAfterTheWait() {
        const Preset preset = makePreset("Notes", "openai", "gpt-4o");
        EditorFixture f({preset});
        f.keys.keys.insert("openai", "sk");
        f.modelLists.setModels({"gpt-4o"}, builtIn("openai"));
        auto model = f.open(preset);
        QVERIFY(finishes([&](auto done) { model->refreshConnection(false, done); }));
        // An empty field means that the key is to be removed. As with a typed key this happens
        // after the wait, so emptying the field in order to paste a new key does not delete the
        // old one at once.
        model->setAPIKey("");
        model->apiKeyDidChange();
        QVERIFY(f.keys.keys.contains("openai"));
        QTRY_VERIFY_WITH_TIMEOUT(!f.keys.keys.contains("openai"), wait);
        QTRY_COMPARE_WITH_TIMEOUT(describe(model->connectionState()), "disconnected", wait);
        QVERIFY(!model->hasStoredCredential());
        // The cached list was obtained with the removed key, so it goes too. The model chosen in
        // the preset is kept, as the last check shows.
        QVERIFY(!f.modelLists.models(builtIn("openai")));
        QVERIFY(model->availableModels().isEmpty());
        QCOMPARE(model->draft().model, "gpt-4o");
    }

    void aFailedKeyWriteIsReportedAndTriedAgain() {
        const Preset preset = makePreset("Notes", "openai", "gpt-4o");
        EditorFixture f({preset});
        f.keys.failSaves = true;
        auto model = f.open(preset);
        model->setAPIKey("sk");
        QVERIFY(finishes([&](auto done) { model->commitAPIKey(done); }));
        QCOMPARE(describe(model->connectionState()),
                 "failed:" + ProviderConnectionFailure::keychain().message());
        // After a failed write the key must not count as committed. The second commit would
        // otherwise see an unchanged key and write nothing, although the text in the field was
        // never stored.
        QCOMPARE(model->committedKey(), "");
        f.keys.failSaves = false;
        model->commitAPIKey();
        QTRY_COMPARE_WITH_TIMEOUT(f.keys.keys.value("openai"), "sk", wait);
    }

    // edited is an index into the list of presets in the test below, so 0 stands for A and 3 for
    // D. The edited preset itself is never among the names: A shares its key with C, and only C is
    // reported.
    void otherPresetsSharingKey_data() {
        QTest::addColumn<int>("edited");
        QTest::addColumn<QString>("draftProvider");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("openai") << 0 << "" << QStringList{"C"};
        // D and E differ only in the case of the scheme and a trailing slash. Both resolve to the
        // same account, so they share one key.
        QTest::newRow("same address, other spelling") << 3 << "" << QStringList{"E"};
        QTest::newRow("on device") << 5 << "" << QStringList{};
        // A is stored with openai, but its draft already says groq. The draft counts, so the
        // answer is B and not C.
        QTest::newRow("unsaved provider change") << 0 << "groq" << QStringList{"B"};
    }
    void otherPresetsSharingKey() {
        QFETCH(int, edited);
        QFETCH(QString, draftProvider);
        QFETCH(QStringList, names);
        const QList<Preset> presets{
            makePreset("A", "openai", "m"),
            makePreset("B", "groq", "m"),
            makePreset("C", "openai", "m"),
            makePreset("D", "custom", "m", "http://127.0.0.1:8080/v1"),
            makePreset("E", "custom", "m", "HTTP://127.0.0.1:8080/v1/"),
            makePreset("F", "onDevice", ""),
        };
        EditorFixture f(presets);
        auto model = f.open(presets[edited]);
        if (!draftProvider.isEmpty())
            model->setProviderID(draftProvider);
        QCOMPARE(model->otherPresetsSharingKey(), names);
    }

    // --- test run
    // ----------------------------------------------------------------------------------

    void canTest_data() {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("model");
        QTest::addColumn<bool>("stored");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("expected");
        // The on-device provider needs neither a model name nor a key. Other providers need a
        // model, and built-in ones a key as well, stored or typed.
        QTest::newRow("on device, empty model") << "onDevice"
                                                << "" << false << "" << true;
        QTest::newRow("cloud, empty model") << "openai"
                                            << "" << true << "sk" << false;
        QTest::newRow("cloud, stored key") << "openai"
                                           << "gpt-4o" << true << "" << true;
        QTest::newRow("cloud, typed key") << "openai"
                                          << "gpt-4o" << false << "sk" << true;
        QTest::newRow("cloud, blanks typed") << "openai"
                                             << "gpt-4o" << false << "  " << false;
        QTest::newRow("custom without a key") << "custom"
                                              << "llama" << false << "" << true;
    }
    void canTest() {
        QFETCH(QString, provider);
        QFETCH(QString, model);
        QFETCH(bool, stored);
        QFETCH(QString, typed);
        QFETCH(bool, expected);
        const Preset preset = makePreset("P", provider, model, "http://127.0.0.1:9/v1");
        EditorFixture f({preset});
        if (stored)
            f.keys.keys.insert(provider, "sk-stored");
        auto editor = f.open(preset);
        // As in canConnect, the stored key has to be read before it counts.
        if (stored) {
            editor->refreshConnection(false);
            QTRY_VERIFY_WITH_TIMEOUT(editor->hasStoredCredential(), wait);
        }
        editor->setAPIKey(typed);
        QCOMPARE(editor->canTest(), expected);
        if (expected) {
            // The fixture gives no answers, so the test is still under way at the next check. With
            // a key that was only typed, the key commit comes first, and that time counts as
            // testing too.
            editor->runTest();
            QVERIFY(!editor->canTest()); // not while a test runs
        }
    }

    void testOutcomes_data() {
        QTest::addColumn<TestOutcome>("outcome");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        const int success = int(SettingsStatus::Kind::Success);
        const int error = int(SettingsStatus::Kind::Error);
        QTest::newRow("fixed") << TestOutcome(FixResult::fixed("This sentence has a typo.")) << true
                               << success << "Works";
        QTest::newRow("already clean")
            << TestOutcome(FixResult::alreadyClean()) << true << success << "Works";
        // A rejected edit counts as success: the provider was reached and it answered, which is
        // what the test run is meant to find out. The quality of the edit does not matter here.
        QTest::newRow("edit refused")
            << TestOutcome(TransformFailure(RewriteError::outputRejected("length-delta"))) << true
            << success << "Works";
        QTest::newRow("timed out") << TestOutcome(TransformFailure(RewriteError::timeout())) << true
                                   << error << "The provider timed out.";
        QTest::newRow("other error") << TestOutcome(TransformFailure::other("tls")) << true << error
                                     << "Couldn\u2019t reach the provider.";
        QTest::newRow("model failed")
            << TestOutcome(
                   TransformFailure(RewriteError::modelFailed("The provider returned error 500.")))
            << true << error << "The provider returned error 500.";
        QTest::newRow("unavailable")
            << TestOutcome(TransformFailure(
                   RewriteError::modelUnavailable(UnavailableReason::missingAPIKey())))
            << true << error << UnavailableReason::missingAPIKey().message();
        QTest::newRow("too large") << TestOutcome(TransformFailure(RewriteError::inputTooLarge()))
                                   << true << error << "Test input was too large.";
        QTest::newRow("empty input") << TestOutcome(TransformFailure(RewriteError::emptyInput()))
                                     << true << error << "Nothing to test.";
        // A cancelled run leaves no status at all, so the kind and the text of this row are not
        // compared.
        QTest::newRow("cancelled")
            << TestOutcome(TransformFailure::cancellation()) << false << 0 << "";
    }
    void testOutcomes() {
        QFETCH(TestOutcome, outcome);
        QFETCH(bool, shown);
        QFETCH(int, kind);
        QFETCH(QString, text);
        const Preset preset = makePreset("P", "custom", "llama", "http://127.0.0.1:9/v1");
        EditorFixture f({preset});
        auto model = f.open(preset);
        model->runTest();
        QVERIFY(model->isTesting());
        QCOMPARE(f.testRuns.calls.size(), 1);
        // The misspelling is intended: it gives the model something to correct. The preset sent
        // along is the whole draft.
        QCOMPARE(f.testRuns.calls[0].text, "This sentense has a typo.");
        QCOMPARE(f.testRuns.calls[0].preset, preset);
        QVERIFY(f.testRuns.answer(0, outcome));
        QVERIFY(!model->isTesting());
        QCOMPARE(model->testStatus().has_value(), shown);
        if (shown) {
            QCOMPARE(int(model->testStatus()->kind), kind);
            QCOMPARE(model->testStatus()->text, text);
        }
    }

    void aTestWithoutAModelAsksForOne() {
        const Preset preset = makePreset("P", "openai", "");
        EditorFixture f({preset});
        auto model = f.open(preset);
        // The missing model is noticed before anything starts, so the status is there at once and
        // no run is recorded.
        model->runTest();
        QVERIFY(!model->isTesting());
        QCOMPARE(model->testStatus()->text, "Choose a model before testing.");
        QCOMPARE(int(model->testStatus()->kind), int(SettingsStatus::Kind::Error));
        QVERIFY(f.testRuns.calls.isEmpty());
    }

    void aNewTestReplacesTheRunningOne() {
        const Preset preset = makePreset("P", "custom", "llama", "http://127.0.0.1:9/v1");
        EditorFixture f({preset});
        auto model = f.open(preset);
        model->runTest();
        model->runTest();
        QCOMPARE(f.testRuns.calls.size(), 2);
        QVERIFY(!f.testRuns.calls[0].context); // the first one's rewrite was ended
        QVERIFY(model->isTesting());
        // Answers the second run. The first one was ended, so this is the answer that sets the
        // status.
        QVERIFY(f.testRuns.answer(1, FixResult::alreadyClean()));
        QCOMPARE(model->testStatus()->text, "Works");
    }

    void aKeyTypedJustBeforeTheTestIsCommittedFirst_data() {
        QTest::addColumn<bool>("inFlight"); // the commit's model-list request is under way
        QTest::newRow("waiting") << false;
        QTest::newRow("in flight") << true;
    }
    void aKeyTypedJustBeforeTheTestIsCommittedFirst() {
        QFETCH(bool, inFlight);
        const Preset preset = makePreset("P", "openai", "gpt-4o");
        EditorFixture f({preset});
        auto model = f.open(preset);
        model->setAPIKey("sk-new");
        model->apiKeyDidChange();
        // In this row the wait after typing is over and the commit has sent its request. In the
        // other row runTest finds the commit still waiting and has to start it at once.
        if (inFlight)
            QTRY_COMPARE_WITH_TIMEOUT(f.loads.calls.size(), 1, wait);
        model->runTest();
        QTRY_COMPARE_WITH_TIMEOUT(f.loads.calls.size(), 1, wait);
        // The key is stored before the test run exists. A test started earlier could run with no
        // key or with an older one.
        QCOMPARE(f.keys.keys.value("openai"), "sk-new");
        QVERIFY(f.testRuns.calls.isEmpty()); // waits for the commit's list
        QVERIFY(f.loads.answer(0, QStringList{"gpt-4o"}));
        QTRY_COMPARE_WITH_TIMEOUT(f.testRuns.calls.size(), 1, wait);
        QCOMPARE(f.loads.calls.size(), 1); // the test asked for no list of its own
        QVERIFY(!model->hasPendingAPIKeyCommit());
    }

    void theProgramsTestRunsOnACoordinatorOfItsOwn_data() {
        QTest::addColumn<bool>("validatesEdits");
        QTest::addColumn<ScriptedResponse>("answer");
        QTest::addColumn<QString>("status");
        QTest::newRow("answered") << false << sseAnswer({"This sentence ", "has a typo."})
                                  << "Works";
        // The answer is much longer than the sentence that was sent. With validatesEdits on it is
        // refused as an edit, and the status is still "Works".
        QTest::newRow("edit refused")
            << true
            << sseAnswer({"An entirely different and much longer text than the one that was sent."})
            << "Works";
        QTest::newRow("server error")
            << false << ScriptedResponse::json(500, "{}") << "The provider returned error 500.";
    }
    void theProgramsTestRunsOnACoordinatorOfItsOwn() {
        QFETCH(bool, validatesEdits);
        QFETCH(ScriptedResponse, answer);
        QFETCH(QString, status);
        LoopbackFixture f(validatesEdits);
        // One answer is enough, because the test run makes a single request and asks for no model
        // list first. That is also why requests()[0] below is the chat request.
        f.server.enqueue(answer);
        auto model = f.open();
        model->runTest();
        QTRY_VERIFY_WITH_TIMEOUT(!model->isTesting(), wait);
        QCOMPARE(model->testStatus()->text, status);
        // The path is the preset's base path "/v1" with the chat endpoint appended.
        QCOMPARE(f.server.requests()[0].target, "/v1/chat/completions");
        QVERIFY(f.server.requests()[0].body.contains("This sentense has a typo."));
    }

    // --- a model that goes away
    // --------------------------------------------------------------------

    void deletingTheModelMidRequestDropsEveryLateAnswer() {
        LoopbackFixture f;
        // The server accepts the requests but never answers, so they stay open until the client
        // ends them.
        f.server.setHandler([](const RecordedRequest&) { return ScriptedResponse::stall(); });
        f.keys.delayMs = 20;
        auto model = f.open();
        // Work of every kind in flight or waiting: two model lists, a test, a save, a base-URL
        // reset, a key commit and a key read.
        model->refreshConnection(false);
        model->runTest();
        // One request comes from the refresh and one from the test run. Both must have reached the
        // server before more work is piled on, or the counts below would mean nothing.
        QTRY_COMPARE_WITH_TIMEOUT(f.server.requestCount(), 2, wait);
        model->setName("Renamed");
        model->scheduleSave();
        model->scheduleBaseURLReset();
        model->setAPIKey("sk");
        model->apiKeyDidChange();
        // A forced refresh connects again although a list request is already open. This makes the
        // third request, while the delayed jobs above are still waiting.
        model->refreshConnection(true);
        QTRY_COMPARE_WITH_TIMEOUT(f.server.requestCount(), 3, wait);
        model->refreshConnection(true); // its key read is still on its way

        model.reset();
        // The pending save lands as the model goes; nothing else follows, and every request
        // it had made is ended.
        QCOMPARE(f.stored(f.preset.id).name, "Renamed");
        QCOMPARE(f.changes, 1);
        // The server sees three connections closed before it answered: destroying the model ends
        // its requests instead of leaving them to run out.
        QTRY_COMPARE_WITH_TIMEOUT(f.server.clientClosedEarlyCount(), 3, wait);
        // Long enough for the delayed jobs to have fired if they had outlived the model.
        QTest::qWait(2 * PresetEditorModel::debounce.count());
        QCOMPARE(f.changes, 1);
        // A base-URL reset clears the model, so "m" shows that the waiting one was dropped. In the
        // same way, no saved key shows that the key commit did not run.
        QCOMPARE(f.stored(f.preset.id).model, "m");
        QCOMPARE(f.keys.saves, 0);
        QCOMPARE(f.server.requestCount(), 3);
    }

    void aHeldAnswerFindsNoModel() {
        const Preset preset = makePreset("P", "openai", "gpt-4o");
        EditorFixture f({preset});
        f.keys.keys.insert("openai", "sk");
        auto model = f.open(preset);
        model->refreshConnection(true);
        QTRY_COMPARE_WITH_TIMEOUT(f.loads.calls.size(), 1, wait);
        model->runTest();
        QCOMPARE(f.testRuns.calls.size(), 1);
        model.reset();
        // answer returns false when the one who asked no longer exists. Both doubles still hold
        // the request after the model is gone, and delivering to it must do nothing.
        QVERIFY(!f.loads.answer(0, QStringList{"gpt-4o"}));
        QVERIFY(!f.testRuns.answer(0, FixResult::alreadyClean()));
    }
};

// Supplies main with an application object and its event loop, which the timers and the
// aboutToQuit test rely on. The .moc file is included below because the Q_OBJECT class is defined
// in this source file and not in a header.
QTEST_MAIN(TestPresetEditorModel)
#include "tst_preset_editor_model.moc"
