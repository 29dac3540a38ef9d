#pragma once

#include "presets/preset.h"
#include "providers/api_key_providing.h"
#include "providers/provider_endpoint.h"
#include "widgets/settings_status.h"
#include "window/editor/preset_connection_state.h"
#include "window/editor/preset_editor_operations.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

namespace quillet {

class ContinuousTimer;
class PresetModelListCache;
class PresetStore;
class PresetTransforming;
class ProviderHub;

// The state behind the editor of one preset: a copy of the preset (the draft) that is written
// to the store 0.35 s after the last change, the API-key field kept in step with the key store,
// the models the provider offers and the state of that connection, and a test rewrite of a
// sample sentence with the preset as edited. Main thread only.
//
// Every asynchronous step is bound to this object: a key-store answer, a model list, a test
// outcome or a timer that arrives after the model is gone is dropped. Deleting the model lands
// a pending debounced save at once; everything else still pending is dropped then (a key being
// committed is either already on its way into the key store, which finishes it, or, when it
// was waiting for the provider to accept it, never stored). So a key commit that has started
// must not lose its model: call flushPendingChanges() and delete the model from its
// completion, which waits for every commit under way, as the editor view does.
//
// Changes that the store receives from elsewhere for this preset (an import, another editor)
// replace the draft instead of being overwritten by it; see draftReloaded().
class PresetEditorModel : public QObject {
    Q_OBJECT
public:
    using Operations = PresetEditorOperations;
    using ModelListResult = Operations::ModelListResult;
    using ModelListCompletion = Operations::ModelListCompletion;
    using LoadModels = Operations::LoadModels;
    using TestOutcome = Operations::TestOutcome;
    using TestCompletion = Operations::TestCompletion;
    using RunTestTransform = Operations::RunTestTransform;
    using Done = std::function<void()>;

    static constexpr std::chrono::milliseconds debounce{350};
    // "This sentense has a typo.": the sentence the panel shows on the first launch.
    static const QString sampleText;

    // store must outlive the model. onChanged runs after each save (also from the destructor,
    // when it lands a pending save).
    PresetEditorModel(const Preset& preset, PresetStore& store, std::function<void()> onChanged,
                      Operations operations = {}, QObject* parent = nullptr);
    ~PresetEditorModel() override;

    // The model lists of an endpoint through hub's cached client for it.
    static LoadModels loadModelsThrough(ProviderHub& hub);
    // Each test on a coordinator of its own over transformer, without a UI handler, so that a
    // test never reaches the status item.
    static RunTestTransform testTransformThrough(PresetTransforming& transformer);

    // --- observed fields -------------------------------------------------------------------
    const Preset& draft() const { return m_draft; }
    void setName(const QString& name);
    void setInstructions(const QString& instructions);
    void setProviderID(const QString& providerID);
    void setModel(const QString& model);
    // draft.customBaseURL, empty when absent; writing stores the text, also an empty one.
    QString customBaseURLText() const;
    void setCustomBaseURLText(const QString& text);

    const QStringList& availableModels() const { return m_availableModels; }
    const PresetConnectionState& connectionState() const { return m_connectionState; }
    // The key field's text, untrimmed.
    const QString& apiKey() const { return m_apiKey; }
    void setAPIKey(const QString& key);
    // The key store holds a key for the draft's endpoint, as far as the model last learned.
    bool hasStoredCredential() const { return m_hasStoredCredential; }
    const std::optional<SettingsStatus>& testStatus() const { return m_testStatus; }
    bool isTesting() const { return m_isTesting; }

    // --- unobserved state ------------------------------------------------------------------
    // The key text last read from or written to the key store for the draft's endpoint.
    const QString& committedKey() const { return m_committedKey; }
    qint64 connectionGeneration() const { return m_connectionGeneration; }
    bool hasPendingSave() const;
    bool hasPendingBaseURLReset() const { return m_hasPendingBaseURLReset; }
    // A key edit that no flush or test has taken yet (its commit may have run already).
    bool hasPendingAPIKeyCommit() const { return m_hasAPIKeyTask; }
    // The draft's endpoint now; none for "onDevice", unknown ids and refused base URLs.
    std::optional<ProviderEndpoint> endpoint() const;

    // --- draft, saving and test run ----------------------------------------------------------
    // Writes a copy of the draft to the store 0.35 s from now; each call restarts the wait.
    void scheduleSave();
    // After the provider choice changed: clears model, key field and list, saves, reconnects.
    void providerDidChange();
    // After the base URL changed: 0.35 s after the last call, clears the model and the list,
    // saves and connects to the new address.
    void scheduleBaseURLReset();
    void resetConnection(bool clearModel);
    // Lands what is pending now: a base-URL reset at once, the draft saved before this returns
    // (and the change callback called when the store differed). A key commit that was waiting
    // is started, one under way is waited for (never doubled); done runs when no commit is
    // under way any more (at once when there was none), after the draft has been saved again
    // should a commit have chosen a model.
    void flushPendingChanges(Done done = {});
    // Lands what can be landed without waiting: a base-URL reset and the draft. A key commit
    // that is waiting is left alone; at quit, when this runs by itself, it can no longer run.
    void flushSynchronously();

    bool canTest() const;
    void runTest();
    static QString testMessage(const RewriteError& error);

    // --- connection --------------------------------------------------------------------------
    // Reads the stored key into the field, then shows the cached list (unless force) or
    // connects; done runs when that has finished.
    void refreshConnection(bool force, Done done = {});
    // After the user edited the key field: commits it 0.35 s after the last edit.
    void apiKeyDidChange();
    // Drops a key commit that is waiting for its 0.35 s, for instance while the user is asked
    // whether a shared key should go.
    void cancelPendingAPIKeyCommit();
    // Makes the key store agree with the key field. With no key stored, a new key is stored
    // and then used; a key that would replace a stored one is stored only once the provider
    // has accepted it for the model list.
    void commitAPIKey(Done done = {});
    // Deletes the endpoint's stored key (for every preset that shares it).
    void removeAPIKey(Done done = {});
    // Chooses the credential (typed, stored or none) and loads the model list.
    void connectProvider(Done done = {});
    void loadModelList(const ProviderEndpoint& endpoint, const EndpointCredential& credential,
                       Done done = {});
    bool isCurrent(qint64 generation, const ProviderEndpoint& endpoint) const;
    // Installs a list (chat models only, de-duplicated, sorted) and fixes the model choice.
    void applyModels(const QStringList& models);
    // The names of the other stored presets whose key is the same stored key, in store order.
    QStringList otherPresetsSharingKey() const;
    bool canConnect() const;

Q_SIGNALS:
    void draftChanged();
    // The store changed this preset from elsewhere and the draft is now the stored preset;
    // emitted before the matching draftChanged(). Nothing was saved for it.
    void draftReloaded();
    // The store no longer holds this preset.
    void presetRemoved();
    void availableModelsChanged();
    void connectionStateChanged();
    void apiKeyChanged();
    void hasStoredCredentialChanged();
    void testStatusChanged();
    void isTestingChanged();

private:
    void assignDraft(const Preset& draft);
    template <typename Edit> void editDraft(Edit edit) {
        Preset next = m_draft;
        edit(next);
        assignDraft(next);
    }
    void setAvailableModels(const QStringList& models);
    void setConnectionState(const PresetConnectionState& state);
    void setHasStoredCredential(bool stored);
    void setTestStatus(const std::optional<SettingsStatus>& status);
    void setIsTesting(bool testing);

    // Whether a result obtained for endpoint still concerns the draft.
    bool isForDraft(const ProviderEndpoint& endpoint) const;
    // mayRetain false: whatever worked before, a failure of this load does not say that the
    // stored key is the one from before.
    void connectProvider(Done done, bool mayRetain);
    void loadModelList(const ProviderEndpoint& endpoint, const EndpointCredential& credential,
                       Done done, bool mayRetain);
    void failLoad(qint64 generation, const ProviderEndpoint& endpoint,
                  const ProviderConnectionFailure& failure, bool retained);
    void runBaseURLReset();
    // Starts the key commit that an edit still owes, unless one under way already covers it;
    // done runs once no commit is under way any more.
    void landAPIKeyCommit(Done done);
    void makeKeyStoreAgree(Done done);
    void saveDraft(const Preset& snapshot);
    void saveDraftIfStoreDiffers();
    void finishTest(quint64 run, const TestOutcome& outcome);
    void storeDidChange();
    std::optional<Preset> storedPreset() const;

    Preset m_draft;
    QStringList m_availableModels;
    PresetConnectionState m_connectionState = PresetConnectionState::disconnected();
    QString m_apiKey;
    bool m_hasStoredCredential = false;
    std::optional<SettingsStatus> m_testStatus;
    bool m_isTesting = false;

    PresetStore& m_store;
    std::function<void()> m_onChanged;
    LoadModels m_loadModels;
    APIKeyProviding& m_keys;
    RunTestTransform m_runTestTransform;
    PresetModelListCache& m_modelLists;

    ContinuousTimer* m_saveTimer;
    Preset m_saveSnapshot;
    ContinuousTimer* m_baseURLResetTimer;
    bool m_hasPendingBaseURLReset = false;
    ContinuousTimer* m_apiKeyTimer;
    bool m_hasAPIKeyTask = false; // stays set after the commit ran, until taken
    int m_runningKeyCommits = 0;
    QList<Done> m_afterKeyCommits; // run when m_runningKeyCommits is back to 0
    quint64 m_testRun = 0;
    QPointer<QObject> m_testContext;
    qint64 m_connectionGeneration = 0;
    QString m_committedKey;
    // The stored preset as this editor last loaded or saved it; a different one in the store
    // was changed from elsewhere.
    std::optional<Preset> m_baseline;
    bool m_saving = false;
};

} // namespace quillet
