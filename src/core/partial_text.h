#pragma once

#include <QString>

namespace quillet {

// Brings `known` up to `text`, the whole text so far of a stream. A partial text extends the
// one before, so only its new end is appended, in place; anything else (a new run, a cleaned
// final text) replaces `known` whole, as a copy of its own. `known` never shares its buffer
// with `text`, so whoever holds `text` does not make the next append copy everything.
// Returns true when it appended.
bool extendText(QString& known, const QString& text);

} // namespace quillet
