#include "platform/windows/x11_focus_watch.h"

#include "platform/display_server.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QWindow>

#include <xcb/xcb.h>

namespace quillet {

X11FocusWatch::X11FocusWatch(QWindow* window, QObject* parent)
    : QObject(parent)
    , m_window(window)
    , m_watching(window && isX11Session()) {
    // Installed everywhere: only an xcb connection delivers the events it looks at.
    QCoreApplication::instance()->installNativeEventFilter(this);
}

X11FocusWatch::~X11FocusWatch() {
    QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool X11FocusWatch::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (!m_window || eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    const uint8_t type = event->response_type & ~0x80;
    if (type != XCB_FOCUS_IN && type != XCB_FOCUS_OUT)
        return false;
    // FocusOut has the same layout.
    const auto* focus = reinterpret_cast<const xcb_focus_in_event_t*>(event);
    // A focus that only follows the pointer is not the keyboard; Qt ignores it too.
    if (focus->event != xcb_window_t(m_window->winId()) ||
        focus->detail == XCB_NOTIFY_DETAIL_POINTER)
        return false;
    if (type == XCB_FOCUS_IN) {
        m_keyboardGrabbed = false;
        QMetaObject::invokeMethod(this, &X11FocusWatch::focusedIn, Qt::QueuedConnection);
        return false;
    }
    // Gone to a window inside this one: still ours.
    if (focus->detail == XCB_NOTIFY_DETAIL_INFERIOR)
        return false;
    switch (focus->mode) {
    case XCB_NOTIFY_MODE_GRAB:
        m_keyboardGrabbed = true;
        break;
    case XCB_NOTIFY_MODE_WHILE_GRABBED:
        // A real move of the focus, made while someone holds the keyboard.
        m_keyboardGrabbed = false;
        QMetaObject::invokeMethod(this, &X11FocusWatch::focusLeftDuringGrab, Qt::QueuedConnection);
        break;
    default:
        m_keyboardGrabbed = false;
        break;
    }
    return false;
}

} // namespace quillet
