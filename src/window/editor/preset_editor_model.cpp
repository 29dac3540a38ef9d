#include "window/editor/preset_editor_model.h"

#include "platform/clock/continuous_timer.h"
#include "providers/api_key_store.h"
#include "providers/preset_model_list_cache.h"
#include "rewrite/provider_hub.h"
#include "window/editor/preset_connection.h"
#include "window/editor/preset_provider_choice.h"
#include "window/editor/preset_test_run.h"

#include <QCoreApplication>

#include <utility>

namespace quillet {

namespace {

// The program's own for each operation the caller left empty.
PresetEditorOperations withDefaults(PresetEditorOperations operations) {
    if (!operations.loadModels)
        operations.loadModels = PresetEditorModel::loadModelsThrough(ProviderHub::shared());
    if (!operations.keys)
        operations.keys = &APIKeyStore::shared();
    if (!operations.runTestTransform)
        operations.runTestTransform =
            PresetEditorModel::testTransformThrough(ProviderHub::shared());
    if (!operations.modelLists)
        operations.modelLists = &PresetModelListCache::shared();
    return operations;
}

} // namespace

PresetEditorModel::PresetEditorModel(const Preset& preset, PresetStore& store,
                                     std::function<void()> onChanged, Operations operations,
                                     QObject* parent)
    : QObject(parent)
    , m_draft(new PresetDraft(preset, store, std::move(onChanged), this)) {
    Operations own = withDefaults(std::move(operations));
    m_connection =
        new PresetConnection(*m_draft, std::move(own.loadModels), *own.keys, *own.modelLists, this);
    m_testRun = new PresetTestRun(*m_draft, std::move(own.runTestTransform), this);
    m_baseURLResetTimer = new ContinuousTimer(this);
    connect(m_draft, &PresetDraft::changed, this, &PresetEditorModel::draftChanged);
    connect(m_draft, &PresetDraft::reloaded, this, &PresetEditorModel::draftWasReloaded);
    connect(m_draft, &PresetDraft::removed, this, &PresetEditorModel::presetRemoved);
    connect(m_connection, &PresetConnection::availableModelsChanged, this,
            &PresetEditorModel::availableModelsChanged);
    connect(m_connection, &PresetConnection::stateChanged, this,
            &PresetEditorModel::connectionStateChanged);
    connect(m_connection, &PresetConnection::apiKeyChanged, this,
            &PresetEditorModel::apiKeyChanged);
    connect(m_connection, &PresetConnection::hasStoredCredentialChanged, this,
            &PresetEditorModel::hasStoredCredentialChanged);
    connect(m_testRun, &PresetTestRun::statusChanged, this, &PresetEditorModel::testStatusChanged);
    connect(m_testRun, &PresetTestRun::isTestingChanged, this,
            &PresetEditorModel::isTestingChanged);
    connect(m_baseURLResetTimer, &ContinuousTimer::timeout, this,
            &PresetEditorModel::runBaseURLReset);
    // An edit typed just before quitting would otherwise wait for a timer that never fires.
    if (auto* application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, this,
                &PresetEditorModel::flushSynchronously);
}

PresetEditorModel::~PresetEditorModel() {
    // A save that was scheduled is owed to the store whether or not the editor stays.
    m_draft->landPendingSave();
}

PresetEditorModel::LoadModels PresetEditorModel::loadModelsThrough(ProviderHub& hub) {
    return PresetConnection::loadModelsThrough(hub);
}

PresetEditorModel::RunTestTransform
PresetEditorModel::testTransformThrough(PresetTransforming& transformer) {
    return PresetTestRun::transformThrough(transformer);
}

// --- observed fields ---------------------------------------------------------------------------

const Preset& PresetEditorModel::draft() const {
    return m_draft->preset();
}

void PresetEditorModel::setName(const QString& name) {
    m_draft->edit([&](Preset& draft) { draft.name = name; });
}

void PresetEditorModel::setInstructions(const QString& instructions) {
    m_draft->edit([&](Preset& draft) { draft.instructions = instructions; });
}

void PresetEditorModel::setProviderID(const QString& providerID) {
    m_draft->edit([&](Preset& draft) { draft.providerID = providerID; });
}

void PresetEditorModel::setModel(const QString& model) {
    m_draft->edit([&](Preset& draft) { draft.model = model; });
}

QString PresetEditorModel::customBaseURLText() const {
    return draft().customBaseURL.value_or(QString());
}

void PresetEditorModel::setCustomBaseURLText(const QString& text) {
    m_draft->edit([&](Preset& draft) { draft.customBaseURL = text; });
}

const QStringList& PresetEditorModel::availableModels() const {
    return m_connection->availableModels();
}

const PresetConnectionState& PresetEditorModel::connectionState() const {
    return m_connection->state();
}

const QString& PresetEditorModel::apiKey() const {
    return m_connection->apiKey();
}

void PresetEditorModel::setAPIKey(const QString& key) {
    m_connection->setAPIKey(key);
}

bool PresetEditorModel::hasStoredCredential() const {
    return m_connection->hasStoredCredential();
}

const std::optional<SettingsStatus>& PresetEditorModel::testStatus() const {
    return m_testRun->status();
}

bool PresetEditorModel::isTesting() const {
    return m_testRun->isTesting();
}

// --- unobserved state --------------------------------------------------------------------------

const QString& PresetEditorModel::committedKey() const {
    return m_connection->committedKey();
}

qint64 PresetEditorModel::connectionGeneration() const {
    return m_connection->generation();
}

bool PresetEditorModel::hasPendingSave() const {
    return m_draft->hasPendingSave();
}

bool PresetEditorModel::hasPendingAPIKeyCommit() const {
    return m_connection->hasPendingAPIKeyCommit();
}

std::optional<ProviderEndpoint> PresetEditorModel::endpoint() const {
    return m_draft->endpoint();
}

// --- draft, saving and test run ------------------------------------------------------------------

void PresetEditorModel::scheduleSave() {
    m_draft->scheduleSave();
}

void PresetEditorModel::draftWasReloaded(const std::optional<ProviderEndpoint>& previousEndpoint) {
    // Nothing that was pending for the old draft may be written over the stored one.
    cancelBaseURLReset();
    Q_EMIT draftReloaded();
    Q_EMIT draftChanged();
    if (endpoint() != previousEndpoint)
        m_connection->forgetEndpoint(false);
}

void PresetEditorModel::providerDidChange() {
    cancelBaseURLReset();
    m_connection->forgetEndpoint(true);
    scheduleSave();
    refreshConnection(true);
}

void PresetEditorModel::resetConnection(bool clearModel) {
    m_connection->reset(clearModel);
}

void PresetEditorModel::scheduleBaseURLReset() {
    m_hasPendingBaseURLReset = true;
    m_baseURLResetTimer->start(debounce);
}

void PresetEditorModel::cancelBaseURLReset() {
    m_baseURLResetTimer->cancel();
    m_hasPendingBaseURLReset = false;
}

void PresetEditorModel::runBaseURLReset() {
    m_hasPendingBaseURLReset = false;
    resetConnection(true);
    scheduleSave();
    refreshConnection(true);
}

void PresetEditorModel::flushSynchronously() {
    if (m_hasPendingBaseURLReset) {
        cancelBaseURLReset();
        resetConnection(true);
    }
    m_draft->saveIfStoreDiffers();
}

void PresetEditorModel::flushPendingChanges(Done done) {
    flushSynchronously();
    if (!m_connection->hasKeyCommitWork()) {
        if (done)
            done();
        return;
    }
    m_connection->landAPIKeyCommit([this, done = std::move(done)] {
        // The commit may have chosen a model from the list it loaded.
        m_draft->saveIfStoreDiffers();
        if (done)
            done();
    });
}

bool PresetEditorModel::canTest() const {
    if (isTesting())
        return false;
    const Preset& preset = draft();
    if (preset.providerID == PresetProviderChoice::onDeviceID)
        return true;
    if (preset.model.isEmpty())
        return false;
    return hasStoredCredential() || !apiKey().trimmed().isEmpty() ||
           preset.providerID == PresetProviderChoice::customID;
}

void PresetEditorModel::runTest() {
    // A key typed within the last 0.35 s, or one still being committed, is in the key store
    // before the test uses it.
    m_testRun->run(
        [this](PresetTestRun::Start start) { m_connection->landAPIKeyCommit(std::move(start)); });
}

QString PresetEditorModel::testMessage(const RewriteError& error) {
    return PresetTestRun::testMessage(error);
}

// --- connection --------------------------------------------------------------------------------

void PresetEditorModel::refreshConnection(bool force, Done done) {
    m_connection->refresh(force, std::move(done));
}

void PresetEditorModel::apiKeyDidChange() {
    m_connection->apiKeyDidChange();
}

void PresetEditorModel::cancelPendingAPIKeyCommit() {
    m_connection->cancelPendingAPIKeyCommit();
}

void PresetEditorModel::commitAPIKey(Done done) {
    m_connection->commitAPIKey(std::move(done));
}

void PresetEditorModel::removeAPIKey(Done done) {
    m_connection->removeAPIKey(std::move(done));
}

void PresetEditorModel::connectProvider(Done done) {
    m_connection->connectProvider(std::move(done));
}

void PresetEditorModel::loadModelList(const ProviderEndpoint& endpoint,
                                      const EndpointCredential& credential, Done done) {
    m_connection->loadModelList(endpoint, credential, std::move(done));
}

bool PresetEditorModel::isCurrent(qint64 generation, const ProviderEndpoint& endpoint) const {
    return m_connection->isCurrent(generation, endpoint);
}

void PresetEditorModel::applyModels(const QStringList& models) {
    m_connection->applyModels(models);
}

QStringList PresetEditorModel::otherPresetsSharingKey() const {
    return m_connection->otherPresetsSharingKey();
}

bool PresetEditorModel::canConnect() const {
    return m_connection->canConnect();
}

} // namespace quillet
