#pragma once

#include "providers/provider_endpoint.h"

#include <QHash>
#include <QStringList>

#include <optional>

namespace quillet {

// The last model list fetched for each endpoint, kept for the life of the process so that
// reopening a preset does not ask the server again. The whole endpoint value is the key, so a
// list never crosses to an endpoint that differs in any field. Main thread only.
class PresetModelListCache {
public:
    PresetModelListCache() = default;
    PresetModelListCache(const PresetModelListCache&) = delete;
    PresetModelListCache& operator=(const PresetModelListCache&) = delete;

    static PresetModelListCache& shared();

    std::optional<QStringList> models(const ProviderEndpoint& endpoint) const;
    void setModels(const QStringList& models, const ProviderEndpoint& endpoint);
    void removeModels(const ProviderEndpoint& endpoint);

private:
    QHash<ProviderEndpoint, QStringList> m_storage;
};

} // namespace quillet
