/*
 * Turns a shortcut's status into one translated sentence, or an empty string when the user needs
 * no message.
 */
#include "platform/shortcut/shortcut_status_text.h"

#include <QCoreApplication>

namespace quillet {

namespace {

// The context is part of the lookup key: changing it here loses the existing translations of these
// sentences.
QString tr(const char* text) {
    return QCoreApplication::translate("ShortcutStatus", text);
}

} // namespace

// Kept out of translation and inserted through %1, so both messages show the same literal command.
QString togglePanelCommand() {
    return QStringLiteral("quillet --toggle-panel");
}

QString shortcutStatusMessage(GlobalShortcuts::Status status) {
    // With no default case, compilers that check enum switches can warn when a new status lacks a
    // message.
    switch (status) {
    case GlobalShortcuts::Status::heldByAnotherProgram:
        return tr("Another program already uses this shortcut.");
    case GlobalShortcuts::Status::unsupportedKey:
        return tr("This key can\u2019t be used for a global shortcut.");
    case GlobalShortcuts::Status::unavailable:
        return tr("Global shortcuts are unavailable: they need an X11 or Wayland session.");
    case GlobalShortcuts::Status::waitingForDesktop:
        return tr("Waiting for the desktop to set up the shortcut\u2026");
    case GlobalShortcuts::Status::declinedOnDesktop:
        return tr("The shortcut was declined on the desktop. Quit and reopen Quillet to be "
                  "asked again.");
    case GlobalShortcuts::Status::refusedByDesktop:
        // The command is filled in after translation, so a translated sentence must keep its %1 or
        // the command is missing.
        return tr("The desktop couldn\u2019t set up the shortcut. Quit and reopen Quillet to try "
                  "again, or bind %1 in your desktop\u2019s keyboard settings.")
            .arg(togglePanelCommand());
    case GlobalShortcuts::Status::noDesktopShortcuts:
        return tr("This desktop doesn\u2019t offer global shortcuts to programs. In your "
                  "desktop\u2019s keyboard settings, add a shortcut that runs %1.")
            .arg(togglePanelCommand());
    case GlobalShortcuts::Status::desktopServiceStopped:
        return tr("The desktop\u2019s shortcut service stopped. Quillet sets the shortcut up "
                  "again as soon as it is back.");
    // Both leave the switch for the empty result, on which ShortcutRecorder hides its message
    // label.
    case GlobalShortcuts::Status::inactive:
    case GlobalShortcuts::Status::registered:
        break;
    }
    return {};
}

} // namespace quillet
