#pragma once

#include <QString>

#include <optional>

namespace quillet {

// Why the system language model cannot be used now.
struct LanguageModelUnavailableReason {
    enum class Kind { DeviceNotEligible, IntelligenceNotEnabled, ModelNotReady, Other };

    Kind kind = Kind::Other;
    // The reason's own textual description, not localized.
    QString description;

    friend bool operator==(const LanguageModelUnavailableReason&,
                           const LanguageModelUnavailableReason&) = default;
};

// Whether the system language model can be used now, and why not.
class LanguageModelAvailability {
public:
    static LanguageModelAvailability available() { return LanguageModelAvailability({}); }
    static LanguageModelAvailability unavailable(const LanguageModelUnavailableReason& reason) {
        return LanguageModelAvailability(reason);
    }

    bool isAvailable() const { return !m_reason.has_value(); }
    // Present exactly when unavailable.
    const std::optional<LanguageModelUnavailableReason>& reason() const { return m_reason; }

    friend bool operator==(const LanguageModelAvailability&,
                           const LanguageModelAvailability&) = default;

private:
    explicit LanguageModelAvailability(std::optional<LanguageModelUnavailableReason> reason)
        : m_reason(std::move(reason)) {}

    std::optional<LanguageModelUnavailableReason> m_reason;
};

} // namespace quillet
