/*
 * Keeps the typed API key, the key store and the provider's model list in step for the preset
 * being edited. refresh() reads the stored key and takes a cached list or loads one; key edits
 * pass through a delayed commit that saves, tries or removes the key. Loads meet in
 * loadModelList() and end in applyModels() or failLoad(). Answers come later, so they are checked
 * against the draft's present endpoint, and loads also against m_generation, which a newer load, a
 * reset or a key removal raises. A Done callback marks the end of the work, not its success.
 */
#include "window/editor/preset_connection.h"

#include "platform/clock/continuous_timer.h"
#include "presets/preset_store.h"
#include "providers/model_filters.h"
#include "providers/openai_compatible_provider.h"
#include "providers/preset_model_list_cache.h"
#include "rewrite/provider_hub.h"
#include "window/editor/preset_draft.h"
#include "window/editor/preset_provider_choice.h"

#include <algorithm>
#include <utility>

namespace quillet {

namespace {

// Ascending by Unicode code points, so that upper-case letters come before lower-case ones
// and characters outside the basic plane sort after it.
QStringList sortedUnique(QStringList models) {
    std::sort(models.begin(), models.end(),
              [](const QString& a, const QString& b) { return a.toUcs4() < b.toUcs4(); });
    // std::unique drops only equal neighbours, so the sort has to come first: b, A, b becomes A,
    // b, b and then A, b.
    models.erase(std::unique(models.begin(), models.end()), models.end());
    return models;
}

template <typename Call> void finish(const Call& done) {
    if (done)
        done();
}

} // namespace

PresetConnection::PresetConnection(PresetDraft& draft, LoadModels loadModels, APIKeyProviding& keys,
                                   PresetModelListCache& modelLists, QObject* parent)
    : QObject(parent)
    , m_draft(draft)
    , m_loadModels(std::move(loadModels))
    , m_keys(keys)
    , m_modelLists(modelLists)
    , m_apiKeyTimer(new ContinuousTimer(this)) {
    connect(m_apiKeyTimer, &ContinuousTimer::timeout, this, [this] { commitAPIKey(); });
}

// The returned function keeps a reference to the hub, so the hub must outlive it.
PresetConnection::LoadModels PresetConnection::loadModelsThrough(ProviderHub& hub) {
    return [&hub](const ProviderEndpoint& endpoint, const EndpointCredential& credential,
                  QObject* context, PresetEditorOperations::ModelListCompletion completion) {
        hub.client(endpoint).fetchModels(credential, context, std::move(completion));
    };
}

void PresetConnection::setAvailableModels(const QStringList& models) {
    if (models == m_availableModels)
        return;
    m_availableModels = models;
    Q_EMIT availableModelsChanged();
}

// Emits even when the state is the same as before, unlike the setters around it.
void PresetConnection::setState(const PresetConnectionState& state) {
    m_state = state;
    Q_EMIT stateChanged();
}

void PresetConnection::setAPIKey(const QString& key) {
    if (key == m_apiKey)
        return;
    m_apiKey = key;
    Q_EMIT apiKeyChanged();
}

void PresetConnection::setHasStoredCredential(bool stored) {
    if (stored == m_hasStoredCredential)
        return;
    m_hasStoredCredential = stored;
    Q_EMIT hasStoredCredentialChanged();
}

void PresetConnection::setModel(const QString& model) {
    m_draft.edit([&](Preset& draft) { draft.model = model; });
}

// False as well when the draft has no endpoint: an empty optional equals no endpoint.
bool PresetConnection::isForDraft(const ProviderEndpoint& endpoint) const {
    return m_draft.endpoint() == endpoint;
}

void PresetConnection::reset(bool clearModel) {
    // Makes a load under way stale, so that its late answer cannot undo the clearing below.
    ++m_generation;
    setAvailableModels({});
    setState(PresetConnectionState::disconnected());
    if (clearModel)
        setModel(QString());
}

void PresetConnection::forgetEndpoint(bool clearModel) {
    // The waiting commit was for the key of the endpoint being left; fired later, it would act on
    // the new one.
    cancelPendingAPIKeyCommit();
    reset(clearModel);
    setAPIKey(QString());
    // Cleared together with the field: an empty field beside a remembered key would look to the
    // next commit like a key the user has deleted.
    m_committedKey.clear();
    setHasStoredCredential(false);
}

void PresetConnection::refresh(bool force, Done done) {
    const std::optional<ProviderEndpoint> endpoint = m_draft.endpoint();
    if (!endpoint) {
        finish(done);
        return;
    }
    m_keys.read(endpoint->credentialAccount(), this,
                [this, force, endpoint = *endpoint, done](const APIKeyReadResult& result) {
                    // A key read for another provider must never land in this one's field.
                    if (!isForDraft(endpoint)) {
                        finish(done);
                        return;
                    }
                    if (std::holds_alternative<KeychainError>(result)) {
                        // A failed read proves nothing about the key, so the field and the
                        // committed key stay as they are.
                        setHasStoredCredential(false);
                    } else if (const auto& key = std::get<std::optional<QString>>(result)) {
                        setAPIKey(*key);
                        // With the field and the committed key equal, a later commit finds nothing
                        // to save.
                        m_committedKey = *key;
                        setHasStoredCredential(true);
                    } else {
                        // Text already in the field stays; with no committed key to match, the
                        // next commit takes it as new.
                        m_committedKey.clear();
                        setHasStoredCredential(false);
                    }
                    // Without force, a cached list counts as connected and the provider is not
                    // asked.
                    if (!force) {
                        if (const std::optional<QStringList> cached =
                                m_modelLists.models(endpoint)) {
                            setAvailableModels(*cached);
                            setState(PresetConnectionState::connected());
                            finish(done);
                            return;
                        }
                    }
                    if (canConnect()) {
                        connectProvider(done);
                        return;
                    }
                    setAvailableModels({});
                    setState(PresetConnectionState::disconnected());
                    finish(done);
                });
}

// A custom provider needs only a valid endpoint here, because its key may be optional;
// connectProvider() settles that. The other remote providers need a key, stored or typed.
bool PresetConnection::canConnect() const {
    if (m_draft.preset().providerID == PresetProviderChoice::onDeviceID)
        return false;
    if (m_draft.preset().providerID == PresetProviderChoice::customID)
        return m_draft.endpoint().has_value();
    return m_hasStoredCredential || !m_apiKey.trimmed().isEmpty();
}

void PresetConnection::connectProvider(Done done) {
    connectProvider(std::move(done), true);
}

// mayRetain tells whether a failure may still report the connection from before as intact; it is
// false after a new key has just been stored.
void PresetConnection::connectProvider(Done done, bool mayRetain) {
    const std::optional<ProviderEndpoint> endpoint = m_draft.endpoint();
    if (!endpoint) {
        setState(
            PresetConnectionState::failed(ProviderConnectionFailure::invalidEndpoint(), false));
        finish(done);
        return;
    }
    const QString typed = m_apiKey.trimmed();
    std::optional<EndpointCredential> credential;
    // A typed key wins over the stored one, so a replacement is what gets tried. Going without a
    // key is the last choice, and only where the endpoint allows it.
    if (!typed.isEmpty())
        credential = EndpointCredential::candidate(typed);
    else if (m_hasStoredCredential)
        credential = EndpointCredential::stored();
    else if (endpoint->authenticationPolicy == EndpointAuthenticationPolicy::Optional)
        credential = EndpointCredential::none();
    // Having no key to offer is not an error, so the state is disconnected rather than failed.
    if (!credential) {
        setState(PresetConnectionState::disconnected());
        finish(done);
        return;
    }
    loadModelList(*endpoint, *credential, std::move(done), mayRetain);
}

void PresetConnection::loadModelList(const ProviderEndpoint& endpoint,
                                     const EndpointCredential& credential, Done done) {
    loadModelList(endpoint, credential, std::move(done), true);
}

void PresetConnection::loadModelList(const ProviderEndpoint& endpoint,
                                     const EndpointCredential& credential, Done done,
                                     bool mayRetain) {
    // The key is copied now, so the one saved later is the one in the field when the load began,
    // not what was typed meanwhile.
    const QString typed = m_apiKey.trimmed();
    // Must be read before the state turns to connecting. A retained failure counts like a
    // connection, so after two refused keys in a row the old stored key is still reported as
    // working.
    const bool retained =
        mayRetain &&
        (m_state.is(PresetConnectionState::Kind::Connected) ||
         (m_state.is(PresetConnectionState::Kind::Failed) && m_state.retainedConnection())) &&
        m_hasStoredCredential;
    // Each load takes a new number: when load 5 starts before load 4 answers, load 4 no longer
    // matches and changes neither the state nor the models shown.
    const qint64 generation = ++m_generation;
    setState(PresetConnectionState::connecting());

    m_loadModels(
        endpoint, credential, this,
        [this, endpoint, typed, retained, generation,
         done](const PresetEditorOperations::ModelListResult& result) {
            if (const auto* failure = std::get_if<ProviderConnectionFailure>(&result)) {
                failLoad(generation, endpoint, *failure, retained);
                finish(done);
                return;
            }
            const QStringList models = std::get<QStringList>(result);
            // Cached before the check below: the list belongs to the endpoint that was asked, even
            // if the draft has moved on.
            m_modelLists.setModels(models, endpoint);
            // A superseded load stops here, before the save, so its typed key is not stored.
            if (!isCurrent(generation, endpoint)) {
                finish(done);
                return;
            }
            const QString account = endpoint.credentialAccount();
            if (!typed.isEmpty()) {
                // The provider accepted the typed key: now it may be kept.
                m_keys.save(typed, account, this,
                            [this, endpoint, typed, retained, generation, models,
                             done](const APIKeyWriteResult& written) {
                                if (std::holds_alternative<KeychainError>(written)) {
                                    failLoad(generation, endpoint,
                                             ProviderConnectionFailure::keychain(), retained);
                                } else {
                                    // The two checks differ on purpose. The key is now in the
                                    // store for this endpoint even if a newer load has begun, so
                                    // only the endpoint matters; the models belong to the latest
                                    // load alone.
                                    if (isForDraft(endpoint)) {
                                        setHasStoredCredential(true);
                                        m_committedKey = typed;
                                    }
                                    if (isCurrent(generation, endpoint))
                                        applyModels(models);
                                }
                                finish(done);
                            });
                return;
            }
            // With nothing typed there is nothing to save, but the store is read again so that the
            // stored flag matches what it holds now.
            m_keys.read(
                account, this,
                [this, endpoint, retained, generation, models, done](const APIKeyReadResult& read) {
                    if (std::holds_alternative<KeychainError>(read)) {
                        failLoad(generation, endpoint, ProviderConnectionFailure::keychain(),
                                 retained);
                    } else {
                        if (isForDraft(endpoint))
                            setHasStoredCredential(
                                std::get<std::optional<QString>>(read).has_value());
                        if (isCurrent(generation, endpoint))
                            applyModels(models);
                    }
                    finish(done);
                });
        });
}

void PresetConnection::failLoad(qint64 generation, const ProviderEndpoint& endpoint,
                                const ProviderConnectionFailure& failure, bool retained) {
    // A failure of a superseded load is news of nothing; the list from before stays.
    if (isCurrent(generation, endpoint))
        setState(PresetConnectionState::failed(failure, retained));
}

// The number catches a newer load or a reset, the endpoint a draft that was changed without
// either.
bool PresetConnection::isCurrent(qint64 generation, const ProviderEndpoint& endpoint) const {
    return generation == m_generation && isForDraft(endpoint);
}

void PresetConnection::applyModels(const QStringList& models) {
    const QStringList list = sortedUnique(filterChatModels(models));
    setAvailableModels(list);
    // A model on the list is kept. Otherwise a lone entry is taken; among several, the first
    // replaces a model that is not a chat model, while a chat model is cleared. An empty list
    // clears the model too.
    if (!list.contains(m_draft.preset().model)) {
        QString choice;
        if (list.size() == 1)
            choice = list.first();
        else if (!isChatModel(m_draft.preset().model) && !list.isEmpty())
            choice = list.first();
        // Otherwise the user chooses: a chat model that the list lacks is no better a guess.
        setModel(choice);
        m_draft.scheduleSave();
    }
    // Set last, so that listeners to the state find the list and the model already in place.
    setState(PresetConnectionState::connected());
}

void PresetConnection::apiKeyDidChange() {
    // The flag stays set when the timer fires, which lets landAPIKeyCommit() know of an edit whose
    // commit has already started.
    m_hasAPIKeyTask = true;
    m_apiKeyTimer->start(PresetDraft::debounce);
}

// Stops only a commit still waiting for its delay; one already running goes on to its end.
void PresetConnection::cancelPendingAPIKeyCommit() {
    m_apiKeyTimer->cancel();
    m_hasAPIKeyTask = false;
}

// Commits a waiting key edit at once and calls done when no commit is running. If the timer has
// fired and its commit still runs, no second one starts and done joins the queue.
void PresetConnection::landAPIKeyCommit(Done done) {
    const bool waiting = m_apiKeyTimer->isActive();
    const bool edited = m_hasAPIKeyTask;
    m_apiKeyTimer->cancel();
    m_hasAPIKeyTask = false;
    // A commit under way is the commit of the latest edit unless one is still waiting: a
    // second one would only race it for the same key.
    if (waiting || (edited && m_runningKeyCommits == 0))
        commitAPIKey();
    // Checked after the call above, since a commit with nothing to wait for is over by the time it
    // returns.
    if (m_runningKeyCommits == 0) {
        finish(done);
        return;
    }
    if (done)
        m_afterKeyCommits.append(std::move(done));
}

void PresetConnection::commitAPIKey(Done done) {
    ++m_runningKeyCommits;
    makeKeyStoreAgree([this, done = std::move(done)] {
        // Counted down before done runs, so done sees this commit as finished. If done starts
        // another, the count is 1 again and the waiting callbacks stay queued for that one.
        --m_runningKeyCommits;
        finish(done);
        if (m_runningKeyCommits == 0) {
            // Emptied before the loop, so a callback that queues another adds to a fresh list, not
            // to the one being walked.
            const QList<Done> waiting = std::exchange(m_afterKeyCommits, {});
            for (const Done& next : waiting)
                next();
        }
    });
}

// Compares the trimmed field with the committed key. An emptied field removes the stored key; a
// changed one is tried before it is stored if a key is already there, and stored before it is
// tried if none is.
void PresetConnection::makeKeyStoreAgree(Done done) {
    const QString trimmed = m_apiKey.trimmed();
    const std::optional<ProviderEndpoint> endpoint = m_draft.endpoint();
    if (!endpoint) {
        finish(done);
        return;
    }
    if (trimmed == m_committedKey) {
        // The key needs no work, but a missing list does: a custom endpoint without a key gets its
        // first load here, with both keys empty.
        if (m_availableModels.isEmpty() && canConnect()) {
            connectProvider(std::move(done));
            return;
        }
        finish(done);
        return;
    }
    if (trimmed.isEmpty()) {
        if (m_hasStoredCredential) {
            removeAPIKey(std::move(done));
            return;
        }
        finish(done);
        return;
    }
    if (m_hasStoredCredential) {
        // Replacing a working key: the new one is tried first and stored by the model-list load
        // only once the provider has accepted it, so a refused key never destroys the old one.
        setAPIKey(trimmed);
        connectProvider(std::move(done));
        return;
    }
    m_keys.save(trimmed, endpoint->credentialAccount(), this,
                [this, endpoint = *endpoint, trimmed, done](const APIKeyWriteResult& written) {
                    // The key is saved for the endpoint it was typed for; the fields now describe
                    // another one and are left alone.
                    if (!isForDraft(endpoint)) {
                        finish(done);
                        return;
                    }
                    if (std::holds_alternative<KeychainError>(written)) {
                        setState(PresetConnectionState::failed(
                            ProviderConnectionFailure::keychain(), false));
                        finish(done);
                        return;
                    }
                    setHasStoredCredential(true);
                    m_committedKey = trimmed;
                    setAPIKey(trimmed);
                    // What worked before worked without this key, which is now stored: a
                    // refusal must not claim that the saved key is unchanged.
                    connectProvider(done, false);
                });
}

void PresetConnection::removeAPIKey(Done done) {
    const std::optional<ProviderEndpoint> endpoint = m_draft.endpoint();
    if (!endpoint) {
        finish(done);
        return;
    }
    // Keeps a load under way from bringing back the models, or saving its key, after the removal.
    ++m_generation;
    m_keys.deleteKey(endpoint->credentialAccount(), this,
                     [this, endpoint = *endpoint, done](const APIKeyWriteResult& deleted) {
                         const bool failed = std::holds_alternative<KeychainError>(deleted);
                         // Done before the draft is checked, because the cached list belongs to
                         // the endpoint whose key is gone, shown or not.
                         if (!failed)
                             m_modelLists.removeModels(endpoint);
                         if (!isForDraft(endpoint)) {
                             finish(done);
                             return;
                         }
                         // The committed key is kept, so the still empty field differs from it and
                         // the next commit tries the removal again.
                         if (failed) {
                             setState(PresetConnectionState::failed(
                                 ProviderConnectionFailure::keychain(), false));
                             finish(done);
                             return;
                         }
                         setHasStoredCredential(false);
                         m_committedKey.clear();
                         setAPIKey(QString());
                         // Raised a second time for a load that began while the deletion was under
                         // way.
                         ++m_generation;
                         setAvailableModels({});
                         setState(PresetConnectionState::disconnected());
                         finish(done);
                     });
}

// Compares credential accounts rather than endpoints, since the key is stored by account. Presets
// without a valid endpoint share nothing and are passed over, as is the edited preset itself, by
// id.
QStringList PresetConnection::otherPresetsSharingKey() const {
    const std::optional<ProviderEndpoint> endpoint = m_draft.endpoint();
    if (!endpoint)
        return {};
    const QString account = endpoint->credentialAccount();
    QStringList names;
    for (const Preset& stored : m_draft.store().presets()) {
        if (stored.id == m_draft.preset().id)
            continue;
        const std::optional<ProviderEndpoint> other =
            ProviderEndpoint::resolve(stored.providerID, stored.customBaseURL);
        if (other && other->credentialAccount() == account)
            names.append(stored.name);
    }
    return names;
}

} // namespace quillet
