#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QPointer>

class QWindow;

namespace quillet {

// Follows the X server's focus events for one window. Qt does not always pass them on: a
// window hidden and shown again while Qt still counts it as its focus window gets the keyboard
// back without Qt noticing. Nor does Qt tell a grab from a focus change: while any client,
// our own global shortcut included, grabs the keyboard, the window keeps the input focus and
// gets the keyboard back when the grab ends, yet Qt deactivates it after a moment.
// isWatching() is false off X11, where nothing is reported.
class X11FocusWatch : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    explicit X11FocusWatch(QWindow* window, QObject* parent = nullptr);
    ~X11FocusWatch() override;

    bool isWatching() const { return m_watching; }
    // A grab has taken the keyboard from the window, which keeps the focus meanwhile.
    bool isKeyboardGrabbed() const { return m_keyboardGrabbed; }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

Q_SIGNALS:
    // Both are emitted from the event loop, after Qt has handled the event itself.
    void focusedIn();
    // The focus moved to another window while a grab had the keyboard: the user left, but Qt
    // may have taken the window's activation away long before and say nothing now.
    void focusLeftDuringGrab();

private:
    QPointer<QWindow> m_window;
    bool m_watching = false;
    bool m_keyboardGrabbed = false;
};

} // namespace quillet
