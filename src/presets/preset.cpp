/*
 * Builds the starter presets, picks the provider label shown for a preset, and turns presets into
 * JSON objects and back. Reading runs through readPresetJson, which Preset::fromJson and
 * PresetPackItem::fromJson share; the two differ only in whether an id may be absent. It collects
 * the members with small helpers that answer bad input with an empty optional, judges them
 * together and then fills the preset, so a caller gets a complete preset or nothing. UUID text is
 * read in either letter case and written in upper case.
 */
#include "presets/preset.h"

#include "core/json_text.h"
#include "providers/provider_endpoint.h"

#include <QCoreApplication>

#include <cmath>

namespace quillet {

namespace {

// These ids end up in the providerID of stored presets, and kOnDevice is also what
// providerDisplayName compares with, so a changed value would no longer match presets saved
// earlier.
const QString kDefaultCloudProvider = QStringLiteral("groq");
const QString kDefaultCloudModel = QStringLiteral("openai/gpt-oss-120b");
const QString kOnDevice = QStringLiteral("onDevice");

QString tr(const char* text) {
    return QCoreApplication::translate("Preset", text);
}

// Reads a required string member; nullopt when missing, not a string or not Unicode text.
std::optional<QString> requiredString(const QJsonObject& object, const QString& key) {
    return jsonText(object.value(key));
}

// An optional member: missing or null is absent (the outer optional holds an inner
// nullopt); any other type fails the whole object (the outer optional is empty).
template <typename T, typename Convert>
std::optional<std::optional<T>> optionalMember(const QJsonObject& object, const QString& key,
                                               Convert convert) {
    const QJsonValue value = object.value(key);
    // std::optional<T>() fills the outer optional with an empty inner one, which means absent;
    // std::nullopt here would mean failure and reject every preset without the member.
    if (value.isUndefined() || value.isNull())
        return std::optional<T>();
    std::optional<T> converted = convert(value);
    if (!converted)
        return std::nullopt;
    return converted;
}

// JSON has no infinity, yet an overlong exponent can read as one; such a number is
// treated like a value of the wrong type so it can never reach a later save.
std::optional<double> asFiniteNumber(const QJsonValue& value) {
    if (!value.isDouble() || !std::isfinite(value.toDouble()))
        return std::nullopt;
    return value.toDouble();
}

} // namespace

// The shape is checked before parsing because QUuid::fromString also takes braces and answers bad
// text with a null id, which a caller could not tell from the valid all-zero UUID.
std::optional<QUuid> uuidFromText(const QString& text) {
    if (text.size() != 36)
        return std::nullopt;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // Groups of 8, 4, 4 and 4 digits put the hyphens at 8, 8+1+4 = 13, 18 and 23, and the last
        // 12 digits fill 24 to 35. A hyphen anywhere else fails the hex test.
        const bool hyphenPlace = i == 8 || i == 13 || i == 18 || i == 23;
        const bool hex =
            (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        if (hyphenPlace ? c != u'-' : !hex)
            return std::nullopt;
    }
    return QUuid::fromString(text);
}

QString uuidText(const QUuid& id) {
    return id.toString(QUuid::WithoutBraces).toUpper();
}

// The values are given by position, so they must follow the field order of PresetFields;
// neighbouring strings would swap without a compile error. Only "Fix" moves to the device when
// that is available, with an empty model; the other two stay with the cloud provider.
QList<Preset> Preset::defaultPresets(bool onDeviceAvailable) {
    Preset fix{
        QUuid::createUuid(),
        tr("Fix"),
        onDeviceAvailable ? kOnDevice : kDefaultCloudProvider,
        std::nullopt,
        onDeviceAvailable ? QString() : kDefaultCloudModel,
        QStringLiteral("You correct spelling, grammar, and punctuation only. Preserve meaning, "
                       "tone, language, formatting, and line breaks. Do not add facts, labels, "
                       "Markdown, or quotation marks around the result. Never write a preface "
                       "such as \"Here is\" or \"Corrected\". Return only the revised text."),
        std::nullopt,
        0.0,
        true,
    };
    Preset concise{
        QUuid::createUuid(),
        tr("Make Concise"),
        kDefaultCloudProvider,
        std::nullopt,
        kDefaultCloudModel,
        QStringLiteral("Rewrite the text to be as concise as possible while preserving every "
                       "fact, the original language, and the author's tone. Return only the "
                       "rewritten text."),
        std::nullopt,
        0.0,
        false,
    };
    // Neither reasoning effort nor temperature is set, so toJson leaves both keys out; the 0.0 of
    // the other two is a real value and is written.
    Preset prompt{
        QUuid::createUuid(),
        tr("Improve Prompt"),
        kDefaultCloudProvider,
        std::nullopt,
        kDefaultCloudModel,
        QStringLiteral("Rewrite the text as a clear, well-structured prompt for an AI model. "
                       "Keep the author's intent and constraints, state the task explicitly, "
                       "specify the expected output format, and remove filler. Return only the "
                       "improved prompt."),
        std::nullopt,
        std::nullopt,
        false,
    };
    // The first entry matters: PresetStore makes it active when it installs the defaults, and
    // bases a new preset on it when there is no other.
    return {fix, concise, prompt};
}

QString Preset::providerDisplayName() const {
    if (providerID == kOnDevice)
        return tr("On Device");
    if (const auto endpoint = ProviderEndpoint::resolve(providerID, customBaseURL))
        return endpoint->displayName;
    if (const auto endpoint = ProviderEndpoint::builtIn(providerID))
        return endpoint->displayName;
    return tr("Custom");
}

QJsonObject Preset::toJson() const {
    QJsonObject object;
    object.insert(QStringLiteral("id"), uuidText(id));
    object.insert(QStringLiteral("name"), name);
    object.insert(QStringLiteral("providerID"), providerID);
    if (customBaseURL)
        object.insert(QStringLiteral("customBaseURL"), *customBaseURL);
    object.insert(QStringLiteral("model"), model);
    object.insert(QStringLiteral("instructions"), instructions);
    if (reasoningEffort)
        object.insert(QStringLiteral("reasoningEffort"), *reasoningEffort);
    if (temperature)
        object.insert(QStringLiteral("temperature"), *temperature);
    object.insert(QStringLiteral("validatesEdits"), validatesEdits);
    return object;
}

std::optional<Preset> Preset::fromJson(const QJsonValue& value) {
    std::optional<PresetReading> reading = readPresetJson(value, PresetIDKey::Required);
    if (!reading)
        return std::nullopt;
    return reading->preset;
}

std::optional<PresetReading> readPresetJson(const QJsonValue& value, PresetIDKey idKey) {
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();

    PresetReading reading;
    Preset& preset = reading.preset;

    const QJsonValue idValue = object.value(QStringLiteral("id"));
    // With an optional id, a missing or null one is skipped and hasID stays false, but an id that
    // is present must still be valid.
    if (idKey == PresetIDKey::Required || !(idValue.isUndefined() || idValue.isNull())) {
        const std::optional<QString> idText = jsonText(idValue);
        const std::optional<QUuid> id = idText ? uuidFromText(*idText) : std::nullopt;
        if (!id)
            return std::nullopt;
        preset.id = *id;
        reading.hasID = true;
    }

    const auto name = requiredString(object, QStringLiteral("name"));
    const auto providerID = requiredString(object, QStringLiteral("providerID"));
    const auto customBaseURL =
        optionalMember<QString>(object, QStringLiteral("customBaseURL"), jsonText);
    const auto model = requiredString(object, QStringLiteral("model"));
    const auto instructions = requiredString(object, QStringLiteral("instructions"));
    const auto reasoningEffort =
        optionalMember<QString>(object, QStringLiteral("reasoningEffort"), jsonText);
    const auto temperature =
        optionalMember<double>(object, QStringLiteral("temperature"), asFiniteNumber);
    const QJsonValue validatesEdits = object.value(QStringLiteral("validatesEdits"));
    // For the three optional members this tests the outer optional, so an absent temperature
    // passes and a temperature of "0.2" in quotes fails. validatesEdits has no default here:
    // leaving it out fails too.
    if (!name || !providerID || !customBaseURL || !model || !instructions || !reasoningEffort ||
        !temperature || !validatesEdits.isBool())
        return std::nullopt;

    preset.name = *name;
    preset.providerID = *providerID;
    preset.customBaseURL = *customBaseURL;
    preset.model = *model;
    preset.instructions = *instructions;
    preset.reasoningEffort = *reasoningEffort;
    preset.temperature = *temperature;
    preset.validatesEdits = validatesEdits.toBool();
    return reading;
}

} // namespace quillet
