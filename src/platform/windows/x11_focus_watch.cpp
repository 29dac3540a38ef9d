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
    if (m_watching)
        QCoreApplication::instance()->installNativeEventFilter(this);
}

X11FocusWatch::~X11FocusWatch() {
    if (m_watching)
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool X11FocusWatch::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (!m_window || eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & ~0x80) != XCB_FOCUS_IN)
        return false;
    const auto* focus = reinterpret_cast<const xcb_focus_in_event_t*>(event);
    // A focus that only follows the pointer is not the keyboard; Qt ignores it too.
    if (focus->event != xcb_window_t(m_window->winId()) ||
        focus->detail == XCB_NOTIFY_DETAIL_POINTER)
        return false;
    QMetaObject::invokeMethod(this, &X11FocusWatch::focusedIn, Qt::QueuedConnection);
    return false;
}

} // namespace quillet
