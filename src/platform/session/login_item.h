#pragma once

#include "platform/session/login_item_status.h"

#include <QString>

#include <optional>

namespace quillet {

// Launch at login as an XDG autostart entry, "quillet.desktop" in the user's autostart folder
// ($XDG_CONFIG_HOME/autostart). Its status is read from the file at every call.
class LoginItem {
public:
    // This program, in the user's autostart folder.
    static LoginItem mainApp();

    LoginItem(QString programPath, QString autostartFolder);

    LoginItemStatus status() const;
    // Writes the entry; a present one is replaced.
    std::optional<LoginItemError> registerItem() const;
    // Removes the entry; none there is no error.
    std::optional<LoginItemError> unregisterItem() const;
    // Opens the autostart folder in the file manager: the nearest thing to login-item settings.
    void openLoginItemsSettings() const;

    QString entryPath() const;

    // The Exec value that starts program: quoted by the Desktop Entry rules when it needs it,
    // "%" doubled, then escaped as a key-file string.
    static QString execValue(const QString& program);

private:
    QString m_programPath;
    QString m_autostartFolder;
};

} // namespace quillet
