/*
 * Derives the session kind from Qt's platform name and two environment variables, read afresh on
 * each call; displaySessionFor holds the rule.
 */
#include "platform/display_server.h"

#include <QGuiApplication>

namespace quillet {

bool isX11Session() {
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

DisplaySession displaySession() {
    return displaySessionFor(QGuiApplication::platformName(), qgetenv("WAYLAND_DISPLAY"),
                             qgetenv("XDG_SESSION_TYPE"));
}

DisplaySession displaySessionFor(const QString& platformName, const QByteArray& waylandDisplay,
                                 const QByteArray& sessionType) {
    // Tested before the platform name, because Qt reports xcb on Xwayland too: xcb with
    // WAYLAND_DISPLAY set to wayland-0 gives wayland.
    if (!waylandDisplay.isEmpty() || sessionType == "wayland")
        return DisplaySession::wayland;
    if (platformName == QLatin1String("xcb"))
        return DisplaySession::x11;
    return DisplaySession::none;
}

bool isPointerPositionKnown() {
    return displaySession() != DisplaySession::wayland;
}

} // namespace quillet
