#pragma once

#include "platform/updater/update_configuration.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace quillet {

class Updater;

// Decides whether this build checks for updates at all, starts the updater only when it does,
// and gives the settings page the automatic-check setting and the manual check. A build
// without a usable feed address and key, such as a development build, never creates an
// updater. Main thread only.
class UpdaterController : public QObject {
    Q_OBJECT

public:
    using ConfigurationSource = std::function<std::optional<UpdateConfiguration>()>;
    using UpdaterFactory = std::function<std::unique_ptr<Updater>(const UpdateConfiguration&)>;

    // The build's own settings, with message boxes for the user.
    explicit UpdaterController(QObject* parent = nullptr);
    UpdaterController(ConfigurationSource configuration, UpdaterFactory makeUpdater,
                      QObject* parent = nullptr);
    ~UpdaterController() override;

    // Read afresh at every use.
    bool isConfigured() const;

    // Creates and starts the updater once, when configured.
    void startIfConfigured();
    // A check that the user asked for; its outcome is shown to the user.
    void checkForUpdates();
    bool canCheckForUpdates() const;
    bool automaticallyChecksForUpdates() const;
    void setAutomaticallyChecksForUpdates(bool enabled);

    // The updater once started; it then lives as long as the controller.
    Updater* updater() const { return m_updater.get(); }

Q_SIGNALS:
    void canCheckForUpdatesChanged();

private:
    ConfigurationSource m_configuration;
    UpdaterFactory m_makeUpdater;
    std::unique_ptr<Updater> m_updater;
};

} // namespace quillet
