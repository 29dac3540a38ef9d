#pragma once

#include "platform/updater/update_configuration.h"
#include "platform/updater/update_release.h"
#include "platform/updater/update_user_driver.h"

#include <QObject>
#include <QVersionNumber>

#include <chrono>
#include <memory>

namespace quillet {

class ContinuousTimer;
class UpdateFeedFetcher;

// When scheduled checks run: one per interval, counted from the last check of any kind (kept
// across launches), and never sooner than the first delay after start or after the setting is
// turned on.
struct UpdateSchedule {
    std::chrono::milliseconds interval = std::chrono::hours(24);
    std::chrono::milliseconds firstDelay = std::chrono::minutes(1);

    bool operator==(const UpdateSchedule&) const = default;
};

// Checks a signed feed for a newer version and tells the user, who downloads it from its page.
// It never downloads or runs anything itself. The automatic-check setting is kept in the user
// defaults and survives relaunches; it is off until the user turns it on.
class Updater : public QObject {
    Q_OBJECT

public:
    static constexpr const char* AutomaticChecksKey = "quillet.updates.automatic-checks";
    static constexpr const char* LastCheckKey = "quillet.updates.last-check";

    Updater(UpdateConfiguration configuration, std::unique_ptr<UpdateUserDriver> userDriver,
            UpdateSchedule schedule = {}, QObject* parent = nullptr);
    ~Updater() override;

    // Begins scheduled checks (when they are on) and allows user-initiated ones.
    void start();
    bool isStarted() const { return m_started; }

    // Started and no check in progress.
    bool canCheckForUpdates() const;
    // A user-initiated check: its outcome is always shown. Does nothing unless it can check.
    void checkForUpdates();

    bool automaticallyChecksForUpdates() const;
    void setAutomaticallyChecksForUpdates(bool enabled);

    // The version of this build.
    static QVersionNumber currentVersion();

Q_SIGNALS:
    void canCheckForUpdatesChanged(bool canCheck);
    void automaticallyChecksForUpdatesChanged(bool enabled);

private:
    void startCheck(bool userInitiated);
    void onCheckFinished(const UpdateCheckResult& result);
    void scheduleNextCheck();

    UpdateConfiguration m_configuration;
    std::unique_ptr<UpdateUserDriver> m_userDriver;
    UpdateSchedule m_schedule;
    UpdateFeedFetcher* m_fetcher;
    ContinuousTimer* m_timer;
    bool m_started = false;
    bool m_userInitiated = false;
};

} // namespace quillet
