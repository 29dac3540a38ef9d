/*
 * Holds one process-wide hash from endpoint to model list, in which a stored empty list stays
 * distinct from an endpoint with no entry.
 */
#include "providers/preset_model_list_cache.h"

namespace quillet {

PresetModelListCache& PresetModelListCache::shared() {
    static PresetModelListCache cache;
    return cache;
}

std::optional<QStringList> PresetModelListCache::models(const ProviderEndpoint& endpoint) const {
    const auto found = m_storage.constFind(endpoint);
    if (found == m_storage.constEnd())
        return std::nullopt;
    return *found;
}

void PresetModelListCache::setModels(const QStringList& models, const ProviderEndpoint& endpoint) {
    // Replaces the list already held under an equal endpoint.
    m_storage.insert(endpoint, models);
}

void PresetModelListCache::removeModels(const ProviderEndpoint& endpoint) {
    m_storage.remove(endpoint);
}

} // namespace quillet
