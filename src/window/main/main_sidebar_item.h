#pragma once

#include <QHashFunctions>
#include <QUuid>

namespace quillet {

// What the main window's sidebar selects: one preset, by id, or the Settings item.
class MainSidebarItem {
public:
    enum class Kind { Preset, Settings };

    static MainSidebarItem preset(const QUuid& id) { return {Kind::Preset, id}; }
    static MainSidebarItem settings() { return {Kind::Settings, QUuid()}; }

    Kind kind() const { return m_kind; }
    bool isPreset() const { return m_kind == Kind::Preset; }
    bool isSettings() const { return m_kind == Kind::Settings; }
    // The preset's id; null for the Settings item.
    QUuid presetID() const { return m_presetID; }

    bool operator==(const MainSidebarItem& other) const = default;

private:
    MainSidebarItem(Kind kind, const QUuid& id)
        : m_kind(kind)
        , m_presetID(id) {}

    Kind m_kind;
    QUuid m_presetID;
};

// The case first (0 for a preset, then its id; 1 for Settings).
inline size_t qHash(const MainSidebarItem& item, size_t seed = 0) {
    return item.isPreset() ? qHashMulti(seed, 0, item.presetID()) : qHashMulti(seed, 1);
}

} // namespace quillet
