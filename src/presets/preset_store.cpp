/*
 * Holds the preset list and the active preset's id, and keeps both in the user defaults. Changes
 * to the list go through replaceList, which drops non-finite temperatures and announces the result
 * but stores nothing, so the editing methods call save afterwards; the active id is stored
 * whenever it is set. Construction loads both, puts an unreadable list aside and settles on an
 * active id from the list. A pack import merges into a local copy first, so the list is announced
 * and saved at most once.
 */
#include "presets/preset_store.h"

#include "core/rewrite_log.h"
#include "platform/user_defaults.h"
#include "presets/json_writer.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cmath>

namespace quillet {

const QString PresetStore::presetsKey = QStringLiteral("quillet.presets");
const QString PresetStore::activePresetKey = QStringLiteral("quillet.active-preset");
const QString PresetStore::unreadablePresetsKey = QStringLiteral("quillet.presets.unreadable");

namespace {

// JSON has no infinity: a temperature like that would make every later save fail, so it
// is dropped (the endpoint's default applies) before the preset enters the list.
Preset storable(Preset preset) {
    if (preset.temperature && !std::isfinite(*preset.temperature))
        preset.temperature.reset();
    return preset;
}

// One bad entry fails the whole list, so load puts the original bytes aside rather than letting a
// shortened list be saved over them later.
std::optional<QList<Preset>> decodeList(const QByteArray& bytes) {
    const QJsonDocument json = QJsonDocument::fromJson(bytes);
    if (!json.isArray())
        return std::nullopt;
    QList<Preset> presets;
    for (const QJsonValue& value : json.array()) {
        std::optional<Preset> preset = Preset::fromJson(value);
        if (!preset)
            return std::nullopt;
        presets.append(*preset);
    }
    return presets;
}

} // namespace

PresetStore& PresetStore::shared() {
    static PresetStore store(UserDefaults::standard());
    return store;
}

PresetStore::PresetStore(UserDefaults& defaults, QObject* parent)
    : QObject(parent)
    , m_defaults(defaults) {
    load();
}

// Changes memory and announces it without storing, which suits load: it has just read these
// values.
void PresetStore::setPresets(const QList<Preset>& presets) {
    replaceList(presets, false);
}

void PresetStore::replaceList(const QList<Preset>& presets, bool notifyAlways) {
    QList<Preset> next;
    next.reserve(presets.size());
    for (const Preset& preset : presets)
        next.append(storable(preset));
    // The comparison comes after storable because NaN never equals itself: a list holding one
    // would count as changed each time. notifyAlways announces even an equal list, as when move
    // puts a preset back in its place.
    if (next == m_presets && !notifyAlways)
        return;
    m_presets = next;
    Q_EMIT presetsChanged();
}

// The id is written even when unchanged, so load can replace missing or stale text in the defaults
// this way; listeners hear of real changes only, and after the write.
void PresetStore::setActivePresetID(const std::optional<QUuid>& id) {
    const bool changed = id != m_activePresetID;
    m_activePresetID = id;
    writeActivePresetID();
    if (changed)
        Q_EMIT activePresetIDChanged();
}

std::optional<Preset> PresetStore::activePreset() const {
    if (m_presets.isEmpty())
        return std::nullopt;
    if (m_activePresetID) {
        for (const Preset& preset : m_presets) {
            if (preset.id == *m_activePresetID)
                return preset;
        }
    }
    // An active id that matches no preset falls back to the first one without being changed.
    return m_presets.first();
}

void PresetStore::ensureDefaultPresets(bool onDeviceAvailable) {
    if (!m_presets.isEmpty())
        return;
    const QList<Preset> defaults = Preset::defaultPresets(onDeviceAvailable);
    // The list goes in before the active id, so listeners to the id change already find the
    // preset.
    replaceList(defaults, false);
    setActivePresetID(defaults.first().id);
    save();
}

void PresetStore::selectPreset(QUuid id) {
    const bool known = std::any_of(m_presets.cbegin(), m_presets.cend(),
                                   [&](const Preset& preset) { return preset.id == id; });
    if (known)
        setActivePresetID(id);
}

Preset PresetStore::makeNewPreset(const std::optional<Preset>& basedOn) const {
    // value_or builds its argument even if it is not used; the defaults come into play only for an
    // empty list, and false picks the cloud version of "Fix".
    Preset preset =
        basedOn ? *basedOn : activePreset().value_or(Preset::defaultPresets(false).first());
    preset.id = QUuid::createUuid();
    preset.name = QCoreApplication::translate("PresetStore", "New Preset");
    preset.validatesEdits = false;
    return preset;
}

void PresetStore::add(Preset preset) {
    QList<Preset> next = m_presets;
    next.append(std::move(preset));
    replaceList(next, true);
    save();
}

void PresetStore::update(Preset preset) {
    QList<Preset> list = m_presets;
    if (!replaceFirst(list, preset))
        return;
    replaceList(list, false);
    save();
}

bool PresetStore::replaceFirst(QList<Preset>& list, const Preset& preset) {
    const auto found = std::find_if(list.begin(), list.end(),
                                    [&](const Preset& stored) { return stored.id == preset.id; });
    if (found == list.end())
        return false;
    const Preset next = storable(preset);
    if (*found == next)
        return false;
    *found = next;
    return true;
}

std::optional<QUuid> PresetStore::deletePreset(QUuid id) {
    // The last preset is never deleted; the id of the active preset is returned instead, or
    // nothing for an empty list.
    if (m_presets.size() < 2) {
        const std::optional<Preset> active = activePreset();
        return active ? std::optional<QUuid>(active->id) : std::nullopt;
    }
    const auto first = std::find_if(m_presets.cbegin(), m_presets.cend(),
                                    [&](const Preset& preset) { return preset.id == id; });
    const qsizetype index = first == m_presets.cend() ? 0 : first - m_presets.cbegin();

    QList<Preset> next = m_presets;
    next.removeIf([&](const Preset& preset) { return preset.id == id; });
    replaceList(next, true);

    const qsizetype count = m_presets.size();
    // The neighbour that moves into the gap is chosen, or else the new last one: from A, B, C,
    // deleting B (index 1) gives C, and deleting C (index 2, count now 2) gives min(2, 1) = 1,
    // which is B.
    const qsizetype position = count < 2 ? 0 : std::min(index, count - 1);
    const std::optional<QUuid> atPosition =
        position < count ? std::optional<QUuid>(m_presets.at(position).id) : std::nullopt;
    if (m_activePresetID == id)
        setActivePresetID(atPosition);
    save();
    return atPosition;
}

// Offsets and destination refer to the list before the move. With A, B, C, D, moving offset 0 to 3
// gives before = B, C, moved = A and after = D, so B, C, A, D. Offsets outside the list match
// nothing, and moved presets keep their order among themselves.
void PresetStore::move(const QSet<int>& fromOffsets, int toOffset) {
    const int count = static_cast<int>(m_presets.size());
    const int destination = std::clamp(toOffset, 0, count);
    QList<Preset> before, moved, after;
    for (int i = 0; i < count; ++i) {
        if (fromOffsets.contains(i))
            moved.append(m_presets.at(i));
        else if (i < destination)
            before.append(m_presets.at(i));
        else
            after.append(m_presets.at(i));
    }
    replaceList(before + moved + after, true);
    save();
}

PresetPackDocument PresetStore::makePackDocument(const std::optional<QSet<QUuid>>& ids,
                                                 const std::optional<QString>& name,
                                                 const std::optional<QString>& description) const {
    QList<Preset> chosen;
    for (const Preset& preset : m_presets) {
        // No id set means every preset; an empty set means none, which gives a pack that validate
        // refuses.
        if (!ids || ids->contains(preset.id))
            chosen.append(preset);
    }
    return PresetPackDocument::fromPresets(chosen, name, description);
}

PresetStore::ImportResult PresetStore::importPack(const PresetPackDocument& document,
                                                  bool asCopies) {
    ImportResult result;
    // Validation comes before any change, so a refused pack leaves the list untouched.
    if (std::optional<PresetPackError> error = document.validate()) {
        result.error = error;
        return result;
    }
    QSet<QUuid> existing;
    for (const Preset& preset : m_presets)
        existing.insert(preset.id);
    const PresetPackDocument::Conversion conversion = document.makePresets(asCopies, existing);
    // Replacements act like update() (one for an id not in the list, or an equal value,
    // changes nothing), then additions are appended. The merged list is stored and
    // announced once: a save per preset made a pack of a few thousand presets take a minute.
    QList<Preset> merged = m_presets;
    for (const Preset& replacement : conversion.replacements) {
        replaceFirst(merged, replacement);
        result.affectedIDs.append(replacement.id);
    }
    for (const Preset& addition : conversion.additions) {
        merged.append(addition);
        result.affectedIDs.append(addition.id);
    }
    if (merged != m_presets) {
        replaceList(merged, false);
        save();
    }
    // The counts describe how the items were sorted: a replacement equal to the stored preset is
    // still counted and listed in affectedIDs.
    result.added = static_cast<int>(conversion.additions.size());
    result.replaced = static_cast<int>(conversion.replacements.size());
    return result;
}

void PresetStore::load() {
    const QVariant stored = m_defaults.value(presetsKey);
    if (stored.isValid()) {
        std::optional<QList<Preset>> decoded;
        // A value of another type, such as a string, stays undecoded and is put aside like broken
        // JSON.
        if (stored.typeId() == QMetaType::QByteArray)
            decoded = decodeList(stored.toByteArray());
        if (decoded)
            setPresets(*decoded);
        else
            setAsideUnreadable(stored);
    }

    // An active id is accepted only if the loaded list has it, so the list must be read first.
    const QVariant activeText = m_defaults.value(activePresetKey);
    if (activeText.typeId() == QMetaType::QString) {
        if (const std::optional<QUuid> id = uuidFromText(activeText.toString())) {
            const bool known = std::any_of(m_presets.cbegin(), m_presets.cend(),
                                           [&](const Preset& preset) { return preset.id == *id; });
            if (known) {
                setActivePresetID(id);
                return;
            }
        }
    }
    setActivePresetID(m_presets.isEmpty() ? std::nullopt
                                          : std::optional<QUuid>(m_presets.first().id));
}

// Start-up installs the defaults over a list it could not read, so the old value is kept
// aside first. An earlier copy is never overwritten: a different one gets the next key.
void PresetStore::setAsideUnreadable(const QVariant& value) {
    for (int copy = 1;; ++copy) {
        const QString key =
            copy == 1 ? unreadablePresetsKey : unreadablePresetsKey + u'-' + QString::number(copy);
        const QVariant kept = m_defaults.value(key);
        // A key holding something else is passed over, a free key takes the value, and a key that
        // already holds the same value ends the search without a write, so repeated starts with
        // one unreadable list make no more copies.
        if (kept.isValid() && kept != value)
            continue;
        if (!kept.isValid())
            m_defaults.setValue(key, value);
        qCWarning(lcRewrite).noquote() << "stored preset list unreadable; kept under" << key
                                       << "bytes=" << value.toByteArray().size();
        return;
    }
}

void PresetStore::save() {
    QJsonArray list;
    for (const Preset& preset : m_presets)
        list.append(preset.toJson());
    // If the writer refuses the list, the last stored one stays in place; storable keeps out the
    // temperatures that would cause this.
    if (const std::optional<QByteArray> bytes =
            JsonWriter::write(list, JsonWriter::Layout::Compact))
        m_defaults.setValue(presetsKey, *bytes);
    writeActivePresetID();
}

void PresetStore::writeActivePresetID() {
    if (m_activePresetID)
        m_defaults.setValue(activePresetKey, uuidText(*m_activePresetID));
    else
        m_defaults.remove(activePresetKey);
}

} // namespace quillet
