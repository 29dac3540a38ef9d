#pragma once

#include "platform/language_model/language_model_availability.h"
#include "platform/language_model/language_model_session.h"

#include <QString>

#include <memory>

namespace quillet {

// The system's on-device language model.
class SystemLanguageModel {
public:
    virtual ~SystemLanguageModel() = default;

    // The model of this system, kept for the life of the process.
    static SystemLanguageModel& systemDefault();

    virtual LanguageModelAvailability availability() const = 0;
    // A session with no tools and the given instructions.
    virtual std::unique_ptr<LanguageModelSession> makeSession(const QString& instructions) = 0;
};

} // namespace quillet
