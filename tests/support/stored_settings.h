#pragma once

#include <QByteArray>
#include <QFile>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>
#include <QUuid>
#include <QVariant>

// The user defaults as the preset suites check them: read from the file on disk, never from
// the store's memory.
namespace storedsettings {

inline QString file() {
    return qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Quillet/Quillet.conf");
}

// The file's bytes as they are on disk now (empty when there is no file).
inline QByteArray fileBytes() {
    QFile conf(file());
    return conf.open(QIODevice::ReadOnly) ? conf.readAll() : QByteArray();
}

// QSettings objects on one path share their unsaved changes inside a process, so a second
// QSettings on the same file would see writes that never reached the disk. A copy under
// a path of its own can only hold what the file holds.
inline QVariant onDisk(const QString& key) {
    const QTemporaryDir dir;
    const QString copy = dir.filePath(QStringLiteral("copy.conf"));
    QFile out(copy);
    if (!out.open(QIODevice::WriteOnly) || out.write(fileBytes()) < 0)
        qFatal("could not copy the settings file");
    out.close();
    return QSettings(copy, QSettings::IniFormat).value(key);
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
