#pragma once

#include <QObject>

#include <chrono>

class QSocketNotifier;
class QTimer;

namespace quillet {

// A one-shot timer on the boot-time clock. QTimer counts on CLOCK_MONOTONIC, which stops while
// the machine sleeps; a rewrite's time-out must keep counting through a suspend, so this one
// arms a CLOCK_BOOTTIME timerfd and watches it from the event loop.
class ContinuousTimer : public QObject {
    Q_OBJECT
public:
    explicit ContinuousTimer(QObject* parent = nullptr);
    ~ContinuousTimer() override;

    // Arms the timer; a running timer is re-armed. Negative or zero intervals fire on the next
    // event-loop turn.
    void start(std::chrono::nanoseconds interval);
    // Disarms the timer; timeout() is not emitted for the interval that was running.
    void cancel();
    bool isActive() const { return m_active; }

Q_SIGNALS:
    void timeout();

private:
    void onReadable();

    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
    QTimer* m_fallback = nullptr; // only when no timerfd could be made
    bool m_active = false;
};

} // namespace quillet
