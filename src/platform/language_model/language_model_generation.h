#pragma once

#include "platform/language_model/language_model_failure.h"

#include <QObject>
#include <QString>

#include <variant>

namespace quillet {

// The value of the schema's text field, or why there is none.
using LanguageModelResult = std::variant<QString, LanguageModelFailure>;

// One generation in progress. finished() is emitted exactly once, from the event loop and
// never from inside the call that started the generation, unless cancel() came first: a
// cancelled generation stops working and emits nothing.
class LanguageModelGeneration : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual void cancel() = 0;

Q_SIGNALS:
    void finished(const quillet::LanguageModelResult& result);
};

} // namespace quillet
