#pragma once

#include <QString>

namespace quillet {

// Puts `text` on the clipboard (the CLIPBOARD selection) marked as a secret, so clipboard
// managers neither record nor show it: UTF-8 text, an empty "org.nspasteboard.ConcealedType"
// and "x-kde-passwordManagerHint" = "secret". True when we own the clipboard afterwards.
bool copyConcealed(const QString& text);

} // namespace quillet
