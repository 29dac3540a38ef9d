#pragma once

#include "platform/user_defaults.h"
#include "presets/preset_store.h"
#include "providers/preset_model_list_cache.h"
#include "support/memory_api_keys.h"
#include "window/editor/preset_editor_model.h"

#include <QList>
#include <QPointer>
#include <QTest>

#include <memory>

namespace quillet::test {

// Keys in memory that also count the writes they were asked for.
class CountingKeys : public MemoryAPIKeys {
public:
    int saves = 0;
    int deletes = 0;

    void save(const QString& key, const QString& account, QObject* context,
              APIKeyWriteCompletion completion) override {
        ++saves;
        MemoryAPIKeys::save(key, account, context, std::move(completion));
    }
    void deleteKey(const QString& account, QObject* context,
                   APIKeyWriteCompletion completion) override {
        ++deletes;
        MemoryAPIKeys::deleteKey(account, context, std::move(completion));
    }
};

// A call whose completion a test runs by hand. As a real service does, a call whose context
// is gone is never answered.
template <typename Result> struct HeldCall {
    QPointer<QObject> context;
    std::function<void(const Result&)> completion;

    // False when the caller is gone, so nothing was delivered.
    bool answer(const Result& result) const {
        if (!context)
            return false;
        completion(result);
        return true;
    }
};

// Model-list requests that a test answers by hand.
class ScriptedModelLoads {
public:
    struct Call : HeldCall<PresetEditorModel::ModelListResult> {
        ProviderEndpoint endpoint;
        EndpointCredential credential = EndpointCredential::none();
    };
    QList<Call> calls;

    PresetEditorModel::LoadModels function() {
        return [this](const ProviderEndpoint& endpoint, const EndpointCredential& credential,
                      QObject* context, PresetEditorModel::ModelListCompletion completion) {
            Call call;
            call.context = context;
            call.completion = std::move(completion);
            call.endpoint = endpoint;
            call.credential = credential;
            calls.append(call);
        };
    }
    bool answer(int index, const PresetEditorModel::ModelListResult& result) {
        return calls.at(index).answer(result);
    }
};

// Test rewrites that a test answers by hand.
class ScriptedTestRuns {
public:
    struct Call : HeldCall<PresetEditorModel::TestOutcome> {
        QString text;
        Preset preset;
    };
    QList<Call> calls;

    PresetEditorModel::RunTestTransform function() {
        return [this](const QString& text, const Preset& preset, QObject* context,
                      PresetEditorModel::TestCompletion completion) {
            Call call;
            call.context = context;
            call.completion = std::move(completion);
            call.text = text;
            call.preset = preset;
            calls.append(call);
        };
    }
    bool answer(int index, const PresetEditorModel::TestOutcome& outcome) {
        return calls.at(index).answer(outcome);
    }
};

inline Preset makePreset(const QString& name, const QString& providerID, const QString& model,
                         const std::optional<QString>& customBaseURL = std::nullopt) {
    Preset preset;
    preset.id = QUuid::createUuid();
    preset.name = name;
    preset.providerID = providerID;
    preset.customBaseURL = customBaseURL;
    preset.model = model;
    preset.instructions = QStringLiteral("Fix the text.");
    return preset;
}

// The user defaults with no presets stored: every store starts from what a test puts in.
inline UserDefaults& emptyDefaults() {
    UserDefaults& defaults = UserDefaults::standard();
    defaults.remove(PresetStore::presetsKey);
    defaults.remove(PresetStore::activePresetKey);
    return defaults;
}

// A store holding the given presets, keys in memory, a cache of its own, hand-answered model
// lists and test runs, and a count of the change callback's calls.
struct EditorFixture {
    CountingKeys keys;
    PresetModelListCache modelLists;
    ScriptedModelLoads loads;
    ScriptedTestRuns testRuns;
    PresetStore store{emptyDefaults()};
    int changes = 0;

    explicit EditorFixture(const QList<Preset>& presets) {
        for (const Preset& preset : presets)
            store.add(preset);
    }

    PresetEditorOperations operations() {
        return {loads.function(), &keys, testRuns.function(), &modelLists};
    }
    std::unique_ptr<PresetEditorModel> open(const Preset& preset) {
        return std::make_unique<PresetEditorModel>(
            preset, store, [this] { ++changes; }, operations());
    }
    Preset stored(const QUuid& id) const {
        for (const Preset& preset : store.presets())
            if (preset.id == id)
                return preset;
        return {};
    }
};

// The state's case as a word, so that a failed comparison says what happened.
inline QString describe(const PresetConnectionState& state) {
    switch (state.kind()) {
    case PresetConnectionState::Kind::Failed:
        return QStringLiteral("failed:%1%2")
            .arg(state.failure()->message(), state.retainedConnection() ? ":retained" : "");
    case PresetConnectionState::Kind::Disconnected:
        return QStringLiteral("disconnected");
    case PresetConnectionState::Kind::Connecting:
        return QStringLiteral("connecting");
    case PresetConnectionState::Kind::Connected:
        return QStringLiteral("connected");
    }
    return {};
}

} // namespace quillet::test
