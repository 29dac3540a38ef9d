#include "platform/session/wake_monitor.h"

namespace quillet {

WakeMonitor::WakeMonitor(QObject* parent)
    : WakeMonitor(QDBusConnection::systemBus(), parent) {}

WakeMonitor::WakeMonitor(const QDBusConnection& bus, QObject* parent)
    : QObject(parent) {
    if (!bus.isConnected())
        return;
    // Bound to logind's name, so only the owner of that name can wake us.
    QDBusConnection connection(bus);
    m_listening = connection.connect(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
        SLOT(onPrepareForSleep(bool)));
}

void WakeMonitor::onPrepareForSleep(bool goingToSleep) {
    if (!goingToSleep)
        Q_EMIT woke();
}

} // namespace quillet
