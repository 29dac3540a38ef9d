#pragma once

#include <QString>

namespace quillet {

// The text to give an action (a menu item) so that it shows `text` as it stands: Qt takes a
// single "&" for the mark of a keyboard mnemonic and a tab for the start of the shortcut
// column. For every action text made from a preset's name, a status line or a provider's
// words; our own texts keep their meaning.
QString literalActionText(const QString& text);

} // namespace quillet
