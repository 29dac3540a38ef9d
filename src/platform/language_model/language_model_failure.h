#pragma once

#include <QString>

namespace quillet {

// How a generation ended without an answer.
struct LanguageModelFailure {
    enum class Kind {
        Cancelled,
        // Generation errors of the session, classified by the model.
        ExceededContextWindowSize,
        GuardrailViolation,
        UnsupportedLanguageOrLocale,
        OtherGenerationError,
        // Anything else that went wrong on the way.
        Other
    };

    Kind kind = Kind::Other;
    // For the log only.
    QString description;

    bool isGenerationError() const { return kind != Kind::Cancelled && kind != Kind::Other; }

    friend bool operator==(const LanguageModelFailure&, const LanguageModelFailure&) = default;
};

} // namespace quillet
