/*
 * Waits on a kernel timer descriptor through a socket notifier, or on a QTimer when no descriptor
 * can be created. The constructor chooses once, and a set m_fallback tells start() and cancel()
 * which path to take. Both paths clear m_active before emitting timeout(), so a slot sees the
 * timer as idle and may start it again.
 */
#include "platform/clock/continuous_timer.h"

#include <QSocketNotifier>
#include <QTimer>
#include <QtGlobal>

#include <cerrno>
#include <cstdint>
#include <sys/timerfd.h>
#include <unistd.h>

namespace quillet {

ContinuousTimer::ContinuousTimer(QObject* parent)
    : QObject(parent) {
    m_fd = ::timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (m_fd < 0) {
        // Never leave a time-out unarmed: count on the monotonic clock instead.
        qWarning("ContinuousTimer: timerfd_create failed (errno %d)", errno);
        m_fallback = new QTimer(this);
        m_fallback->setSingleShot(true);
        m_fallback->setTimerType(Qt::PreciseTimer);
        connect(m_fallback, &QTimer::timeout, this, [this] {
            m_active = false;
            Q_EMIT timeout();
        });
        return;
    }
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    m_notifier->setEnabled(false);
    connect(m_notifier, &QSocketNotifier::activated, this, &ContinuousTimer::onReadable);
}

ContinuousTimer::~ContinuousTimer() {
    if (m_fd >= 0) {
        // The notifier goes before its descriptor is closed, or it would still be watching a
        // number that is closed or already reused.
        delete m_notifier;
        ::close(m_fd);
    }
}

void ContinuousTimer::start(std::chrono::nanoseconds interval) {
    if (m_fallback) {
        // Rounds up so that the wait is never shorter than asked: 1.2 ms becomes 2 ms.
        m_fallback->start(std::chrono::ceil<std::chrono::milliseconds>(
            std::max(interval, std::chrono::nanoseconds(0))));
        m_active = true;
        return;
    }
    // A zero it_value disarms a timerfd, so the shortest wait is one nanosecond.
    const std::int64_t ns = std::max<std::int64_t>(interval.count(), 1);
    // it_interval stays zero, which makes the timer fire once. An interval of 1.5 s splits into 1
    // s and 500000000 ns.
    itimerspec spec{};
    spec.it_value.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    spec.it_value.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    if (::timerfd_settime(m_fd, 0, &spec, nullptr) != 0) {
        qWarning("ContinuousTimer: timerfd_settime failed (errno %d)", errno);
        return;
    }
    m_active = true;
    m_notifier->setEnabled(true);
}

void ContinuousTimer::cancel() {
    m_active = false;
    if (m_fallback) {
        m_fallback->stop();
        return;
    }
    const itimerspec disarm{};
    ::timerfd_settime(m_fd, 0, &disarm, nullptr);
    // Drain an expiry that was already counted but not yet read.
    std::uint64_t expirations = 0;
    // The descriptor is non-blocking, so this returns at once when nothing has expired.
    [[maybe_unused]] const auto n = ::read(m_fd, &expirations, sizeof expirations);
    m_notifier->setEnabled(false);
}

void ContinuousTimer::onReadable() {
    std::uint64_t expirations = 0;
    if (::read(m_fd, &expirations, sizeof expirations) != sizeof expirations || expirations == 0)
        return; // spurious wake-up or already drained by cancel()
    // Switched off before the signal: a slot that calls start() switches it on again, and
    // disabling it afterwards would leave that new wait unheard.
    m_notifier->setEnabled(false);
    m_active = false;
    Q_EMIT timeout();
}

} // namespace quillet
