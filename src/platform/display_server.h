#pragma once

#include <QByteArray>
#include <QString>

namespace quillet {

// True when the application runs on an X11 display (also Xwayland): X11 window calls work.
bool isX11Session();

// The kind of desktop session, which decides how the global shortcut is registered. A
// Wayland session keeps Quillet on Xwayland, but an X11 grab there only sees keys while an
// X11 window has the keyboard, so it is never tried.
enum class DisplaySession { x11, wayland, none };

DisplaySession displaySession();
// Whether QCursor::pos() says where the pointer is. A Wayland client never learns it: on
// Xwayland the position is the last one seen over an X11 window, often another screen's.
bool isPointerPositionKnown();
// The same decision from its inputs: Qt's platform name and the two session variables.
DisplaySession displaySessionFor(const QString& platformName, const QByteArray& waylandDisplay,
                                 const QByteArray& sessionType);

} // namespace quillet
