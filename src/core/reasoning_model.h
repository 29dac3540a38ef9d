#pragma once

#include <QString>

namespace quillet {

// Whether a model id names a reasoning model: a plain substring test on the lower-cased id,
// so any id that merely contains "o1" or "r1" counts too. Decides the longer time-out and
// whether the reasoning effort is sent.
bool isReasoningModel(const QString& model);

} // namespace quillet
