#pragma once

#include "platform/language_model/system_language_model.h"

namespace quillet {

// Linux has no system language model: always unavailable, with an honest reason. Sessions
// can still be made; their generations fail.
class LinuxSystemLanguageModel : public SystemLanguageModel {
public:
    LanguageModelAvailability availability() const override;
    std::unique_ptr<LanguageModelSession> makeSession(const QString& instructions) override;
};

} // namespace quillet
