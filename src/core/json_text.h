#pragma once

#include <QJsonValue>
#include <QString>
#include <QStringView>

#include <optional>

namespace quillet {

// Qt's JSON parser lets an escaped lone surrogate ("\ud800") through into a string. Such a
// string is no Unicode text and would be written back with "?" in its place, so a document
// holding one does not decode.
bool isUnicodeText(QStringView text);

// The text of a JSON string that is Unicode text; nullopt for any other value.
std::optional<QString> jsonText(const QJsonValue& value);

} // namespace quillet
