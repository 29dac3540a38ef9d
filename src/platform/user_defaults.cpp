#include "platform/user_defaults.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace quillet {

namespace {

// Copies of one file within the same second beyond this are not worth a name.
constexpr int maxKeptCopies = 100;

// Where QSettings keeps organisation and application "Quillet" on this platform. The file
// is named directly, so that the system-wide fallbacks are not read: their faults would
// show in status() as if they were this file's.
QString standardFilePath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Quillet/Quillet.conf");
}

} // namespace

UserDefaults& UserDefaults::standard() {
    static UserDefaults defaults(standardFilePath());
    return defaults;
}

UserDefaults::UserDefaults(const QString& filePath, Clock now, QObject* parent)
    : QObject(parent)
    , m_filePath(filePath)
    , m_settings(open()) {
    // QSettings drops what it cannot parse, and its next write replaces the file with what
    // was left, so this reading is the only chance to tell. Opening reports only a broken
    // section header; a bad line shows when its section is first read, so read them all.
    m_settings->allKeys();
    const QSettings::Status status = m_settings->status();
    if (status == QSettings::NoError)
        return;
    OpenFailure failure;
    failure.reason = status == QSettings::FormatError ? OpenFailure::Reason::unparsable
                                                      : OpenFailure::Reason::unreadable;
    // Whatever was half read goes with the old object; the new one starts from nothing.
    m_settings.reset();
    failure.keptAs = moveAside(now());
    if (!failure.keptAs.isEmpty())
        m_settings = open();
    m_openFailure = failure;
}

UserDefaults::~UserDefaults() = default;

std::unique_ptr<QSettings> UserDefaults::open() const {
    return std::make_unique<QSettings>(m_filePath, QSettings::IniFormat);
}

QString UserDefaults::moveAside(const QDateTime& when) const {
    const QString stem = m_filePath + QStringLiteral(".unreadable-") +
                         when.toString(QStringLiteral("yyyyMMdd-HHmmss"));
    for (int copy = 1; copy <= maxKeptCopies; ++copy) {
        const QString name = copy == 1 ? stem : stem + u'-' + QString::number(copy);
        const QFileInfo taken(name);
        if (taken.exists() || taken.isSymLink())
            continue;
        // rename() never replaces an existing file, so a copy made meanwhile survives too.
        return QFile::rename(m_filePath, name) ? name : QString();
    }
    return {};
}

QVariant UserDefaults::value(const QString& key) const {
    return m_settings ? m_settings->value(key) : m_memory.value(key);
}

bool UserDefaults::contains(const QString& key) const {
    return m_settings ? m_settings->contains(key) : m_memory.contains(key);
}

void UserDefaults::setValue(const QString& key, const QVariant& value) {
    // Writing what is already there would rewrite the whole file, as every start-up did.
    if (contains(key)) {
        const QVariant stored = this->value(key);
        if (stored.typeId() == value.typeId() && stored == value)
            return;
    }
    if (!m_settings) {
        m_memory.insert(key, value);
        return;
    }
    m_settings->setValue(key, value);
    commit();
}

void UserDefaults::remove(const QString& key) {
    if (!contains(key))
        return;
    if (!m_settings) {
        m_memory.remove(key);
        return;
    }
    m_settings->remove(key);
    commit();
}

void UserDefaults::commit() {
    // A QSettings object keeps the first error it met for as long as it lives, so after one
    // failure it can no longer tell whether a write went out. Unsaved changes belong to the
    // file, shared by every QSettings object on it in this process: a fresh object takes
    // them over, writes them as it opens, and its status is this attempt's alone.
    std::unique_ptr<QSettings> reopened = open();
    const bool failed = reopened->status() != QSettings::NoError;
    m_settings = std::move(reopened);
    if (failed == m_lastSaveFailed)
        return;
    m_lastSaveFailed = failed;
    Q_EMIT lastSaveFailedChanged(failed);
}

} // namespace quillet
