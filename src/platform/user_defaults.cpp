#include "platform/user_defaults.h"

namespace quillet {

UserDefaults& UserDefaults::standard() {
    static UserDefaults defaults;
    return defaults;
}

UserDefaults::UserDefaults()
    : m_settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Quillet"),
                 QStringLiteral("Quillet")) {}

QVariant UserDefaults::value(const QString& key) const {
    return m_settings.value(key);
}

bool UserDefaults::contains(const QString& key) const {
    return m_settings.contains(key);
}

void UserDefaults::setValue(const QString& key, const QVariant& value) {
    // Writing what is already there would rewrite the whole file, as every start-up did.
    if (m_settings.contains(key)) {
        const QVariant stored = m_settings.value(key);
        if (stored.typeId() == value.typeId() && stored == value)
            return;
    }
    m_settings.setValue(key, value);
    m_settings.sync();
}

void UserDefaults::remove(const QString& key) {
    if (!m_settings.contains(key))
        return;
    m_settings.remove(key);
    m_settings.sync();
}

} // namespace quillet
