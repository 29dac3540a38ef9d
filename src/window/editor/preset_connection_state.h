#pragma once

#include "providers/provider_connection_failure.h"

#include <optional>

namespace quillet {

// Where the editor's connection to a preset's provider stands: a model list is being fetched,
// one is shown, none is, or the last key-store operation or list request failed. A failure
// that followed a working connection with a stored key keeps the list from before on screen
// (retainedConnection). Deliberately without equality: every assignment is news.
class PresetConnectionState {
public:
    enum class Kind { Failed, Disconnected, Connecting, Connected };

    static PresetConnectionState failed(const ProviderConnectionFailure& failure,
                                        bool retainedConnection) {
        return PresetConnectionState(Kind::Failed, failure, retainedConnection);
    }
    static PresetConnectionState disconnected() {
        return PresetConnectionState(Kind::Disconnected);
    }
    static PresetConnectionState connecting() { return PresetConnectionState(Kind::Connecting); }
    static PresetConnectionState connected() { return PresetConnectionState(Kind::Connected); }

    Kind kind() const { return m_kind; }
    bool is(Kind kind) const { return m_kind == kind; }
    // Present exactly for a failure.
    const std::optional<ProviderConnectionFailure>& failure() const { return m_failure; }
    bool retainedConnection() const { return m_retainedConnection; }

private:
    explicit PresetConnectionState(Kind kind,
                                   std::optional<ProviderConnectionFailure> failure = std::nullopt,
                                   bool retainedConnection = false)
        : m_kind(kind)
        , m_failure(std::move(failure))
        , m_retainedConnection(retainedConnection) {}

    Kind m_kind;
    std::optional<ProviderConnectionFailure> m_failure;
    bool m_retainedConnection;
};

} // namespace quillet
