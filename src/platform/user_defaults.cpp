#include "platform/user_defaults.h"

namespace quillet {

UserDefaults& UserDefaults::standard()
{
    static UserDefaults defaults;
    return defaults;
}

UserDefaults::UserDefaults()
    : m_settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Quillet"),
                 QStringLiteral("Quillet"))
{
}

QVariant UserDefaults::value(const QString& key) const { return m_settings.value(key); }

bool UserDefaults::contains(const QString& key) const { return m_settings.contains(key); }

void UserDefaults::setValue(const QString& key, const QVariant& value)
{
    m_settings.setValue(key, value);
    m_settings.sync();
}

void UserDefaults::remove(const QString& key)
{
    m_settings.remove(key);
    m_settings.sync();
}

} // namespace quillet
