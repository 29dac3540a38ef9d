#pragma once

#include "presets/preset.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>
#include <variant>

namespace quillet {

class TransferDialogs;
struct PackImport;
struct PackExport;

// One preset inside a pack: the fields of Preset, with the id optional.
struct PresetPackItem : PresetFields<std::optional<QUuid>> {
    bool operator==(const PresetPackItem& other) const = default;

    // Every field unchanged, the preset's id included.
    static PresetPackItem fromPreset(const Preset& preset);
    // The item's fields under the given id, untouched (the caller trims the name).
    Preset toPreset(const QUuid& presetID) const;

    QJsonObject toJson() const;
    static std::optional<PresetPackItem> fromJson(const QJsonValue& value);
};

// Why a pack was refused.
class PresetPackError {
public:
    enum class Kind { UnsupportedFormatVersion, WrongKind, InvalidPreset, InvalidJSON, EmptyPack };

    static PresetPackError unsupportedFormatVersion(int version) {
        return {Kind::UnsupportedFormatVersion, version, {}};
    }
    static PresetPackError wrongKind(const QString& kind) { return {Kind::WrongKind, 0, kind}; }
    // reason: "empty name" or "empty providerID"; never shown to the user.
    static PresetPackError invalidPreset(const QString& reason) {
        return {Kind::InvalidPreset, 0, reason};
    }
    static PresetPackError invalidJSON() { return {Kind::InvalidJSON, 0, {}}; }
    static PresetPackError emptyPack() { return {Kind::EmptyPack, 0, {}}; }

    Kind kind() const { return m_kind; }
    // The version found, for UnsupportedFormatVersion.
    int version() const { return m_version; }
    // The kind found (WrongKind) or the reason (InvalidPreset).
    const QString& text() const { return m_text; }

    friend bool operator==(const PresetPackError&, const PresetPackError&) = default;

private:
    PresetPackError(Kind kind, int version, const QString& text)
        : m_kind(kind)
        , m_version(version)
        , m_text(text) {}

    Kind m_kind;
    int m_version;
    QString m_text;
};

// A pack file that could not be read or written, with the system's description.
struct PackFileError {
    QString description;
    bool operator==(const PackFileError& other) const = default;
};

// Anything that can stop a pack import or export.
using PackFailure = std::variant<PresetPackError, PackFileError>;

// A preset-pack file: format version, kind, optional name and description, and its items.
struct PresetPackDocument {
    int formatVersion = 1;
    QString kind = packKind();
    std::optional<QString> name;
    std::optional<QString> description;
    QList<PresetPackItem> presets;

    bool operator==(const PresetPackDocument& other) const = default;

    static QString packKind() { return QStringLiteral("quillet.preset-pack"); }
    // Pack files end in this; resource packs are found by it.
    static QString fileSuffix() { return QStringLiteral(".quillet.json"); }
    // Larger files are refused unread: no real pack comes near it.
    static constexpr qint64 maximumFileSize = 4 * 1024 * 1024;

    // Version 1 of our kind, one item per preset in order, every field unchanged.
    static PresetPackDocument fromPresets(const QList<Preset>& presets,
                                          const std::optional<QString>& name = std::nullopt,
                                          const std::optional<QString>& description = std::nullopt);

    // The first failing check, in order: kind, version, empty, each item's name and
    // provider id (trimmed); nullopt when the document passes.
    std::optional<PresetPackError> validate() const;

    struct Conversion {
        QList<Preset> additions;
        QList<Preset> replacements;
    };
    // Items to presets with trimmed names. As copies, every item is an addition with a
    // fresh id; otherwise a stored id makes a replacement, a new one is kept once, and a
    // missing one is generated. Does not validate.
    Conversion makePresets(bool asCopies, const QSet<QUuid>& existingIDs) const;

    // Pretty-printed, keys sorted, slashes escaped; nullopt when a temperature is not finite.
    std::optional<QByteArray> encode() const;
    // Strict: a missing required key, a wrong type, a text that is not Unicode or a non-UUID
    // id fails the whole document.
    static std::optional<PresetPackDocument> decode(const QByteArray& bytes);

    // Resource-pack order: localized, case-insensitive by name; no name sorts first.
    static bool nameOrder(const PresetPackDocument& a, const PresetPackDocument& b);

    // The pack files of a resource folder: the "Packs" folder's JSON files, or the root's
    // when "Packs" holds none, kept when they end in ".quillet.json", sorted by file name.
    static QStringList resourcePackURLs(const QString& directory);
    // The valid packs among them, in name order; a bad file is skipped, never an error.
    static QList<PresetPackDocument> loadResourcePacks(const QString& directory);
    // The folder of the packs that ship inside the program.
    static QString bundledResourceDirectory();

    // Reads, decodes and validates one pack file, bounded by maximumFileSize.
    static PackImport readFile(const QString& path);

    // Runs the open panel, then reads the chosen file. `done` is dropped when `context`
    // is destroyed first.
    static void importFromFile(TransferDialogs& dialogs, QObject* context,
                               std::function<void(const PackImport&)> done);
    // Encodes first (an encoding failure comes before any panel), then runs the save panel
    // and writes the file atomically.
    static void exportToFile(const PresetPackDocument& document, const QString& suggestedName,
                             TransferDialogs& dialogs, QObject* context,
                             std::function<void(const PackExport&)> done);
    // The save panel's initial name for a suggested pack name.
    static QString exportFileName(const QString& suggestedName);
};

// Reading a pack file: a document, a failure, or neither when the user cancelled.
struct PackImport {
    std::optional<PresetPackDocument> document;
    std::optional<PackFailure> failure;
};

// Writing a pack file: whether a file was written, or why not.
struct PackExport {
    bool written = false;
    std::optional<PackFailure> failure;
};

} // namespace quillet
