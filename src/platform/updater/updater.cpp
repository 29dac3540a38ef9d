/*
 * Runs update checks, started by the user or by a timer, through one fetcher that handles a single
 * check at a time. Nothing happens until start() is called. Each finished check stores its time,
 * reports through the user driver and sets the timer again. A newer release is shown either way,
 * while "up to date" and failures are shown only when the user asked.
 */
#include "platform/updater/updater.h"

#include "platform/clock/continuous_timer.h"
#include "platform/updater/update_feed_fetcher.h"
#include "platform/user_defaults.h"

#include <QDateTime>
#include <QLoggingCategory>

#include <algorithm>

#ifndef QUILLET_VERSION
#define QUILLET_VERSION "0"
#endif

Q_LOGGING_CATEGORY(lcUpdate, "com.quillet.app.update")

namespace quillet {

using std::chrono::milliseconds;

Updater::Updater(UpdateConfiguration configuration, std::unique_ptr<UpdateUserDriver> userDriver,
                 UpdateSchedule schedule, QObject* parent)
    : QObject(parent)
    , m_configuration(std::move(configuration))
    , m_userDriver(std::move(userDriver))
    , m_schedule(schedule)
    , m_fetcher(new UpdateFeedFetcher(this))
    , m_timer(new ContinuousTimer(this)) {
    connect(m_fetcher, &UpdateFeedFetcher::finished, this, &Updater::onCheckFinished);
    connect(m_timer, &ContinuousTimer::timeout, this, [this] {
        // A check the user started is under way; its end schedules the next one.
        if (!m_fetcher->isFetching())
            startCheck(false);
    });
}

Updater::~Updater() = default;

QVersionNumber Updater::currentVersion() {
    return QVersionNumber::fromString(QStringLiteral(QUILLET_VERSION));
}

void Updater::start() {
    if (m_started)
        return;
    m_started = true;
    Q_EMIT canCheckForUpdatesChanged(canCheckForUpdates());
    scheduleNextCheck();
}

bool Updater::canCheckForUpdates() const {
    return m_started && !m_fetcher->isFetching();
}

void Updater::checkForUpdates() {
    if (!canCheckForUpdates())
        return;
    startCheck(true);
}

bool Updater::automaticallyChecksForUpdates() const {
    return UserDefaults::standard().value(QString::fromLatin1(AutomaticChecksKey)).toBool();
}

void Updater::setAutomaticallyChecksForUpdates(bool enabled) {
    // Compared before the new value is written, as both use the same stored setting. Switching off
    // also goes through scheduleNextCheck(), which cancels the timer and then returns.
    const bool changed = automaticallyChecksForUpdates() != enabled;
    UserDefaults::standard().setValue(QString::fromLatin1(AutomaticChecksKey), enabled);
    if (!changed)
        return;
    scheduleNextCheck();
    Q_EMIT automaticallyChecksForUpdatesChanged(enabled);
}

void Updater::startCheck(bool userInitiated) {
    // A pending automatic check is dropped, as onCheckFinished() sets the timer afresh.
    m_timer->cancel();
    m_userInitiated = userInitiated;
    m_fetcher->fetch(m_configuration);
    // fetch() reports from the event loop, even for a refused address, so listeners get this false
    // before the result arrives.
    Q_EMIT canCheckForUpdatesChanged(false);
}

void Updater::onCheckFinished(const UpdateCheckResult& result) {
    // Stored for failures too, so a failed check waits out the interval instead of being retried
    // at once.
    UserDefaults::standard().setValue(QString::fromLatin1(LastCheckKey),
                                      QDateTime::currentDateTimeUtc());
    const QVersionNumber current = currentVersion();
    if (const auto* failure = std::get_if<UpdateCheckFailure>(&result)) {
        if (*failure == UpdateCheckFailure::BadSignature ||
            *failure == UpdateCheckFailure::Malformed)
            qCWarning(lcUpdate, "update feed ignored reason=%s", describe(*failure));
        else
            qCInfo(lcUpdate, "update check failed reason=%s", describe(*failure));
        if (m_userInitiated)
            m_userDriver->showCheckFailed();
    } else {
        const auto& release = std::get<UpdateRelease>(result);
        // Normalising drops trailing zeros. Otherwise 1.2.0 would compare as newer than 1.2 and be
        // offered to someone who already has it.
        const bool newer =
            QVersionNumber::compare(release.version.normalized(), current.normalized()) > 0;
        qCInfo(lcUpdate, "update check done latest=%s newer=%d",
               qPrintable(release.version.toString()), newer);
        if (newer)
            m_userDriver->showUpdateAvailable(release, current);
        else if (m_userInitiated)
            m_userDriver->showUpToDate(current);
    }
    // Cleared before the signal, because a listener may start a new check from it and its flag
    // must survive.
    m_userInitiated = false;
    Q_EMIT canCheckForUpdatesChanged(canCheckForUpdates());
    scheduleNextCheck();
}

// Replaces any earlier timer, so it can be called at any time. While a fetch runs it sets none, as
// the end of that fetch calls it again.
void Updater::scheduleNextCheck() {
    m_timer->cancel();
    if (!m_started || !automaticallyChecksForUpdates() || m_fetcher->isFetching())
        return;
    milliseconds wait = m_schedule.interval;
    const QDateTime last =
        UserDefaults::standard().value(QString::fromLatin1(LastCheckKey)).toDateTime();
    if (last.isValid()) {
        // A clock set back puts the last check in the future: count the interval from now.
        const milliseconds since(std::clamp<qint64>(last.msecsTo(QDateTime::currentDateTimeUtc()),
                                                    0, qint64(m_schedule.interval.count())));
        wait = m_schedule.interval - since;
    } else {
        wait = milliseconds(0);
    }
    // firstDelay is the least wait, so an overdue or first check does not run the moment start()
    // is called.
    m_timer->start(std::max(wait, m_schedule.firstDelay));
}

} // namespace quillet
