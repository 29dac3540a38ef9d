#include "platform/windows/application_activation.h"

#include "platform/windows/x11_window_hints.h"

#include <QWidget>
#include <QWindow>

namespace quillet {

ApplicationActivation& ApplicationActivation::shared() {
    // Never destroyed: windows may still report to it while the application shuts down.
    static auto* instance = new ApplicationActivation;
    return *instance;
}

ApplicationActivation::ApplicationActivation(QObject* parent)
    : QObject(parent) {}

void ApplicationActivation::setPolicy(ActivationPolicy policy) {
    if (m_policy == policy)
        return;
    m_policy = policy;
    Q_EMIT policyChanged(policy);
}

void ApplicationActivation::activate(QWidget* window) {
    if (!window)
        return;
    // Brought to the user, not the user to it.
    if (window->isVisible())
        moveToCurrentDesktop(window->windowHandle());
    if (window->isMinimized())
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace quillet
