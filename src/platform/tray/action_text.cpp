/*
 * Doubles each ampersand and turns tabs into spaces, so "R&D" becomes "R&&D".
 */
#include "platform/tray/action_text.h"

namespace quillet {

QString literalActionText(const QString& text) {
    QString literal = text;
    literal.replace(QLatin1Char('&'), QLatin1String("&&"));
    literal.replace(QLatin1Char('\t'), QLatin1Char(' '));
    return literal;
}

} // namespace quillet
