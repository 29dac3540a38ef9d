#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class QSettings;

namespace quillet {

// The program's user defaults: one settings file ($XDG_CONFIG_HOME/Quillet/Quillet.conf,
// QSettings' INI format), keys used exactly as named. Every write is flushed before the
// call returns, so another reader sees it at once.
//
// A file that cannot be read or parsed when it is opened is never written over: it is moved
// aside next to itself, under a name that says so, and the defaults start empty; when it
// cannot be moved it stays where it is, and the defaults live in memory only until the
// program ends. A write that fails leaves the file as it was; the change stays in memory
// and goes out with the next write that succeeds.
class UserDefaults : public QObject {
    Q_OBJECT
public:
    // Why the file found at opening could not be used.
    struct OpenFailure {
        enum class Reason {
            unreadable, // it could not be opened: its permissions, or a folder in its place
            unparsable, // it is not a settings file: binary data, lines that are not key=value
        };
        Reason reason;
        // Where the file now is: "<file>.unreadable-<yyyyMMdd-HHmmss>", with "-2", "-3", …
        // added when that name is taken. Empty when it could not be moved and stays where
        // it was; nothing is saved then.
        QString keptAs;
    };

    using Clock = std::function<QDateTime()>;

    // The program's own, on the file above, opened on first use.
    static UserDefaults& standard();

    // The settings in `filePath`, checked as they are opened; `now` dates a kept copy.
    explicit UserDefaults(const QString& filePath, Clock now = &QDateTime::currentDateTime,
                          QObject* parent = nullptr);
    ~UserDefaults() override;

    QString filePath() const { return m_filePath; }
    // Set when the file could not be used at opening; never changes afterwards.
    const std::optional<OpenFailure>& openFailure() const { return m_openFailure; }
    // Whether the latest write failed to reach the file; cleared by the next one that does.
    bool lastSaveFailed() const { return m_lastSaveFailed; }

    QVariant value(const QString& key) const;
    bool contains(const QString& key) const;
    void setValue(const QString& key, const QVariant& value);
    void remove(const QString& key);

Q_SIGNALS:
    // A run of failed saves began (true), or a save went out after one (false).
    void lastSaveFailedChanged(bool failed);

private:
    std::unique_ptr<QSettings> open() const;
    QString moveAside(const QDateTime& when) const;
    void commit();

    QString m_filePath;
    std::unique_ptr<QSettings> m_settings; // none while the file is held as it was found
    QVariantMap m_memory;                  // the values while it is held
    std::optional<OpenFailure> m_openFailure;
    bool m_lastSaveFailed = false;
};

} // namespace quillet
