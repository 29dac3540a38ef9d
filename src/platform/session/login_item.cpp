/*
 * Keeps launch at login as one desktop entry file and reads the state back from it, so a change
 * made to the file by hand counts too. registerItem() writes the entry with a command line from
 * execValue(), status() picks out the deciding keys with desktopEntryValue(), and unregisterItem()
 * deletes the file. The object itself holds nothing but two paths.
 */
#include "platform/session/login_item.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>

#include <algorithm>

namespace quillet {

namespace {

const QLatin1String EntryFileName("quillet.desktop");

// Characters that oblige an argument to be quoted; control characters are quoted too.
bool needsQuoting(QChar c) {
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    return reserved.contains(c) || c.unicode() < 0x20 || c.unicode() == 0x7f;
}

// The general string escapes of the key-file format, applied after the quoting rule.
QString escapeKeyFileString(const QString& value) {
    QString escaped;
    escaped.reserve(value.size());
    for (const QChar c : value) {
        // All escapes are made in one pass: a later pass over backslashes would double the ones
        // added here.
        switch (c.unicode()) {
        case '\\':
            escaped += QLatin1String("\\\\");
            break;
        case '\n':
            escaped += QLatin1String("\\n");
            break;
        case '\t':
            escaped += QLatin1String("\\t");
            break;
        case '\r':
            escaped += QLatin1String("\\r");
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

// The value of key in the [Desktop Entry] group, raw; none when absent.
std::optional<QString> desktopEntryValue(const QByteArray& contents, QByteArrayView key) {
    bool inGroup = false;
    for (const QByteArray& rawLine : contents.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (line.startsWith('[')) {
            // Keys of other groups, such as "[Desktop Action new]", are passed over. Within the
            // main group the first match wins.
            inGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inGroup || line.startsWith('#'))
            continue;
        const qsizetype equals = line.indexOf('=');
        // The test drops lines without "=" (index -1) and lines with an empty key (index 0). "Exec
        // = /usr/bin/a" gives "/usr/bin/a", while "Exec=" gives an empty value, which is not the
        // same as none.
        if (equals > 0 && line.left(equals).trimmed() == key)
            return QString::fromUtf8(line.mid(equals + 1).trimmed());
    }
    return std::nullopt;
}

} // namespace

LoginItem LoginItem::mainApp() {
    return LoginItem(QCoreApplication::applicationFilePath(),
                     QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                         "/autostart");
}

LoginItem::LoginItem(QString programPath, QString autostartFolder)
    : m_programPath(std::move(programPath))
    , m_autostartFolder(std::move(autostartFolder)) {}

QString LoginItem::entryPath() const {
    return QDir(m_autostartFolder).filePath(EntryFileName);
}

QString LoginItem::execValue(const QString& program) {
    QString argument;
    if (program.isEmpty() || std::any_of(program.begin(), program.end(), needsQuoting)) {
        argument += u'"';
        for (const QChar c : program) {
            if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
                argument += u'\\';
            argument += c;
        }
        argument += u'"';
    } else {
        argument = program;
    }
    // A single "%" would start a field code such as %f. For the program /opt/a$b 50% the quoting
    // gives "/opt/a\$b 50%", this step "/opt/a\$b 50%%" and the key-file escape "/opt/a\\$b 50%%".
    // The escape comes last because a reader of the file undoes it first.
    argument.replace(u'%', QLatin1String("%%"));
    return escapeKeyFileString(argument);
}

LoginItemStatus LoginItem::status() const {
    QFile entry(entryPath());
    if (entry.open(QIODevice::ReadOnly)) {
        const QByteArray contents = entry.readAll();
        // Hidden=true is the standard way to switch an entry off; GNOME has its own key for it.
        const bool hidden = desktopEntryValue(contents, "Hidden") == QLatin1String("true");
        const bool disabled =
            desktopEntryValue(contents, "X-GNOME-Autostart-enabled") == QLatin1String("false");
        // An entry that is switched off does not count as enabled although its file exists. The
        // program is checked only after this, to tell NotFound from NotRegistered, so an enabled
        // entry is reported as such even when its program is gone.
        if (desktopEntryValue(contents, "Exec") && !hidden && !disabled)
            return LoginItemStatus::Enabled;
    }
    if (!QFileInfo(m_programPath).isExecutable())
        return LoginItemStatus::NotFound;
    return LoginItemStatus::NotRegistered;
}

std::optional<LoginItemError> LoginItem::registerItem() const {
    if (!QFileInfo(m_programPath).isExecutable())
        return LoginItemError::ProgramNotFound;
    if (!QDir().mkpath(m_autostartFolder))
        return LoginItemError::WriteFailed;
    const QString contents = QLatin1String("[Desktop Entry]\n"
                                           "Type=Application\n"
                                           "Version=1.5\n"
                                           "Name=Quillet\n"
                                           "Exec=") +
                             execValue(m_programPath) +
                             QLatin1String("\n"
                                           "Terminal=false\n"
                                           "X-GNOME-Autostart-enabled=true\n");
    // QSaveFile writes to a temporary file that commit() renames into place, so a failed write
    // leaves an earlier entry as it was.
    QSaveFile file(entryPath());
    if (!file.open(QIODevice::WriteOnly) || file.write(contents.toUtf8()) < 0 || !file.commit())
        return LoginItemError::WriteFailed;
    return std::nullopt;
}

std::optional<LoginItemError> LoginItem::unregisterItem() const {
    QFile entry(entryPath());
    if (!entry.exists() || entry.remove())
        return std::nullopt;
    return LoginItemError::RemoveFailed;
}

void LoginItem::openLoginItemsSettings() const {
    // The folder may not exist before the first registration, and then there would be nothing to
    // open.
    QDir().mkpath(m_autostartFolder);
    QDesktopServices::openUrl(QUrl::fromLocalFile(m_autostartFolder));
}

} // namespace quillet
