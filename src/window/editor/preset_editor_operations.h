#pragma once

#include "core/rewrite_types.h"
#include "providers/api_key_providing.h"
#include "providers/provider_connection_failure.h"
#include "providers/provider_endpoint.h"
#include "rewrite/rewrite_coordinator.h"

#include <QObject>
#include <QStringList>

#include <functional>
#include <variant>

namespace quillet {

class PresetModelListCache;

// What the preset editor reaches outside itself. Left empty, each is the program's own: the
// shared hub's client for the endpoint, the shared key store, a fresh coordinator over the
// shared hub per test, and the process-wide model-list cache.
struct PresetEditorOperations {
    using ModelListResult = std::variant<QStringList, ProviderConnectionFailure>;
    using ModelListCompletion = std::function<void(const ModelListResult&)>;
    // Fetches an endpoint's model list with a credential. The completion runs once, later,
    // unless context is destroyed first, which ends the request.
    using LoadModels = std::function<void(const ProviderEndpoint&, const EndpointCredential&,
                                          QObject* context, ModelListCompletion)>;

    // A test rewrite ends with a result or a failure (a RewriteError, a cancellation, or any
    // other error).
    using TestOutcome = std::variant<RewriteCoordinator::FixResult, TransformFailure>;
    using TestCompletion = std::function<void(const TestOutcome&)>;
    // Rewrites text with preset once. The completion runs once, later, unless context is
    // destroyed first, which ends the rewrite.
    using RunTestTransform = std::function<void(const QString& text, const Preset& preset,
                                                QObject* context, TestCompletion)>;

    LoadModels loadModels;
    APIKeyProviding* keys = nullptr; // must outlive the editor
    RunTestTransform runTestTransform;
    PresetModelListCache* modelLists = nullptr; // must outlive the editor
};

} // namespace quillet
