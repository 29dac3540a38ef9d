/*
 * Lets a JSON value through as text only when it is a string of well-formed UTF-16.
 */
#include "core/json_text.h"

namespace quillet {

bool isUnicodeText(QStringView text) {
    return text.isValidUtf16();
}

std::optional<QString> jsonText(const QJsonValue& value) {
    // Numbers, booleans and null are refused, not converted.
    if (!value.isString())
        return std::nullopt;
    QString text = value.toString();
    if (!isUnicodeText(text))
        return std::nullopt;
    return text;
}

} // namespace quillet
