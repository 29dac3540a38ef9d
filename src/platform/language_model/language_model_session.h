#pragma once

#include "platform/language_model/language_model_generation.h"
#include "platform/language_model/language_model_request.h"

#include <QString>

#include <memory>

namespace quillet {

// A session on the system language model, bound to fixed instructions for its whole life.
class LanguageModelSession {
public:
    virtual ~LanguageModelSession() = default;

    virtual QString instructions() const = 0;
    // Loads what the first answer needs ahead of time; returns at once and never fails.
    virtual void prewarm() = 0;
    // Starts one generation. The session must outlive the generation it returns.
    virtual std::unique_ptr<LanguageModelGeneration>
    respond(const LanguageModelRequest& request) = 0;
};

} // namespace quillet
