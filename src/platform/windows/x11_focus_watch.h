#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QPointer>

class QWindow;

namespace quillet {

// Tells when the X server gives one window the keyboard (FocusIn). Qt does not always pass
// that on: a window hidden and shown again while Qt still counts it as its focus window gets
// the keyboard back without Qt noticing. Off X11 it reports nothing and isWatching() is false.
class X11FocusWatch : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    explicit X11FocusWatch(QWindow* window, QObject* parent = nullptr);
    ~X11FocusWatch() override;

    bool isWatching() const { return m_watching; }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

Q_SIGNALS:
    // Emitted from the event loop, after Qt has handled the event itself.
    void focusedIn();

private:
    QPointer<QWindow> m_window;
    bool m_watching = false;
};

} // namespace quillet
