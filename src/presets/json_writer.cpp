/*
 * Turns a QJsonValue into JSON text by walking it recursively and appending to a single buffer.
 * Object keys are sorted, so equal values give equal bytes. A number that JSON cannot express
 * stops the walk: false travels up through the enclosing arrays and objects, and JsonWriter::write
 * returns nothing instead of the partial text.
 */
#include "presets/json_writer.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace quillet {

namespace {

// Works on UTF-8 bytes. The escaped characters are all ASCII, and the bytes of a longer sequence
// are all 0x80 or above, so no character is split.
void writeString(const QString& text, QByteArray& out) {
    out += '"';
    const QByteArray utf8 = text.toUtf8();
    for (const char c : utf8) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '/':
            // JSON allows this escape without requiring it; readers get a plain slash back.
            out += "\\/";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20)
                out += "\\u00" +
                       QByteArray::number(static_cast<unsigned char>(c), 16).rightJustified(2, '0');
            else
                out += c;
        }
    }
    out += '"';
}

bool writeNumber(const QJsonValue& value, QByteArray& out) {
    // Qt keeps integral numbers as integers; write those without a fraction.
    const QVariant variant = value.toVariant();
    // Going through double would lose digits beyond 2^53: 9007199254740993 would come out ending
    // in 2.
    if (variant.typeId() == QMetaType::LongLong) {
        out += QByteArray::number(variant.toLongLong());
        return true;
    }
    const double number = value.toDouble();
    // JSON has no way to write infinity or NaN.
    if (!std::isfinite(number))
        return false;
    // The fewest digits that read back as the same double, so 0.1 stays 0.1.
    out += QByteArray::number(number, 'g', QLocale::FloatingPointShortest);
    return true;
}

class Writer {
public:
    explicit Writer(JsonWriter::Layout layout)
        : m_pretty(layout == JsonWriter::Layout::Pretty) {}

    // The caller has already placed the line break and indent for this value; depth only serves
    // the lines inside an array or object. On false, out holds unfinished text.
    bool write(const QJsonValue& value, int depth) {
        switch (value.type()) {
        case QJsonValue::Null:
        case QJsonValue::Undefined:
            out += "null";
            return true;
        case QJsonValue::Bool:
            out += value.toBool() ? "true" : "false";
            return true;
        case QJsonValue::Double:
            return writeNumber(value, out);
        case QJsonValue::String:
            writeString(value.toString(), out);
            return true;
        case QJsonValue::Array:
            return writeArray(value.toArray(), depth);
        case QJsonValue::Object:
            return writeObject(value.toObject(), depth);
        }
        return false;
    }

    QByteArray out;

private:
    bool writeArray(const QJsonArray& array, int depth) {
        if (array.isEmpty()) {
            out += "[]";
            return true;
        }
        out += '[';
        for (qsizetype i = 0; i < array.size(); ++i) {
            if (i > 0)
                out += ',';
            newline(depth + 1);
            if (!write(array.at(i), depth + 1))
                return false;
        }
        newline(depth);
        out += ']';
        return true;
    }

    bool writeObject(const QJsonObject& object, int depth) {
        if (object.isEmpty()) {
            out += "{}";
            return true;
        }
        QStringList keys = object.keys();
        // Case is ignored first and decides only between keys that are otherwise equal: "B", "a",
        // "A" become "A", "a", "B". Without the second comparison the order of "a" and "A" would
        // be left to std::sort.
        std::sort(keys.begin(), keys.end(), [](const QString& a, const QString& b) {
            const int folded = QString::compare(a, b, Qt::CaseInsensitive);
            return folded != 0 ? folded < 0 : a < b;
        });
        out += '{';
        for (qsizetype i = 0; i < keys.size(); ++i) {
            if (i > 0)
                out += ',';
            newline(depth + 1);
            writeString(keys.at(i), out);
            out += m_pretty ? " : " : ":";
            if (!write(object.value(keys.at(i)), depth + 1))
                return false;
        }
        newline(depth);
        out += '}';
        return true;
    }

    // Two spaces per level: depth 2 gives a line break and four spaces. Closing brackets use the
    // container's own depth, one less than its contents.
    void newline(int depth) {
        if (!m_pretty)
            return;
        out += '\n';
        out += QByteArray(2 * depth, ' ');
    }

    bool m_pretty;
};

} // namespace

std::optional<QByteArray> JsonWriter::write(const QJsonValue& value, Layout layout) {
    // A new Writer for each call, since its buffer is never cleared.
    Writer writer(layout);
    if (!writer.write(value, 0))
        return std::nullopt;
    return writer.out;
}

} // namespace quillet
