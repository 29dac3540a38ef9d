/*
 * Keeps a set of window addresses and changes the activation policy only when that set fills from
 * empty or becomes empty again.
 */
#include "controllers/conventional_window_coordinator.h"

#include "platform/windows/application_activation.h"

namespace quillet {

ConventionalWindowCoordinator& ConventionalWindowCoordinator::shared() {
    // Never deleted, so a window that unregisters late during exit still finds it.
    static auto* instance = new ConventionalWindowCoordinator(ApplicationActivation::shared());
    return *instance;
}

ConventionalWindowCoordinator::ConventionalWindowCoordinator(ApplicationActivation& activation)
    : m_activation(activation) {}

void ConventionalWindowCoordinator::registerWindow(const QWidget* window) {
    if (!window)
        return;
    const bool wasEmpty = m_tracker.identifiers.isEmpty();
    m_tracker.identifiers.insert(window);
    if (wasEmpty && m_activation.policy() != ActivationPolicy::Regular)
        m_activation.setPolicy(ActivationPolicy::Regular);
}

void ConventionalWindowCoordinator::unregisterWindow(const QWidget* window) {
    // An unknown address ends here, so unregistering twice does not set the policy again.
    if (!m_tracker.identifiers.remove(window))
        return;
    if (m_tracker.identifiers.isEmpty())
        m_activation.setPolicy(ActivationPolicy::Accessory);
}

} // namespace quillet
