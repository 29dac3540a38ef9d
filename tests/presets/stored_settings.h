#pragma once

#include <QSettings>
#include <QString>
#include <QUuid>
#include <QVariant>

// The user defaults as the preset suites check them: read from the file itself through a
// QSettings of its own, never from the store's memory.
namespace storedsettings {

inline QString file() {
    return qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Quillet/Quillet.conf");
}

inline QVariant onDisk(const QString& key) {
    QSettings fresh(file(), QSettings::IniFormat);
    return fresh.value(key);
}

inline void clear() {
    QSettings fresh(file(), QSettings::IniFormat);
    fresh.clear();
    fresh.sync();
}

inline QString idText(const QUuid& id) {
    return id.toString(QUuid::WithoutBraces).toUpper();
}

} // namespace storedsettings
