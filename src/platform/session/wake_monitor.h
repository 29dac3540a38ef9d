#pragma once

#include <QDBusConnection>
#include <QObject>

namespace quillet {

// Reports each wake from sleep: logind's PrepareForSleep(false) on the system bus. Without a
// system bus, or without logind on it, there simply are no wake events.
class WakeMonitor : public QObject {
    Q_OBJECT

public:
    explicit WakeMonitor(QObject* parent = nullptr);
    // Listens on the given bus instead (tests use a private one).
    explicit WakeMonitor(const QDBusConnection& bus, QObject* parent = nullptr);

    // Whether the subscription to logind's signal was made.
    bool isListening() const { return m_listening; }

Q_SIGNALS:
    void woke();

private Q_SLOTS:
    void onPrepareForSleep(bool goingToSleep);

private:
    bool m_listening = false;
};

} // namespace quillet
