#pragma once

#include <QSettings>
#include <QString>
#include <QVariant>

namespace quillet {

// The program's user defaults: one QSettings file (native format, organisation and
// application "Quillet"), keys used exactly as named. Every write is flushed before the
// call returns, so another reader sees it at once.
class UserDefaults {
public:
    static UserDefaults& standard();

    QVariant value(const QString& key) const;
    bool contains(const QString& key) const;
    void setValue(const QString& key, const QVariant& value);
    void remove(const QString& key);

private:
    UserDefaults();
    QSettings m_settings;
};

} // namespace quillet
