#pragma once

#include "presets/preset.h"
#include "providers/provider_endpoint.h"

#include <QObject>

#include <chrono>
#include <functional>
#include <optional>

namespace quillet {

class ContinuousTimer;
class PresetStore;

// The preset being edited (a copy of the stored one) and its way back into the store: a save
// 0.35 s after the last change, the flush that saves at once, and the reload that replaces the
// draft when the store receives a change to this preset from elsewhere (an import, another
// editor). Main thread only.
class PresetDraft : public QObject {
    Q_OBJECT
public:
    // The wait of every debounced step of the editor: the save, the base-URL reset and the key
    // commit.
    static constexpr std::chrono::milliseconds debounce{350};

    // store must outlive the draft. onChanged runs after each save.
    PresetDraft(const Preset& preset, PresetStore& store, std::function<void()> onChanged,
                QObject* parent = nullptr);

    const Preset& preset() const { return m_preset; }
    const PresetStore& store() const { return m_store; }
    // The draft's endpoint now; none for "onDevice", unknown ids and refused base URLs.
    std::optional<ProviderEndpoint> endpoint() const;

    // Emits changed() when the edited draft differs from the one before.
    template <typename Edit> void edit(Edit edit) {
        Preset next = m_preset;
        edit(next);
        assign(next);
    }

    // Writes a copy of the draft to the store 0.35 s from now; each call restarts the wait.
    void scheduleSave();
    bool hasPendingSave() const;
    void cancelSave();
    // Cancels the scheduled save and writes the draft now when the store differs from it (or no
    // longer holds it), then runs onChanged.
    void saveIfStoreDiffers();
    // Writes a scheduled save now instead of later, then runs onChanged.
    void landPendingSave();

Q_SIGNALS:
    void changed();
    // The store changed this preset from elsewhere and the draft is now the stored preset; no
    // changed() is emitted for it and nothing was saved. previousEndpoint is the endpoint of the
    // draft it replaced.
    void reloaded(const std::optional<ProviderEndpoint>& previousEndpoint);
    // The store no longer holds this preset.
    void removed();

private:
    void assign(const Preset& preset);
    void save(const Preset& snapshot);
    void storeDidChange();
    std::optional<Preset> storedPreset() const;

    Preset m_preset;
    PresetStore& m_store;
    std::function<void()> m_onChanged;
    ContinuousTimer* m_saveTimer;
    Preset m_saveSnapshot;
    // The stored preset as this draft last loaded or saved it; a different one in the store was
    // changed from elsewhere.
    std::optional<Preset> m_baseline;
    bool m_saving = false;
};

} // namespace quillet
