#pragma once

#include <QSet>

class QWidget;

namespace quillet {

class ApplicationActivation;

// The identities of the conventional windows that are open. Only the addresses are kept,
// never the windows themselves.
struct ConventionalWindowTracker {
    QSet<const QWidget*> identifiers;

    bool operator==(const ConventionalWindowTracker&) const = default;
};

// Counts the open conventional windows (the main window) and switches the activation policy:
// regular while at least one is open, accessory once the last one has closed. The floating
// panel is not a conventional window and never registers. Main thread only.
class ConventionalWindowCoordinator {
public:
    // The process-wide coordinator over the application's activation policy.
    static ConventionalWindowCoordinator& shared();

    explicit ConventionalWindowCoordinator(ApplicationActivation& activation);

    // Registering a window twice changes nothing; the first one turns the policy regular.
    void registerWindow(const QWidget* window);
    // Unregistering an unknown window changes nothing; the last one turns the policy accessory.
    void unregisterWindow(const QWidget* window);

    const ConventionalWindowTracker& tracker() const { return m_tracker; }

private:
    ApplicationActivation& m_activation;
    ConventionalWindowTracker m_tracker;
};

} // namespace quillet
