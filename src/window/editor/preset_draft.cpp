/*
 * Holds an editable copy of one preset and moves it between editor and store. An edit reaches
 * assign, which announces real changes only; scheduleSave then takes a snapshot that the timer, or
 * landPendingSave, writes through save. m_baseline and m_saving let storeDidChange tell the
 * draft's own writes from changes made elsewhere. Such an outside change replaces the draft and
 * cancels the waiting save.
 */
#include "window/editor/preset_draft.h"

#include "platform/clock/continuous_timer.h"
#include "presets/preset_store.h"

#include <algorithm>
#include <utility>

namespace quillet {

PresetDraft::PresetDraft(const Preset& preset, PresetStore& store, std::function<void()> onChanged,
                         QObject* parent)
    : QObject(parent)
    , m_preset(preset)
    , m_store(store)
    , m_onChanged(std::move(onChanged))
    , m_saveTimer(new ContinuousTimer(this)) {
    m_baseline = storedPreset();
    connect(m_saveTimer, &ContinuousTimer::timeout, this, [this] {
        save(m_saveSnapshot);
        if (m_onChanged)
            m_onChanged();
    });
    connect(&m_store, &PresetStore::presetsChanged, this, &PresetDraft::storeDidChange);
}

std::optional<ProviderEndpoint> PresetDraft::endpoint() const {
    return ProviderEndpoint::resolve(m_preset.providerID, m_preset.customBaseURL);
}

void PresetDraft::assign(const Preset& preset) {
    if (preset == m_preset)
        return;
    m_preset = preset;
    Q_EMIT changed();
}

std::optional<Preset> PresetDraft::storedPreset() const {
    const QList<Preset>& presets = m_store.presets();
    const auto found = std::find_if(presets.cbegin(), presets.cend(), [this](const Preset& stored) {
        return stored.id == m_preset.id;
    });
    if (found == presets.cend())
        return std::nullopt;
    return *found;
}

void PresetDraft::scheduleSave() {
    // The timer writes this snapshot, not the draft as it is when the timer fires, so an edit made
    // later is saved by the timer only if scheduleSave is called again.
    m_saveSnapshot = m_preset;
    m_saveTimer->start(debounce);
}

bool PresetDraft::hasPendingSave() const {
    return m_saveTimer->isActive();
}

void PresetDraft::cancelSave() {
    m_saveTimer->cancel();
}

void PresetDraft::save(const Preset& snapshot) {
    // If update emits presetsChanged before it returns, storeDidChange must not take this write
    // for an outside change, because m_baseline still holds the previous version.
    m_saving = true;
    m_store.update(snapshot);
    m_saving = false;
    // The store may have stored a tidied copy; that one is what later changes compare with.
    if (const std::optional<Preset> stored = storedPreset())
        m_baseline = stored;
}

void PresetDraft::saveIfStoreDiffers() {
    m_saveTimer->cancel();
    const std::optional<Preset> stored = storedPreset();
    if (stored && *stored == m_preset)
        return;
    save(m_preset);
    if (m_onChanged)
        m_onChanged();
}

void PresetDraft::landPendingSave() {
    if (!m_saveTimer->isActive())
        return;
    m_saveTimer->cancel();
    save(m_saveSnapshot);
    if (m_onChanged)
        m_onChanged();
}

void PresetDraft::storeDidChange() {
    if (m_saving)
        return;
    const std::optional<Preset> stored = storedPreset();
    if (!stored) {
        // Without a baseline the preset was never seen in the store or its removal was already
        // announced, so removed() is emitted once per disappearance.
        if (m_baseline) {
            m_baseline.reset();
            m_saveTimer->cancel();
            Q_EMIT removed();
        }
        return;
    }
    // Our own save, or a change to other presets.
    if (m_baseline && *stored == *m_baseline)
        return;
    m_baseline = stored;
    if (*stored == m_preset)
        return;

    // Changed elsewhere: the stored preset wins, and a save pending for the old draft may not
    // be written over it.
    const std::optional<ProviderEndpoint> previousEndpoint = endpoint();
    // The old endpoint had to be read before this point, since endpoint() is worked out from
    // m_preset, which the next step overwrites.
    m_saveTimer->cancel();
    m_preset = *stored;
    Q_EMIT reloaded(previousEndpoint);
}

} // namespace quillet
