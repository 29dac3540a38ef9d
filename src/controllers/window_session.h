#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

namespace quillet {

class ConventionalWindowCoordinator;

// Watches one conventional window and owns it while it is open. When the window closes it
// unregisters it from the coordinator, lets go of it and calls back its owner with the closed
// window, which stays valid until control returns to the event loop. The owner keeps the
// session for as long as the window is open and may drop it inside the callback.
class WindowSession : public QObject {
    Q_OBJECT

public:
    using CloseHandler = std::function<void(QWidget* closedWindow)>;

    WindowSession(std::unique_ptr<QWidget> window, CloseHandler onClose,
                  ConventionalWindowCoordinator& coordinator);
    WindowSession(std::unique_ptr<QWidget> window, CloseHandler onClose);
    // A session dropped while its window is still open takes the window down with it, and the
    // window leaves the coordinator so the application does not stay regular for nothing.
    ~WindowSession() override;

    // The managed window; none once it has closed.
    QWidget* window() const { return m_window; }

    // The window's close notification. Only the first one counts.
    void windowWillClose();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* release();

    ConventionalWindowCoordinator& m_coordinator;
    QPointer<QWidget> m_window;
    CloseHandler m_onClose;
};

} // namespace quillet
