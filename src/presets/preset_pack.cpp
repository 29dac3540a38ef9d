/*
 * Reads, checks and writes preset packs, which are JSON files of presets. An import goes through
 * readFile, which opens the file, limits its size, decodes it and then validates it; decode judges
 * types and shape while validate judges values, so a decoded document is not yet an accepted one.
 * makePresets then sorts the items into additions and replacements against the ids the caller
 * already has. An export runs the other way, from presets to document to bytes, and saves those
 * bytes once a path is chosen.
 */
#include "presets/preset_pack.h"

#include "core/json_text.h"
#include "platform/dialogs/transfer_dialogs.h"
#include "presets/json_writer.h"

#include <QCollator>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The packs that ship with the program live in a resource of the engine library.
static void initBundledPacks() {
    // Q_INIT_RESOURCE declares a function at global scope and so cannot be used inside a
    // namespace, which is why this helper stands outside quillet.
    Q_INIT_RESOURCE(quillet_packs);
}

namespace quillet {

namespace {

QString tr(const char* text) {
    return QCoreApplication::translate("PresetPackDocument", text);
}

// An optional string member: missing or null is absent; another type or a string that is
// not Unicode text fails.
bool readOptionalString(const QJsonObject& object, const QString& key,
                        std::optional<QString>& into) {
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return true;
    into = jsonText(value);
    return into.has_value();
}

// A whole number that fits an int, as an integer decoder would accept it.
std::optional<int> readInteger(const QJsonValue& value) {
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // The range is checked before the cast because converting a double that does not fit an int is
    // undefined. 1.0 reads as 1; 1.5 and 3e9 are refused.
    if (!std::isfinite(number) || std::trunc(number) != number ||
        number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(number);
}

// Opens a file of the file system into `file` for reading. A blocking open of a named pipe
// waits for a writer and freezes the program, and a check of the name first can be outrun
// by a pipe swapped in before the open; so the open never waits, and what it opened is
// judged by its descriptor.
std::optional<PackFileError> openRegularFile(const QString& path, QFile& file) {
    // O_CLOEXEC keeps the descriptor out of programs started later, and O_NOCTTY stops a terminal
    // device from becoming the controlling terminal before it is refused below.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return PackFileError{qt_error_string(errno)};
    struct stat status;
    // Folders, pipes and devices stop here. QFile does not own the descriptor yet, so it has to be
    // closed by hand.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return PackFileError{QStringLiteral("not a regular file")};
    }
    // A regular file: reads go on the ordinary way.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // The file closes the descriptor from here on.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        return PackFileError{file.errorString()};
    return std::nullopt;
}

} // namespace

PresetPackItem PresetPackItem::fromPreset(const Preset& preset) {
    // Filled by position in the order of PresetFields; name and providerID, like model and
    // instructions, are neighbouring strings, so a swap would still compile.
    return {preset.id,
            preset.name,
            preset.providerID,
            preset.customBaseURL,
            preset.model,
            preset.instructions,
            preset.reasoningEffort,
            preset.temperature,
            preset.validatesEdits};
}

Preset PresetPackItem::toPreset(const QUuid& presetID) const {
    return {presetID,        name,        providerID,    customBaseURL, model, instructions,
            reasoningEffort, temperature, validatesEdits};
}

QJsonObject PresetPackItem::toJson() const {
    // A null id takes the place of a missing one so that Preset::toJson can do the work; its key
    // is then removed, since a written null UUID would read back as a real id.
    QJsonObject object = toPreset(id.value_or(QUuid())).toJson();
    if (!id)
        object.remove(QStringLiteral("id"));
    return object;
}

std::optional<PresetPackItem> PresetPackItem::fromJson(const QJsonValue& value) {
    const std::optional<PresetReading> reading = readPresetJson(value, PresetIDKey::Optional);
    if (!reading)
        return std::nullopt;
    PresetPackItem item = fromPreset(reading->preset);
    // fromPreset copies the null id the reader leaves when none was given. Without the reset,
    // makePresets would take it for a stored id, and several such items for duplicates of each
    // other.
    if (!reading->hasID)
        item.id.reset();
    return item;
}

PresetPackDocument PresetPackDocument::fromPresets(const QList<Preset>& presets,
                                                   const std::optional<QString>& name,
                                                   const std::optional<QString>& description) {
    PresetPackDocument document;
    document.name = name;
    document.description = description;
    for (const Preset& preset : presets)
        document.presets.append(PresetPackItem::fromPreset(preset));
    return document;
}

std::optional<PresetPackError> PresetPackDocument::validate() const {
    // Kind comes before version, so a file of another kind is reported as such whatever its
    // version number.
    if (kind != packKind())
        return PresetPackError::wrongKind(kind);
    if (formatVersion != 1)
        return PresetPackError::unsupportedFormatVersion(formatVersion);
    if (presets.isEmpty())
        return PresetPackError::emptyPack();
    for (const PresetPackItem& item : presets) {
        // A name of spaces counts as empty. Model and instructions are not checked: the on-device
        // "Fix" preset itself has an empty model.
        if (item.name.trimmed().isEmpty())
            return PresetPackError::invalidPreset(QStringLiteral("empty name"));
        if (item.providerID.trimmed().isEmpty())
            return PresetPackError::invalidPreset(QStringLiteral("empty providerID"));
    }
    return std::nullopt;
}

// With existing ids {A} and items A, B, B and one without an id, a plain import gives A as a
// replacement, the first B as an addition, the second B as a replacement and the last as an
// addition under a new id. As copies, all four are additions.
PresetPackDocument::Conversion
PresetPackDocument::makePresets(bool asCopies, const QSet<QUuid>& existingIDs) const {
    Conversion conversion;
    QSet<QUuid> taken = existingIDs;
    for (const PresetPackItem& item : presets) {
        Preset preset = item.toPreset(QUuid::createUuid());
        preset.name = item.name.trimmed();
        if (asCopies || !item.id) {
            if (!asCopies)
                taken.insert(preset.id);
            conversion.additions.append(preset);
            continue;
        }
        preset.id = *item.id;
        // An id is taken if the caller had it or an earlier item used it. PresetStore::importPack
        // applies replacements before additions, so a repeated new id finds nothing to replace and
        // the first item stands.
        if (taken.contains(preset.id)) {
            conversion.replacements.append(preset);
        } else {
            taken.insert(preset.id);
            conversion.additions.append(preset);
        }
    }
    return conversion;
}

std::optional<QByteArray> PresetPackDocument::encode() const {
    QJsonObject object;
    object.insert(QStringLiteral("formatVersion"), formatVersion);
    object.insert(QStringLiteral("kind"), kind);
    if (name)
        object.insert(QStringLiteral("name"), *name);
    if (description)
        object.insert(QStringLiteral("description"), *description);
    QJsonArray items;
    for (const PresetPackItem& item : presets)
        items.append(item.toJson());
    object.insert(QStringLiteral("presets"), items);
    return JsonWriter::write(object, JsonWriter::Layout::Pretty);
}

std::optional<PresetPackDocument> PresetPackDocument::decode(const QByteArray& bytes) {
    const QJsonDocument json = QJsonDocument::fromJson(bytes);
    // A parse error leaves a null document, so this refuses malformed text as well as an array at
    // the top.
    if (!json.isObject())
        return std::nullopt;
    const QJsonObject object = json.object();

    PresetPackDocument document;
    // Other version numbers and kinds are let through here, so that validate can name what it
    // found instead of the pack being reported as invalid JSON.
    const std::optional<int> version = readInteger(object.value(QStringLiteral("formatVersion")));
    const std::optional<QString> kind = jsonText(object.value(QStringLiteral("kind")));
    const QJsonValue items = object.value(QStringLiteral("presets"));
    if (!version || !kind || !items.isArray() ||
        !readOptionalString(object, QStringLiteral("name"), document.name) ||
        !readOptionalString(object, QStringLiteral("description"), document.description))
        return std::nullopt;
    document.formatVersion = *version;
    document.kind = *kind;
    for (const QJsonValue& value : items.toArray()) {
        std::optional<PresetPackItem> item = PresetPackItem::fromJson(value);
        if (!item)
            return std::nullopt;
        document.presets.append(*item);
    }
    return document;
}

bool PresetPackDocument::nameOrder(const PresetPackDocument& a, const PresetPackDocument& b) {
    static const QCollator collator = [] {
        QCollator c;
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return c;
    }();
    return collator.compare(a.name.value_or(QString()), b.name.value_or(QString())) < 0;
}

QStringList PresetPackDocument::resourcePackURLs(const QString& directory) {
    const auto jsonFiles = [](const QDir& dir) {
        QStringList paths;
        const QFileInfoList entries = dir.entryInfoList(
            {QStringLiteral("*.json")}, QDir::Files | QDir::CaseSensitive, QDir::NoSort);
        for (const QFileInfo& entry : entries)
            paths.append(entry.filePath());
        return paths;
    };
    const QDir root(directory);
    QStringList paths = jsonFiles(QDir(root.filePath(QStringLiteral("Packs"))));
    // The fallback depends on JSON files of any name: a single notes.json in "Packs" keeps the
    // root from being searched, even though the suffix test below drops it.
    if (paths.isEmpty())
        paths = jsonFiles(root);

    QStringList packs;
    for (const QString& path : paths) {
        const QString fileName = QFileInfo(path).fileName();
        if (fileName.endsWith(fileSuffix()) && fileName.size() > fileSuffix().size())
            packs.append(path);
    }
    std::sort(packs.begin(), packs.end(), [](const QString& a, const QString& b) {
        return QFileInfo(a).fileName() < QFileInfo(b).fileName();
    });
    return packs;
}

QList<PresetPackDocument> PresetPackDocument::loadResourcePacks(const QString& directory) {
    QList<PresetPackDocument> documents;
    for (const QString& path : resourcePackURLs(directory)) {
        if (const PackImport read = readFile(path); read.document)
            documents.append(*read.document);
    }
    // A stable sort keeps packs with equal names in the file-name order of resourcePackURLs.
    std::stable_sort(documents.begin(), documents.end(), nameOrder);
    return documents;
}

QString PresetPackDocument::bundledResourceDirectory() {
    // The static runs the registration once, on the first call, so callers get the folder here
    // before they look up packs in it.
    static const bool initialized = (initBundledPacks(), true);
    Q_UNUSED(initialized);
    return QStringLiteral(":/");
}

PackImport PresetPackDocument::readFile(const QString& path) {
    QFile file;
    if (path.startsWith(u':')) {
        // A pack we ship: a resource, which only QFile opens, and never a pipe.
        file.setFileName(path);
        if (!file.open(QIODevice::ReadOnly))
            return {std::nullopt, PackFileError{file.errorString()}};
    } else if (std::optional<PackFileError> error = openRegularFile(path, file)) {
        return {std::nullopt, *error};
    }
    // A file this large is no pack of ours: refuse it before reading it whole.
    if (file.size() > maximumFileSize)
        return {std::nullopt, PresetPackError::invalidJSON()};
    // Asking for one byte over the limit shows a file that grew after the size check: with a limit
    // of 4194304, receiving 4194305 bytes means too large, without reading the rest.
    const QByteArray bytes = file.read(maximumFileSize + 1);
    if (bytes.size() > maximumFileSize)
        return {std::nullopt, PresetPackError::invalidJSON()};
    // A failed read can return short or empty data, so the error is checked before decode could
    // call it invalid JSON.
    if (file.error() != QFileDevice::NoError)
        return {std::nullopt, PackFileError{file.errorString()}};

    std::optional<PresetPackDocument> document = decode(bytes);
    if (!document)
        return {std::nullopt, PresetPackError::invalidJSON()};
    if (std::optional<PresetPackError> error = document->validate())
        return {std::nullopt, *error};
    return {document, std::nullopt};
}

void PresetPackDocument::importFromFile(TransferDialogs& dialogs, QObject* context,
                                        std::function<void(const PackImport&)> done) {
    const TransferDialogs::OpenPanel panel{tr("Import a Quillet preset pack."), tr("Import")};
    dialogs.chooseFileToOpen(panel, context,
                             [done = std::move(done)](const std::optional<QString>& path) {
                                 if (!path) {
                                     done({});
                                     return;
                                 }
                                 done(readFile(*path));
                             });
}

QString PresetPackDocument::exportFileName(const QString& suggestedName) {
    QString name = suggestedName.trimmed();
    if (name.isEmpty())
        name = tr("Presets");
    // A slash would act as a folder separator, and a colon is special on some systems: "A/B: x"
    // becomes "A-B- x.quillet.json".
    name.replace(u'/', u'-');
    name.replace(u':', u'-');
    return name + fileSuffix();
}

void PresetPackDocument::exportToFile(const PresetPackDocument& document,
                                      const QString& suggestedName, TransferDialogs& dialogs,
                                      QObject* context,
                                      std::function<void(const PackExport&)> done) {
    const std::optional<QByteArray> bytes = document.encode();
    if (!bytes) {
        // Only a temperature that JSON cannot carry stops the encoder.
        done({false, PresetPackError::invalidJSON()});
        return;
    }
    const TransferDialogs::SavePanel panel{tr("Export presets as a shareable pack."), tr("Export"),
                                           exportFileName(suggestedName)};
    // The callback holds its own copy of the bytes, so the document need not outlive this call and
    // later edits do not reach the file.
    dialogs.chooseFileToSave(
        panel, context,
        [bytes = *bytes, done = std::move(done)](const std::optional<QString>& path) {
            if (!path) {
                done({});
                return;
            }
            // The file is replaced whole or not at all.
            QSaveFile file(*path);
            // The checks stop at the first failure. Leaving without a successful commit discards
            // what was written, and a file already at the path stays as it was.
            if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() ||
                !file.commit()) {
                done({false, PackFileError{file.errorString()}});
                return;
            }
            done({true, std::nullopt});
        });
}

} // namespace quillet
