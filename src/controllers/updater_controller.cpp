/*
 * Creates the updater on first need, and only if there is a configuration, then passes requests on
 * to it. The queries never create it and report false while it is absent, whereas the commands go
 * through startIfConfigured() first.
 */
#include "controllers/updater_controller.h"

#include "platform/updater/message_box_update_user_driver.h"
#include "platform/updater/updater.h"

namespace quillet {

UpdaterController::UpdaterController(QObject* parent)
    : UpdaterController(
          &UpdateConfiguration::fromBuild,
          [](const UpdateConfiguration& configuration) {
              return std::make_unique<Updater>(configuration,
                                               std::make_unique<MessageBoxUpdateUserDriver>());
          },
          parent) {}

UpdaterController::UpdaterController(ConfigurationSource configuration, UpdaterFactory makeUpdater,
                                     QObject* parent)
    : QObject(parent)
    , m_configuration(std::move(configuration))
    , m_makeUpdater(std::move(makeUpdater)) {}

UpdaterController::~UpdaterController() = default;

bool UpdaterController::isConfigured() const {
    // The source is asked on each call; no result is kept.
    return m_configuration().has_value();
}

void UpdaterController::startIfConfigured() {
    if (m_updater)
        return;
    const std::optional<UpdateConfiguration> configuration = m_configuration();
    if (!configuration)
        return;
    m_updater = m_makeUpdater(*configuration);
    // If the factory returns null, the member stays null and the next call tries again.
    if (!m_updater)
        return;
    // Connected before start(), so that a change during the start is passed on too.
    connect(m_updater.get(), &Updater::canCheckForUpdatesChanged, this,
            &UpdaterController::canCheckForUpdatesChanged);
    m_updater->start();
}

void UpdaterController::checkForUpdates() {
    if (!isConfigured())
        return;
    startIfConfigured();
    // An updater that cannot check right now drops the request; it is not queued.
    if (!m_updater || !m_updater->canCheckForUpdates())
        return;
    m_updater->checkForUpdates();
}

bool UpdaterController::canCheckForUpdates() const {
    return isConfigured() && m_updater && m_updater->canCheckForUpdates();
}

bool UpdaterController::automaticallyChecksForUpdates() const {
    return m_updater && m_updater->automaticallyChecksForUpdates();
}

void UpdaterController::setAutomaticallyChecksForUpdates(bool enabled) {
    if (!isConfigured())
        return;
    startIfConfigured();
    if (m_updater)
        m_updater->setAutomaticallyChecksForUpdates(enabled);
}

} // namespace quillet
