#pragma once

#include "presets/preset.h"
#include "presets/preset_pack.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QUuid>

#include <optional>

namespace quillet {

class UserDefaults;

// The user's presets in their order and the id of the active one, kept in the user
// defaults: every operation's writes are on disk when it returns. Main thread only.
class PresetStore : public QObject {
    Q_OBJECT
public:
    static const QString presetsKey;      // "quillet.presets"
    static const QString activePresetKey; // "quillet.active-preset"
    // Where an unreadable stored list is kept before anything saves over it; later copies
    // go under this key followed by "-2", "-3", …
    static const QString unreadablePresetsKey; // "quillet.presets.unreadable"

    // The program's store over the standard user defaults, made and loaded on first use.
    static PresetStore& shared();

    // A store over `defaults`, loaded from it at once.
    explicit PresetStore(UserDefaults& defaults, QObject* parent = nullptr);

    const QList<Preset>& presets() const { return m_presets; }
    // Notifies only when the list differs; does not save.
    void setPresets(const QList<Preset>& presets);

    std::optional<QUuid> activePresetID() const { return m_activePresetID; }
    // Always writes the key (or removes it); notifies only on a real change.
    void setActivePresetID(const std::optional<QUuid>& id);

    // The preset with the active id, else the first preset; nullopt for an empty list.
    std::optional<Preset> activePreset() const;

    // Installs the defaults, with "Fix" active, when the list is empty; else nothing.
    void ensureDefaultPresets(bool onDeviceAvailable);
    // Ids and presets are taken by value below: a caller may pass one straight out of
    // presets(), whose storage a list replacement (ours or a signal handler's) frees.
    // Activates a preset that is in the list; any other id changes nothing.
    void selectPreset(QUuid id);
    // A copy of the template (the given preset, else the active one, else the first
    // default) with a fresh id, the name "New Preset" and validation off. Not added.
    Preset makeNewPreset(const std::optional<Preset>& basedOn = std::nullopt) const;
    // Appends and saves; always notifies.
    void add(Preset preset);
    // Replaces the preset with the same id in place when it differs, and saves.
    void update(Preset preset);
    // Removes the preset unless fewer than two exist, moving the active id off it;
    // returns the id the caller should select next.
    std::optional<QUuid> deletePreset(QUuid id);
    // Moves the presets at `fromOffsets` to land before `toOffset` (the count for the
    // end), keeping their order; always notifies, then saves.
    void move(const QSet<int>& fromOffsets, int toOffset);

    // Every preset (no ids given) or those with the given ids, in list order.
    PresetPackDocument
    makePackDocument(const std::optional<QSet<QUuid>>& ids,
                     const std::optional<QString>& name = std::nullopt,
                     const std::optional<QString>& description = std::nullopt) const;

    struct ImportResult {
        int added = 0;
        int replaced = 0;
        QList<QUuid> affectedIDs;             // replacements first, then additions
        std::optional<PresetPackError> error; // set when the pack was refused; nothing changed
    };
    // Validates, then applies replacements (as updates) and appends additions; the merged
    // list is saved and announced once, when it differs.
    ImportResult importPack(const PresetPackDocument& document, bool asCopies);

Q_SIGNALS:
    void presetsChanged();
    void activePresetIDChanged();

private:
    void load();
    void save();
    void setAsideUnreadable(const QVariant& value);
    void writeActivePresetID();
    // Every list change goes through here so a preset that JSON cannot store never gets in.
    void replaceList(const QList<Preset>& presets, bool notifyAlways);
    // Replaces the first preset with the same id when it differs; true when it did.
    static bool replaceFirst(QList<Preset>& list, const Preset& preset);

    QList<Preset> m_presets;
    std::optional<QUuid> m_activePresetID;
    UserDefaults& m_defaults;
};

} // namespace quillet
