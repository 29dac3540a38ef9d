#pragma once

#include <QString>

namespace quillet {

// A one-line result or status to show: its kind and its text, already worded by whoever makes
// it. An absent status is an empty std::optional<SettingsStatus>.
struct SettingsStatus {
    enum class Kind { Neutral, Success, Warning, Error };

    Kind kind = Kind::Neutral;
    QString text;

    static SettingsStatus neutral(const QString& text) { return {Kind::Neutral, text}; }
    static SettingsStatus success(const QString& text) { return {Kind::Success, text}; }
    static SettingsStatus warning(const QString& text) { return {Kind::Warning, text}; }
    static SettingsStatus error(const QString& text) { return {Kind::Error, text}; }
};

} // namespace quillet
