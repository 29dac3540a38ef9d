#pragma once

#include "platform/windows/activation_policy.h"

#include <QObject>

class QWidget;

namespace quillet {

// The application's activation policy. Linux has no Dock and no per-application menu bar, so
// the policy is state kept here for the parts of the program that follow it; a conventional
// window is in the taskbar by itself and leaves it when it closes. Main thread only.
class ApplicationActivation : public QObject {
    Q_OBJECT

public:
    // The process-wide instance, kept until the process ends. It starts as an accessory.
    static ApplicationActivation& shared();

    explicit ApplicationActivation(QObject* parent = nullptr);

    ActivationPolicy policy() const { return m_policy; }
    void setPolicy(ActivationPolicy policy);

    // Brings one of our windows forward: moves it to the current virtual desktop when it was
    // left on another, shows it (restoring it when minimised), raises it and asks the window
    // manager to give it the keyboard. X11 lets the window manager decline.
    static void activate(QWidget* window);

Q_SIGNALS:
    void policyChanged(quillet::ActivationPolicy policy);

private:
    ActivationPolicy m_policy = ActivationPolicy::Accessory;
};

} // namespace quillet
