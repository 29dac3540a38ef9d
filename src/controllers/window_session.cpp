#include "controllers/window_session.h"

#include "controllers/conventional_window_coordinator.h"

#include <QEvent>

namespace quillet {

WindowSession::WindowSession(std::unique_ptr<QWidget> window, CloseHandler onClose,
                             ConventionalWindowCoordinator& coordinator)
    : m_coordinator(coordinator)
    , m_window(window.release())
    , m_onClose(std::move(onClose)) {
    if (!m_window)
        return;
    m_window->installEventFilter(this);
    // Someone else deleting the window must not leave its address registered.
    const QWidget* identity = m_window;
    connect(m_window, &QObject::destroyed, this,
            [this, identity] { m_coordinator.unregisterWindow(identity); });
}

WindowSession::WindowSession(std::unique_ptr<QWidget> window, CloseHandler onClose)
    : WindowSession(std::move(window), std::move(onClose),
                    ConventionalWindowCoordinator::shared()) {}

WindowSession::~WindowSession() {
    if (QWidget* window = release())
        window->deleteLater();
}

QWidget* WindowSession::release() {
    QWidget* window = m_window;
    if (!window)
        return nullptr;
    window->removeEventFilter(this);
    disconnect(window, &QObject::destroyed, this, nullptr);
    m_coordinator.unregisterWindow(window);
    m_window = nullptr;
    return window;
}

void WindowSession::windowWillClose() {
    QWidget* closed = release();
    if (!closed)
        return;
    // Deleted once control is back in the event loop, so the callback can still look at it.
    closed->deleteLater();
    // The callback may drop this session: run a copy and touch nothing afterwards.
    const CloseHandler onClose = m_onClose;
    if (onClose)
        onClose(closed);
}

bool WindowSession::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_window || event->type() != QEvent::Close)
        return false;
    // Only a close that the window accepts is a close. Qt asks the window after the filters,
    // so hand the event to the window here to learn its answer; the answer stays in the event
    // for Qt, which then hides the window.
    QObject* window = m_window;
    window->event(event);
    if (event->isAccepted())
        windowWillClose();
    return true;
}

} // namespace quillet
