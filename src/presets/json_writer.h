#pragma once

#include <QByteArray>
#include <QJsonValue>

#include <optional>

namespace quillet {

// Writes JSON the way our stored lists and packs are written: object keys sorted
// (case-insensitively, ties broken by plain comparison), "/" escaped as "\/", other text
// as UTF-8. QJsonDocument neither escapes slashes nor lets us pick the order.
class JsonWriter {
public:
    enum class Layout {
        Compact, // no whitespace at all
        Pretty,  // one member per line, two spaces per level
    };

    // nullopt when the value holds a number that JSON cannot carry (infinite or NaN).
    static std::optional<QByteArray> write(const QJsonValue& value, Layout layout);
};

} // namespace quillet
