#pragma once

#include "providers/api_key_providing.h"
#include "providers/provider_endpoint.h"
#include "window/editor/preset_connection_state.h"
#include "window/editor/preset_editor_operations.h"

#include <QList>
#include <QObject>
#include <QStringList>

#include <functional>

namespace quillet {

class ContinuousTimer;
class PresetDraft;
class PresetModelListCache;
class ProviderHub;

// The editor's connection to the draft's provider: the API-key field kept in step with the key
// store (a commit 0.35 s after the last edit, and how many commits are under way), the models
// the provider offers and where that connection stands. A generation counter together with the
// draft's endpoint drops the answers that no longer concern the draft. Main thread only.
//
// Every key-store answer and model list is bound to this object; one that arrives after it is
// gone is dropped.
class PresetConnection : public QObject {
    Q_OBJECT
public:
    using LoadModels = PresetEditorOperations::LoadModels;
    using Done = std::function<void()>;

    // draft, keys and modelLists must outlive the connection.
    PresetConnection(PresetDraft& draft, LoadModels loadModels, APIKeyProviding& keys,
                     PresetModelListCache& modelLists, QObject* parent = nullptr);

    // The model lists of an endpoint through hub's cached client for it.
    static LoadModels loadModelsThrough(ProviderHub& hub);

    const QStringList& availableModels() const { return m_availableModels; }
    const PresetConnectionState& state() const { return m_state; }
    // The key field's text, untrimmed.
    const QString& apiKey() const { return m_apiKey; }
    void setAPIKey(const QString& key);
    // The key store holds a key for the draft's endpoint, as far as the connection last learned.
    bool hasStoredCredential() const { return m_hasStoredCredential; }
    // The key text last read from or written to the key store for the draft's endpoint.
    const QString& committedKey() const { return m_committedKey; }
    qint64 generation() const { return m_generation; }
    // A key edit that no flush or test has taken yet (its commit may have run already).
    bool hasPendingAPIKeyCommit() const { return m_hasAPIKeyTask; }
    // A key edit not yet taken, or a commit under way.
    bool hasKeyCommitWork() const { return m_hasAPIKeyTask || m_runningKeyCommits > 0; }

    // Drops every answer still on its way and the list; clears the draft's model on request.
    void reset(bool clearModel);
    // After the draft moved to another endpoint: drops a waiting key commit, resets, and
    // forgets the key field and what was known of the old endpoint's key.
    void forgetEndpoint(bool clearModel);
    // Reads the stored key into the field, then shows the cached list (unless force) or
    // connects; done runs when that has finished.
    void refresh(bool force, Done done = {});
    // After the user edited the key field: commits it 0.35 s after the last edit.
    void apiKeyDidChange();
    // Drops a key commit that is waiting for its 0.35 s.
    void cancelPendingAPIKeyCommit();
    // Starts the key commit that an edit still owes, unless one under way already covers it;
    // done runs once no commit is under way any more.
    void landAPIKeyCommit(Done done);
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
    void availableModelsChanged();
    void stateChanged();
    void apiKeyChanged();
    void hasStoredCredentialChanged();

private:
    void setAvailableModels(const QStringList& models);
    void setState(const PresetConnectionState& state);
    void setHasStoredCredential(bool stored);
    void setModel(const QString& model);

    // Whether a result obtained for endpoint still concerns the draft.
    bool isForDraft(const ProviderEndpoint& endpoint) const;
    // mayRetain false: whatever worked before, a failure of this load does not say that the
    // stored key is the one from before.
    void connectProvider(Done done, bool mayRetain);
    void loadModelList(const ProviderEndpoint& endpoint, const EndpointCredential& credential,
                       Done done, bool mayRetain);
    void failLoad(qint64 generation, const ProviderEndpoint& endpoint,
                  const ProviderConnectionFailure& failure, bool retained);
    void makeKeyStoreAgree(Done done);

    PresetDraft& m_draft;
    LoadModels m_loadModels;
    APIKeyProviding& m_keys;
    PresetModelListCache& m_modelLists;

    QStringList m_availableModels;
    PresetConnectionState m_state = PresetConnectionState::disconnected();
    QString m_apiKey;
    bool m_hasStoredCredential = false;
    QString m_committedKey;
    qint64 m_generation = 0;

    ContinuousTimer* m_apiKeyTimer;
    bool m_hasAPIKeyTask = false; // stays set after the commit ran, until taken
    int m_runningKeyCommits = 0;
    QList<Done> m_afterKeyCommits; // run when m_runningKeyCommits is back to 0
};

} // namespace quillet
