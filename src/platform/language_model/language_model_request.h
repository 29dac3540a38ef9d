#pragma once

#include <QString>

#include <optional>

namespace quillet {

// One structured generation: the prompt and a schema with a single text field, whose value
// is the answer.
struct LanguageModelRequest {
    struct TextField {
        QString name;
        QString description;
        friend bool operator==(const TextField&, const TextField&) = default;
    };
    struct Options {
        std::optional<double> temperature;
        std::optional<int> maximumResponseTokens;
        friend bool operator==(const Options&, const Options&) = default;
    };

    QString prompt;
    TextField field;
    bool includeSchemaInPrompt = true;
    Options options;

    friend bool operator==(const LanguageModelRequest&, const LanguageModelRequest&) = default;
};

} // namespace quillet
