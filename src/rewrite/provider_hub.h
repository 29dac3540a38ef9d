#pragma once

#include "providers/api_key_providing.h"
#include "providers/provider_endpoint.h"
#include "rewrite/preset_transforming.h"

#include <QHash>
#include <QObject>

namespace quillet {

class FoundationModelsProvider;
class OpenAICompatibleProvider;
class SystemLanguageModel;

// Turns a preset into its event stream and answers whether it can run now. "onDevice" presets
// go to the one on-device provider; every other preset to the OpenAI-compatible client of the
// endpoint it resolves to, one client per distinct endpoint for the life of the hub.
class ProviderHub : public QObject, public PresetTransforming {
    Q_OBJECT
public:
    // The one hub of the process: the system's language model and the shared key store.
    static ProviderHub& shared();

    // model and keys must outlive the hub.
    ProviderHub(SystemLanguageModel& model, APIKeyProviding& keys, QObject* parent = nullptr);
    ~ProviderHub() override;

    FoundationModelsProvider& onDevice() { return *m_onDevice; }

    // The endpoint's client, made on first use with a time-out of 120 seconds and kept.
    OpenAICompatibleProvider& client(const ProviderEndpoint& endpoint);
    qsizetype clientCount() const { return m_clients.size(); }

    // Never contacts a server: a stored key counts as ready even if the server would refuse it.
    void availability(const Preset& preset, QObject* context,
                      AvailabilityCompletion completion) override;
    // Only an on-device preset prepares anything.
    void prewarm(const Preset& preset) override;
    std::unique_ptr<TransformEventStream> stream(const QString& text,
                                                 const Preset& preset) override;

private:
    FoundationModelsProvider* m_onDevice;
    APIKeyProviding& m_keys;
    QHash<ProviderEndpoint, OpenAICompatibleProvider*> m_clients;
};

} // namespace quillet
