#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace quillet {

// The nine fields of a preset, in order. A stored preset always has an id and a pack item
// may leave it out, so the id's type is the one thing left open.
template <typename ID> struct PresetFields {
    ID id;
    QString name;
    QString providerID;
    std::optional<QString> customBaseURL;
    QString model;
    QString instructions;
    std::optional<QString> reasoningEffort;
    std::optional<double> temperature;
    bool validatesEdits = false;

    // All nine fields, id included.
    bool operator==(const PresetFields& other) const = default;

    // The same fields under another id.
    template <typename OtherID> PresetFields<OtherID> withID(const OtherID& otherID) const {
        return {otherID,         name,        providerID,    customBaseURL, model, instructions,
                reasoningEffort, temperature, validatesEdits};
    }
};

// One text transform: what it is called, which provider and model run it, the instructions
// sent as the system message, and three options. Passed everywhere by value.
struct Preset : PresetFields<QUuid> {
    bool operator==(const Preset& other) const = default;

    // "Fix", "Make Concise" and "Improve Prompt", each with a fresh id.
    static QList<Preset> defaultPresets(bool onDeviceAvailable);

    // The provider label shown beside the preset ("On Device", a vendor name or "Custom").
    QString providerDisplayName() const;

    // The JSON object of this preset; absent optional fields are left out. A temperature
    // that is not finite stays in it, and JsonWriter refuses to write it.
    QJsonObject toJson() const;

    // Reads a preset object; nullopt when a required key is missing, a value has the wrong
    // type, a text is not Unicode, the id is not a UUID or the temperature is not finite.
    static std::optional<Preset> fromJson(const QJsonValue& value);
};

// The preset reader shared with pack items, whose "id" may be left out: `hasID` says
// whether it was there; without one, `preset.id` stays null.
struct PresetReading {
    Preset preset;
    bool hasID = false;
};
enum class PresetIDKey { Required, Optional };
std::optional<PresetReading> readPresetJson(const QJsonValue& value, PresetIDKey idKey);

// Strict UUID text: 8-4-4-4-12 hexadecimal digits in either letter case, nothing else.
std::optional<QUuid> uuidFromText(const QString& text);

// The canonical upper-case text of a UUID, without braces.
QString uuidText(const QUuid& id);

} // namespace quillet
