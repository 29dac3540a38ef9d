/*
 * Drives the preset editor: it holds the draft, saves it after a pause, keeps the API key field
 * and the key store in agreement, loads the provider's models and runs a test rewrite. Three
 * timers delay the save, the reset after a base-URL edit and the key commit, and the flush methods
 * do that work early. Answers from the key store and the provider arrive through callbacks, so
 * each is checked against the draft's endpoint, and model loads also against
 * m_connectionGeneration, before it changes what is shown. Key commits are counted so that a flush
 * or a test can wait for them.
 */
#include "window/editor/preset_editor_model.h"

#include "platform/clock/continuous_timer.h"
#include "presets/preset_store.h"
#include "providers/api_key_store.h"
#include "providers/model_filters.h"
#include "providers/openai_compatible_provider.h"
#include "providers/preset_model_list_cache.h"
#include "rewrite/provider_hub.h"
#include "window/editor/preset_provider_choice.h"

#include <QCoreApplication>

#include <algorithm>
#include <utility>

namespace quillet {

// The text that runTest sends through the preset; it has one misspelled word, "sentense", so there
// is something to correct.
const QString PresetEditorModel::sampleText = QStringLiteral("This sentense has a typo.");

namespace {

// Ascending by Unicode code points, so that upper-case letters come before lower-case ones
// and characters outside the basic plane sort after it.
QStringList sortedUnique(QStringList models) {
    // Comparing the UTF-16 units instead would put surrogate pairs before the characters from
    // U+E000 to U+FFFF.
    std::sort(models.begin(), models.end(),
              [](const QString& a, const QString& b) { return a.toUcs4() < b.toUcs4(); });
    // std::unique drops only neighbouring duplicates, so it depends on the sort above: b, a, b
    // becomes a, b, b and then a, b.
    models.erase(std::unique(models.begin(), models.end()), models.end());
    return models;
}

// Completions are optional, and calling an empty std::function throws, so they are run through
// this check.
template <typename Call> void finish(const Call& done) {
    if (done)
        done();
}

} // namespace

PresetEditorModel::PresetEditorModel(const Preset& preset, PresetStore& store,
                                     std::function<void()> onChanged, Operations operations,
                                     QObject* parent)
    : QObject(parent)
    , m_draft(preset)
    , m_store(store)
    , m_onChanged(std::move(onChanged))
    , m_loadModels(operations.loadModels ? std::move(operations.loadModels)
                                         : loadModelsThrough(ProviderHub::shared()))
    , m_keys(operations.keys ? *operations.keys : APIKeyStore::shared())
    , m_runTestTransform(operations.runTestTransform ? std::move(operations.runTestTransform)
                                                     : testTransformThrough(ProviderHub::shared()))
    , m_modelLists(operations.modelLists ? *operations.modelLists : PresetModelListCache::shared())
    , m_saveTimer(new ContinuousTimer(this))
    , m_baseURLResetTimer(new ContinuousTimer(this))
    , m_apiKeyTimer(new ContinuousTimer(this)) {
    // The store's version at the start; storeDidChange measures later changes against it. It stays
    // empty if the store does not hold the preset yet.
    m_baseline = storedPreset();
    connect(m_saveTimer, &ContinuousTimer::timeout, this, [this] {
        saveDraft(m_saveSnapshot);
        if (m_onChanged)
            m_onChanged();
    });
    connect(m_baseURLResetTimer, &ContinuousTimer::timeout, this,
            &PresetEditorModel::runBaseURLReset);
    // The timer leaves m_hasAPIKeyTask set when it fires. landAPIKeyCommit uses that to tell an
    // edit nobody has collected yet from no edit at all.
    connect(m_apiKeyTimer, &ContinuousTimer::timeout, this, [this] { commitAPIKey(); });
    connect(&m_store, &PresetStore::presetsChanged, this, &PresetEditorModel::storeDidChange);
    // An edit typed just before quitting would otherwise wait for a timer that never fires.
    if (auto* application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, this,
                &PresetEditorModel::flushSynchronously);
}

// Writes the snapshot taken by scheduleSave and still runs onChanged, so whatever that callback
// refers to has to be alive when the editor is destroyed.
PresetEditorModel::~PresetEditorModel() {
    // A save that was scheduled is owed to the store whether or not the editor stays.
    if (m_saveTimer->isActive()) {
        m_saveTimer->cancel();
        saveDraft(m_saveSnapshot);
        if (m_onChanged)
            m_onChanged();
    }
}

PresetEditorModel::LoadModels PresetEditorModel::loadModelsThrough(ProviderHub& hub) {
    // The hub is captured by reference, so it must outlive the returned function.
    return [&hub](const ProviderEndpoint& endpoint, const EndpointCredential& credential,
                  QObject* context, ModelListCompletion completion) {
        hub.client(endpoint).fetchModels(credential, context, std::move(completion));
    };
}

PresetEditorModel::RunTestTransform
PresetEditorModel::testTransformThrough(PresetTransforming& transformer) {
    return [&transformer](const QString& text, const Preset& preset, QObject* context,
                          TestCompletion completion) {
        // A child of the context: destroying the context ends the rewrite with it.
        auto* coordinator = new RewriteCoordinator(transformer, context);
        // Translates the coordinator's three kinds of outcome into the two that finishTest knows:
        // a fix result passes through, a rewrite error is wrapped in a TransformFailure, and
        // anything else counts as a cancellation.
        coordinator->fix(
            text, preset, context,
            [coordinator,
             completion = std::move(completion)](const RewriteCoordinator::FixOutcome& outcome) {
                // Deletion waits for the event loop because this callback is invoked by the
                // coordinator itself, which may still have code to run after it.
                coordinator->deleteLater();
                if (const auto* result = std::get_if<RewriteCoordinator::FixResult>(&outcome))
                    completion(*result);
                else if (const auto* error = std::get_if<RewriteError>(&outcome))
                    completion(TransformFailure(*error));
                else
                    completion(TransformFailure::cancellation());
            });
    };
}

// --- observed fields ---------------------------------------------------------------------------

void PresetEditorModel::assignDraft(const Preset& draft) {
    // Writing back an equal draft emits nothing, so a view that echoes the value it was just shown
    // cannot start a loop.
    if (draft == m_draft)
        return;
    m_draft = draft;
    Q_EMIT draftChanged();
}

void PresetEditorModel::setName(const QString& name) {
    editDraft([&](Preset& draft) { draft.name = name; });
}

void PresetEditorModel::setInstructions(const QString& instructions) {
    editDraft([&](Preset& draft) { draft.instructions = instructions; });
}

void PresetEditorModel::setProviderID(const QString& providerID) {
    editDraft([&](Preset& draft) { draft.providerID = providerID; });
}

void PresetEditorModel::setModel(const QString& model) {
    editDraft([&](Preset& draft) { draft.model = model; });
}

QString PresetEditorModel::customBaseURLText() const {
    return m_draft.customBaseURL.value_or(QString());
}

void PresetEditorModel::setCustomBaseURLText(const QString& text) {
    // Clearing the text leaves an empty string in the draft, not an absent URL; customBaseURLText
    // returns empty text for both.
    editDraft([&](Preset& draft) { draft.customBaseURL = text; });
}

void PresetEditorModel::setAvailableModels(const QStringList& models) {
    if (models == m_availableModels)
        return;
    m_availableModels = models;
    Q_EMIT availableModelsChanged();
}

// Emits even when the new state looks like the old one: the state type has no equality, and a
// second failure with the same message is still a new event.
void PresetEditorModel::setConnectionState(const PresetConnectionState& state) {
    m_connectionState = state;
    Q_EMIT connectionStateChanged();
}

void PresetEditorModel::setAPIKey(const QString& key) {
    if (key == m_apiKey)
        return;
    m_apiKey = key;
    Q_EMIT apiKeyChanged();
}

void PresetEditorModel::setHasStoredCredential(bool stored) {
    if (stored == m_hasStoredCredential)
        return;
    m_hasStoredCredential = stored;
    Q_EMIT hasStoredCredentialChanged();
}

// Also emits without comparing, unlike setIsTesting, so a repeated result is announced again.
void PresetEditorModel::setTestStatus(const std::optional<SettingsStatus>& status) {
    m_testStatus = status;
    Q_EMIT testStatusChanged();
}

void PresetEditorModel::setIsTesting(bool testing) {
    if (testing == m_isTesting)
        return;
    m_isTesting = testing;
    Q_EMIT isTestingChanged();
}

bool PresetEditorModel::hasPendingSave() const {
    return m_saveTimer->isActive();
}

std::optional<ProviderEndpoint> PresetEditorModel::endpoint() const {
    return ProviderEndpoint::resolve(m_draft.providerID, m_draft.customBaseURL);
}

// The endpoint is resolved from the draft at the time of the call. If the draft has none, the
// comparison is false for whatever endpoint is passed.
bool PresetEditorModel::isForDraft(const ProviderEndpoint& endpoint) const {
    return this->endpoint() == endpoint;
}

// --- draft, saving and test run ------------------------------------------------------------------

std::optional<Preset> PresetEditorModel::storedPreset() const {
    const QList<Preset>& presets = m_store.presets();
    const auto found = std::find_if(presets.cbegin(), presets.cend(), [this](const Preset& stored) {
        return stored.id == m_draft.id;
    });
    if (found == presets.cend())
        return std::nullopt;
    return *found;
}

void PresetEditorModel::scheduleSave() {
    // Fixes what the timer will write. Steps that change the draft themselves, such as clearing
    // the model, therefore have to come before scheduleSave.
    m_saveSnapshot = m_draft;
    m_saveTimer->start(debounce);
}

void PresetEditorModel::saveDraft(const Preset& snapshot) {
    // Keeps storeDidChange from reacting to a presetsChanged that update emits while m_baseline is
    // still the old version.
    m_saving = true;
    m_store.update(snapshot);
    m_saving = false;
    // The store may have stored a tidied copy; that one is what later changes compare with.
    if (const std::optional<Preset> stored = storedPreset())
        m_baseline = stored;
}

// Compares the draft with the store and not with a snapshot, so an edit that was never scheduled
// is written too, and so is a draft whose preset the store lacks. It leaves the save timer alone;
// both callers cancel it first, or an older snapshot could be written afterwards.
void PresetEditorModel::saveDraftIfStoreDiffers() {
    const std::optional<Preset> stored = storedPreset();
    if (stored && *stored == m_draft)
        return;
    saveDraft(m_draft);
    if (m_onChanged)
        m_onChanged();
}

void PresetEditorModel::storeDidChange() {
    if (m_saving)
        return;
    const std::optional<Preset> stored = storedPreset();
    if (!stored) {
        // The baseline is cleared along with the announcement, so further store changes do not
        // report the same removal again. The waiting save is dropped because it would be written
        // for a preset that is gone.
        if (m_baseline) {
            m_baseline.reset();
            m_saveTimer->cancel();
            Q_EMIT presetRemoved();
        }
        return;
    }
    // Our own save, or a change to other presets.
    if (m_baseline && *stored == *m_baseline)
        return;
    // Recorded even if the draft already matches, otherwise a later change back to the previous
    // version would be taken for our own.
    m_baseline = stored;
    if (*stored == m_draft)
        return;

    // Changed elsewhere (an import, another editor): the stored preset wins, and nothing that
    // was pending for the old draft may be written over it.
    const std::optional<ProviderEndpoint> oldEndpoint = endpoint();
    m_saveTimer->cancel();
    m_baseURLResetTimer->cancel();
    m_hasPendingBaseURLReset = false;
    m_draft = *stored;
    Q_EMIT draftReloaded();
    Q_EMIT draftChanged();
    // A change that leaves the endpoint alone, such as a new name, keeps the key field, the model
    // list and the connection state. Only a different endpoint makes the key and the list
    // meaningless.
    if (endpoint() != oldEndpoint) {
        m_apiKeyTimer->cancel();
        m_hasAPIKeyTask = false;
        // The model is not cleared here, because the reloaded preset brought its own.
        resetConnection(false);
        setAPIKey(QString());
        m_committedKey.clear();
        setHasStoredCredential(false);
    }
}

// Forgets everything tied to the old provider before asking about the new one. Were the waiting
// key commit not cancelled, it would fire against the new endpoint with whatever the field holds
// by then.
void PresetEditorModel::providerDidChange() {
    m_baseURLResetTimer->cancel();
    m_hasPendingBaseURLReset = false;
    m_apiKeyTimer->cancel();
    m_hasAPIKeyTask = false;
    resetConnection(true);
    setAPIKey(QString());
    m_committedKey.clear();
    setHasStoredCredential(false);
    // Comes after resetConnection so that the snapshot already has the empty model. The refresh is
    // forced, which skips the cached list and asks the provider.
    scheduleSave();
    refreshConnection(true);
}

void PresetEditorModel::resetConnection(bool clearModel) {
    // Makes loads still under way fail isCurrent. A load started as generation 4 finds the counter
    // at 5 when it answers, so it neither installs its list nor reports a failure.
    ++m_connectionGeneration;
    setAvailableModels({});
    setConnectionState(PresetConnectionState::disconnected());
    if (clearModel)
        setModel(QString());
}

void PresetEditorModel::scheduleBaseURLReset() {
    // The flag, not the timer, is what flushSynchronously checks to see whether a reset is still
    // owed.
    m_hasPendingBaseURLReset = true;
    m_baseURLResetTimer->start(debounce);
}

void PresetEditorModel::runBaseURLReset() {
    m_hasPendingBaseURLReset = false;
    // The model belonged to the old URL, so it is cleared before the save is scheduled; the
    // snapshot must not pair the new URL with it.
    resetConnection(true);
    scheduleSave();
    refreshConnection(true);
}

// Settles what can be settled without waiting for a callback. The owed base-URL reset goes first
// because it clears the model, which the save below has to include. A key commit is not touched;
// flushPendingChanges takes care of that.
void PresetEditorModel::flushSynchronously() {
    if (m_hasPendingBaseURLReset) {
        m_baseURLResetTimer->cancel();
        m_hasPendingBaseURLReset = false;
        resetConnection(true);
    }
    m_saveTimer->cancel();
    saveDraftIfStoreDiffers();
}

void PresetEditorModel::flushPendingChanges(Done done) {
    flushSynchronously();
    // With no key work, done runs before this method returns; otherwise it runs from a later
    // callback or from landAPIKeyCommit. Callers must be ready for both.
    if (!m_hasAPIKeyTask && m_runningKeyCommits == 0) {
        finish(done);
        return;
    }
    landAPIKeyCommit([this, done = std::move(done)] {
        // The commit may have chosen a model from the list it loaded.
        m_saveTimer->cancel();
        saveDraftIfStoreDiffers();
        finish(done);
    });
}

void PresetEditorModel::landAPIKeyCommit(Done done) {
    // Both values are read before they are wiped, since they mean different things. A running
    // timer means the latest text has not been taken by a commit at all; the flag alone means that
    // the timer has fired since the last edit.
    const bool waiting = m_apiKeyTimer->isActive();
    const bool edited = m_hasAPIKeyTask;
    m_apiKeyTimer->cancel();
    m_hasAPIKeyTask = false;
    // A commit under way is the commit of the latest edit unless one is still waiting: a
    // second one would only race it for the same key.
    if (waiting || (edited && m_runningKeyCommits == 0))
        commitAPIKey();
    // Checked after commitAPIKey because a commit can finish on the spot, for example when the key
    // already agrees with the store. Otherwise done joins the queue that commitAPIKey empties when
    // its counter is back to 0.
    if (m_runningKeyCommits == 0) {
        finish(done);
        return;
    }
    if (done)
        m_afterKeyCommits.append(std::move(done));
}

bool PresetEditorModel::canTest() const {
    if (m_isTesting)
        return false;
    // On-device presets need neither model nor key. The others need a model, and apart from the
    // custom provider also a key, stored or typed.
    if (m_draft.providerID == PresetProviderChoice::onDeviceID)
        return true;
    if (m_draft.model.isEmpty())
        return false;
    return m_hasStoredCredential || !m_apiKey.trimmed().isEmpty() ||
           m_draft.providerID == PresetProviderChoice::customID;
}

void PresetEditorModel::runTest() {
    // Numbers the runs so that late callbacks can see they were replaced. If run 1 still waits for
    // a key commit when run 2 begins, its start finds m_testRun at 2 and leaves without touching
    // the status.
    const quint64 run = ++m_testRun;
    delete m_testContext; // ends the test this one replaces; its outcome never arrives
    setTestStatus(std::nullopt);
    setIsTesting(true);
    // The test uses the preset as it was when the user asked, even if the draft changes while a
    // key commit is awaited.
    const Preset snapshot = m_draft;
    auto start = [this, run, snapshot] {
        if (run != m_testRun)
            return; // replaced by a newer test, which owns isTesting now
        if (snapshot.providerID != PresetProviderChoice::onDeviceID && snapshot.model.isEmpty()) {
            setTestStatus(SettingsStatus::error(tr("Choose a model before testing.")));
            setIsTesting(false);
            return;
        }
        // Owns the request: deleting this object, as the next runTest does, ends the rewrite. As a
        // child of the model it also goes away with the editor.
        auto* context = new QObject(this);
        m_testContext = context;
        m_runTestTransform(sampleText, snapshot, context,
                           [this, run](const TestOutcome& outcome) { finishTest(run, outcome); });
    };
    // A key typed within the last 0.35 s, or one still being committed, is in the key store
    // before the test uses it.
    landAPIKeyCommit(start);
}

void PresetEditorModel::finishTest(quint64 run, const TestOutcome& outcome) {
    if (run != m_testRun)
        return;
    // Deleted later because the outcome arrives from a coordinator that is a child of this
    // context; deleting the context now would destroy the coordinator while it is still calling.
    if (m_testContext)
        m_testContext->deleteLater();
    if (std::holds_alternative<RewriteCoordinator::FixResult>(outcome)) {
        setTestStatus(SettingsStatus::success(tr("Works")));
    } else {
        const TransformFailure& failure = std::get<TransformFailure>(outcome);
        // A cancelled test clears the line and is not shown as a failure. The check for a rewrite
        // error comes before the branches that dereference rewriteError().
        if (failure.isCancellation())
            setTestStatus(std::nullopt);
        else if (!failure.isRewriteError())
            setTestStatus(SettingsStatus::error(tr("Couldn\u2019t reach the provider.")));
        else if (failure.rewriteError()->kind() == RewriteError::Kind::OutputRejected)
            // The provider answered; only the edit check refused what it said.
            setTestStatus(SettingsStatus::success(tr("Works")));
        else
            setTestStatus(SettingsStatus::error(testMessage(*failure.rewriteError())));
    }
    setIsTesting(false);
}

QString PresetEditorModel::testMessage(const RewriteError& error) {
    switch (error.kind()) {
    case RewriteError::Kind::OutputRejected:
        return tr("Works");
    case RewriteError::Kind::ModelUnavailable:
        // An unavailable model without a reason gives an empty message.
        return error.unavailableReason() ? error.unavailableReason()->message() : QString();
    case RewriteError::Kind::ModelFailed:
        return error.text();
    case RewriteError::Kind::EmptyInput:
        return tr("Nothing to test.");
    case RewriteError::Kind::InputTooLarge:
        return tr("Test input was too large.");
    case RewriteError::Kind::Cancelled:
        return tr("Test cancelled.");
    case RewriteError::Kind::Timeout:
        return tr("The provider timed out.");
    }
    // Reached only by a value outside the listed kinds. With no default label, compilers can warn
    // when a new kind is not handled above.
    return {};
}

// --- connection
// ------------------------------------------------------------------------------------

void PresetEditorModel::refreshConnection(bool force, Done done) {
    // Without an endpoint there is no account to read a key from, so only done runs and the state
    // stays as it was.
    const std::optional<ProviderEndpoint> endpoint = this->endpoint();
    if (!endpoint) {
        finish(done);
        return;
    }
    // The endpoint is captured by value, because the draft may have moved on by the time the key
    // store answers.
    m_keys.read(endpoint->credentialAccount(), this,
                [this, force, endpoint = *endpoint, done](const APIKeyReadResult& result) {
                    // A key read for another provider must never land in this one's field.
                    if (!isForDraft(endpoint)) {
                        finish(done);
                        return;
                    }
                    // Only a key that was found replaces the field. After a read error or when no
                    // key is stored, text the user has typed stays, and canConnect below may still
                    // accept it.
                    if (std::holds_alternative<KeychainError>(result)) {
                        setHasStoredCredential(false);
                    } else if (const auto& key = std::get<std::optional<QString>>(result)) {
                        setAPIKey(*key);
                        m_committedKey = *key;
                        setHasStoredCredential(true);
                    } else {
                        m_committedKey.clear();
                        setHasStoredCredential(false);
                    }
                    // A cached list is shown without any request and leaves the draft's model
                    // alone. A forced refresh passes over it, which is how a changed provider or
                    // URL gets a fresh list.
                    if (!force) {
                        if (const std::optional<QStringList> cached =
                                m_modelLists.models(endpoint)) {
                            setAvailableModels(*cached);
                            setConnectionState(PresetConnectionState::connected());
                            finish(done);
                            return;
                        }
                    }
                    if (canConnect()) {
                        connectProvider(done);
                        return;
                    }
                    setAvailableModels({});
                    setConnectionState(PresetConnectionState::disconnected());
                    finish(done);
                });
}

bool PresetEditorModel::canConnect() const {
    // The custom provider needs just a URL that resolves, as its key is optional; the remaining
    // ones need a key, stored or typed.
    if (m_draft.providerID == PresetProviderChoice::onDeviceID)
        return false;
    if (m_draft.providerID == PresetProviderChoice::customID)
        return endpoint().has_value();
    return m_hasStoredCredential || !m_apiKey.trimmed().isEmpty();
}

void PresetEditorModel::connectProvider(Done done) {
    // Callers from outside accept the usual rule for retaining a connection; only the commit of a
    // first key passes false.
    connectProvider(std::move(done), true);
}

void PresetEditorModel::connectProvider(Done done, bool mayRetain) {
    const std::optional<ProviderEndpoint> endpoint = this->endpoint();
    if (!endpoint) {
        setConnectionState(
            PresetConnectionState::failed(ProviderConnectionFailure::invalidEndpoint(), false));
        finish(done);
        return;
    }
    // Typed text wins over the stored key, so a replacement is tried before it is saved. With a
    // blank field the stored key is used, and with neither the endpoint must allow requests
    // without authentication.
    const QString typed = m_apiKey.trimmed();
    std::optional<EndpointCredential> credential;
    if (!typed.isEmpty())
        credential = EndpointCredential::candidate(typed);
    else if (m_hasStoredCredential)
        credential = EndpointCredential::stored();
    else if (endpoint->authenticationPolicy == EndpointAuthenticationPolicy::Optional)
        credential = EndpointCredential::none();
    // A required key that is missing counts as not connected and not as a failure, so no error
    // line appears.
    if (!credential) {
        setConnectionState(PresetConnectionState::disconnected());
        finish(done);
        return;
    }
    loadModelList(*endpoint, *credential, std::move(done), mayRetain);
}

void PresetEditorModel::loadModelList(const ProviderEndpoint& endpoint,
                                      const EndpointCredential& credential, Done done) {
    loadModelList(endpoint, credential, std::move(done), true);
}

void PresetEditorModel::loadModelList(const ProviderEndpoint& endpoint,
                                      const EndpointCredential& credential, Done done,
                                      bool mayRetain) {
    // Remembers the key text at the start of the load. If the user types on while the provider
    // answers, it is this text that gets saved and not the newer one.
    const QString typed = m_apiKey.trimmed();
    // Has to be worked out before the state turns to connecting. With a stored key, a connected
    // editor whose load fails becomes failed with retention, and a further failed retry keeps it;
    // a failure that had no working connection before it does not gain it.
    const bool retained = mayRetain &&
                          (m_connectionState.is(PresetConnectionState::Kind::Connected) ||
                           (m_connectionState.is(PresetConnectionState::Kind::Failed) &&
                            m_connectionState.retainedConnection())) &&
                          m_hasStoredCredential;
    // Takes the next number, so a new load also supersedes an earlier one for the same endpoint.
    const qint64 generation = ++m_connectionGeneration;
    setConnectionState(PresetConnectionState::connecting());

    m_loadModels(
        endpoint, credential, this,
        [this, endpoint, typed, retained, generation, done](const ModelListResult& result) {
            if (const auto* failure = std::get_if<ProviderConnectionFailure>(&result)) {
                failLoad(generation, endpoint, *failure, retained);
                finish(done);
                return;
            }
            const QStringList models = std::get<QStringList>(result);
            // Cached even if the load has been superseded: the list is filed under its own
            // endpoint and remains right for that one.
            m_modelLists.setModels(models, endpoint);
            // Stops an outdated load before the save below, so it cannot write a key that has been
            // replaced or removed in the meantime.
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
                                    // Two different checks on purpose. The key is now in the store
                                    // whichever load is newest, so that is recorded for the
                                    // draft's endpoint; the list is installed only if no newer
                                    // load has begun.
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
            // The load worked without typed text, so the store is asked again whether it holds a
            // key. If that read fails, the whole load is reported as a key-store failure and the
            // list is not installed.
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

void PresetEditorModel::failLoad(qint64 generation, const ProviderEndpoint& endpoint,
                                 const ProviderConnectionFailure& failure, bool retained) {
    // A failure of a superseded load is news of nothing; the list from before stays.
    if (isCurrent(generation, endpoint))
        setConnectionState(PresetConnectionState::failed(failure, retained));
}

bool PresetEditorModel::isCurrent(qint64 generation, const ProviderEndpoint& endpoint) const {
    // Neither test is enough alone. The counter catches a newer load for the same endpoint; the
    // endpoint catches a base URL that was edited while its delayed reset, which would raise the
    // counter, is still waiting.
    return generation == m_connectionGeneration && isForDraft(endpoint);
}

void PresetEditorModel::applyModels(const QStringList& models) {
    const QStringList list = sortedUnique(filterChatModels(models));
    setAvailableModels(list);
    // A model that is in the list is kept. With one entry, that entry is chosen. With several, the
    // first one replaces a name that isChatModel refuses, while a chat model missing from the list
    // is cleared. An empty list clears the model too.
    if (!list.contains(m_draft.model)) {
        QString choice;
        if (list.size() == 1)
            choice = list.first();
        else if (!isChatModel(m_draft.model) && !list.isEmpty())
            choice = list.first();
        // Otherwise the user chooses: a chat model that the list lacks is no better a guess.
        setModel(choice);
        // The model was changed by the program and not by the user, so the save has to be
        // requested here.
        scheduleSave();
    }
    // Set last, so whoever reacts to the connected state already finds the new list and model.
    setConnectionState(PresetConnectionState::connected());
}

void PresetEditorModel::apiKeyDidChange() {
    // Stays set after the timer has fired, until landAPIKeyCommit collects it or a cancel drops
    // it.
    m_hasAPIKeyTask = true;
    m_apiKeyTimer->start(debounce);
}

// Stops only a commit that is still waiting; one that has started runs to its end and stays in the
// count.
void PresetEditorModel::cancelPendingAPIKeyCommit() {
    m_apiKeyTimer->cancel();
    m_hasAPIKeyTask = false;
}

void PresetEditorModel::commitAPIKey(Done done) {
    // Counted before the work begins, because makeKeyStoreAgree may call back before it returns.
    ++m_runningKeyCommits;
    makeKeyStoreAgree([this, done = std::move(done)] {
        // Lowered before done runs, so done sees the true count. The count is tested again
        // afterwards because done may itself have started another commit, and then the queue has
        // to wait for that one.
        --m_runningKeyCommits;
        finish(done);
        if (m_runningKeyCommits == 0) {
            // The queue is emptied before its callbacks run, so one that adds a new entry does not
            // change the list being walked.
            const QList<Done> waiting = std::exchange(m_afterKeyCommits, {});
            for (const Done& next : waiting)
                next();
        }
    });
}

void PresetEditorModel::makeKeyStoreAgree(Done done) {
    const QString trimmed = m_apiKey.trimmed();
    const std::optional<ProviderEndpoint> endpoint = this->endpoint();
    if (!endpoint) {
        finish(done);
        return;
    }
    // Nothing to write. If no models are shown, though, committing again serves as another attempt
    // to connect, for instance after a failed load.
    if (trimmed == m_committedKey) {
        if (m_availableModels.isEmpty() && canConnect()) {
            connectProvider(std::move(done));
            return;
        }
        finish(done);
        return;
    }
    // An emptied field means removal, but only if a key is known to be stored; otherwise there is
    // nothing to delete.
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
    // With no key stored there is nothing to lose, so this one is saved before the provider has
    // seen it, the reverse of the order used for a replacement.
    m_keys.save(trimmed, endpoint->credentialAccount(), this,
                [this, endpoint = *endpoint, trimmed, done](const APIKeyWriteResult& written) {
                    // The key was saved under the account of the old endpoint. The fields now
                    // describe another one and must not take it over.
                    if (!isForDraft(endpoint)) {
                        finish(done);
                        return;
                    }
                    if (std::holds_alternative<KeychainError>(written)) {
                        setConnectionState(PresetConnectionState::failed(
                            ProviderConnectionFailure::keychain(), false));
                        finish(done);
                        return;
                    }
                    setHasStoredCredential(true);
                    // Set together with the trimmed field text, so the next commit finds the two
                    // equal and does not save again.
                    m_committedKey = trimmed;
                    setAPIKey(trimmed);
                    // What worked before worked without this key, which is now stored: a
                    // refusal must not claim that the saved key is unchanged.
                    connectProvider(done, false);
                });
}

void PresetEditorModel::removeAPIKey(Done done) {
    const std::optional<ProviderEndpoint> endpoint = this->endpoint();
    if (!endpoint) {
        finish(done);
        return;
    }
    // Outdates loads already under way before the deletion starts. Otherwise one that succeeds in
    // the meantime could save its typed key and bring back the one being removed.
    ++m_connectionGeneration;
    m_keys.deleteKey(endpoint->credentialAccount(), this,
                     [this, endpoint = *endpoint, done](const APIKeyWriteResult& deleted) {
                         const bool failed = std::holds_alternative<KeychainError>(deleted);
                         // Done before the draft check, since the list was fetched for this
                         // endpoint and goes with its key even if the editor has moved on.
                         if (!failed)
                             m_modelLists.removeModels(endpoint);
                         if (!isForDraft(endpoint)) {
                             finish(done);
                             return;
                         }
                         // The key is still taken to be stored, so the field, m_committedKey and
                         // the model list are left as they were.
                         if (failed) {
                             setConnectionState(PresetConnectionState::failed(
                                 ProviderConnectionFailure::keychain(), false));
                             finish(done);
                             return;
                         }
                         setHasStoredCredential(false);
                         m_committedKey.clear();
                         setAPIKey(QString());
                         // Raised a second time to outdate a load that began while the deletion
                         // was under way.
                         ++m_connectionGeneration;
                         setAvailableModels({});
                         setConnectionState(PresetConnectionState::disconnected());
                         finish(done);
                     });
}

QStringList PresetEditorModel::otherPresetsSharingKey() const {
    const std::optional<ProviderEndpoint> endpoint = this->endpoint();
    if (!endpoint)
        return {};
    // Presets share a key when their accounts match, so the comparison is by account and not by
    // provider or URL.
    const QString account = endpoint->credentialAccount();
    QStringList names;
    for (const Preset& stored : m_store.presets()) {
        // The edited preset is skipped by id, because its stored copy may still name a different
        // endpoint than the draft.
        if (stored.id == m_draft.id)
            continue;
        const std::optional<ProviderEndpoint> other =
            ProviderEndpoint::resolve(stored.providerID, stored.customBaseURL);
        // A stored preset without an endpoint, such as an on-device one, uses no key and is passed
        // over.
        if (other && other->credentialAccount() == account)
            names.append(stored.name);
    }
    return names;
}

} // namespace quillet
