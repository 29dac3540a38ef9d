#include "platform/keychain/keychain.h"
#include "providers/api_key_store.h"
#include "rewrite/provider_hub.h"
#include "support/fake_system_language_model.h"
#include "support/test_http_server.h"
#include "window/editor_fixture.h"

using namespace quillet;
using namespace quillet::test;

namespace {

constexpr int wait = 10000;

// What the Secret Service holds for an account, read by a store of its own so that nothing
// comes from the program's cache of keys it has seen.
QString keyringHolds(const QString& account) {
    APIKeyStore fresh(makeSystemKeychain(), APIKeyStore::defaultService);
    std::optional<APIKeyReadResult> result;
    fresh.read(account, nullptr, [&result](const APIKeyReadResult& answer) { result = answer; });
    if (!QTest::qWaitFor([&result] { return result.has_value(); }, wait))
        return QStringLiteral("no answer");
    if (std::holds_alternative<KeychainError>(*result))
        return QStringLiteral("error");
    const auto& key = std::get<std::optional<QString>>(*result);
    return key ? *key : QStringLiteral("none");
}

bool finishes(const std::function<void(PresetEditorModel::Done)>& start) {
    bool done = false;
    start([&done] { done = true; });
    return QTest::qWaitFor([&done] { return done; }, wait);
}

} // namespace

// The editor's keys on the real keyring of the session: what it commits is what the Secret
// Service holds afterwards, and a replacement the provider refuses leaves the old key there.
class TestPresetEditorKeyring : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void keysLandOnTheKeyring() {
        TestHttpServer server;
        server.setHandler([](const RecordedRequest& request) {
            const QByteArray auth = request.header("Authorization");
            if (auth == "Bearer sk-first" || auth == "Bearer sk-better")
                return ScriptedResponse::json(200, R"({"data":[{"id":"m"}]})");
            return ScriptedResponse::json(401, R"({"error":"no"})");
        });
        FakeSystemLanguageModel languageModel;
        ProviderHub hub(languageModel, APIKeyStore::shared());
        PresetModelListCache modelLists;
        ScriptedTestRuns testRuns;
        const Preset preset = makePreset("Local", "custom", "m", server.url("/v1").toString());
        PresetStore store(emptyDefaults());
        store.add(preset);
        const QString account =
            ProviderEndpoint::resolve(preset.providerID, preset.customBaseURL)->credentialAccount();
        QCOMPARE(keyringHolds(account), "none");

        PresetEditorModel model(preset, store, {},
                                {PresetEditorModel::loadModelsThrough(hub), &APIKeyStore::shared(),
                                 testRuns.function(), &modelLists});
        // The first key is stored, then used.
        model.setAPIKey(" sk-first ");
        QVERIFY(finishes([&](auto done) { model.commitAPIKey(done); }));
        QVERIFY(model.connectionState().is(PresetConnectionState::Kind::Connected));
        QCOMPARE(keyringHolds(account), "sk-first");

        // A replacement the provider refuses never reaches the keyring.
        model.setAPIKey("sk-wrong");
        QVERIFY(finishes([&](auto done) { model.commitAPIKey(done); }));
        QVERIFY(model.connectionState().is(PresetConnectionState::Kind::Failed));
        QVERIFY(model.connectionState().retainedConnection());
        QCOMPARE(keyringHolds(account), "sk-first");

        // One it accepts replaces the old key.
        model.setAPIKey("sk-better");
        QVERIFY(finishes([&](auto done) { model.commitAPIKey(done); }));
        QVERIFY(model.connectionState().is(PresetConnectionState::Kind::Connected));
        QCOMPARE(keyringHolds(account), "sk-better");

        // A new editor reads it back; clearing the field removes it.
        PresetEditorModel reopened(preset, store, {},
                                   {PresetEditorModel::loadModelsThrough(hub),
                                    &APIKeyStore::shared(), testRuns.function(), &modelLists});
        QVERIFY(finishes([&](auto done) { reopened.refreshConnection(false, done); }));
        QCOMPARE(reopened.apiKey(), "sk-better");
        QVERIFY(reopened.hasStoredCredential());
        reopened.setAPIKey("");
        QVERIFY(finishes([&](auto done) { reopened.commitAPIKey(done); }));
        QCOMPARE(keyringHolds(account), "none");
        QCOMPARE(server.requests()[1].header("Authorization"), "Bearer sk-wrong");
    }
};

QTEST_MAIN(TestPresetEditorKeyring)
#include "tst_preset_editor_keyring.moc"
