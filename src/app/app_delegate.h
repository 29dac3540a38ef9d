#pragma once

#include <QObject>

#include <functional>
#include <memory>

namespace quillet {

class FixPanelController;
class HotKeyController;
class RewriteCoordinator;
class SettingsFileNotice;
class StatusItemController;
class UpdaterController;
class WakeMonitor;

// The owner of the long-lived parts of the tray application: the rewrite coordinator that the
// panel and the tray share, the update controller, the panel, the tray item and the global
// shortcut. Once the event loop runs it builds them in a fixed order; it prewarms the active
// preset at start and after each wake from sleep. Main thread only.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    explicit AppDelegate(QObject* parent = nullptr);
    ~AppDelegate() override;

    // Schedules the start-up sequence for the event loop and returns at once.
    void applicationDidFinishLaunching();
    // The application is ending: stop listening for wakes. Nothing else is cleaned up.
    void applicationWillTerminate();

    // What the global shortcut does: hide and empty a visible panel, else show it at the
    // pointer. The shortcut holds only the panel's controller, weakly, not the delegate.
    static void toggleFixPanel(FixPanelController* fixPanel);

    // Another launch of the program asked this one to come forward: the main window opens.
    void handleSecondLaunch();
    // `quillet --toggle-panel`, which the desktop's own keyboard settings run where no global
    // shortcut can be bound for us: what the shortcut does. Asked before start-up has built
    // the panel (this very launch was the command), the panel is shown once it exists.
    // startupId is the launch's (DESKTOP_STARTUP_ID), so that the panel counts as its window.
    void handlePanelToggleRequest(const QByteArray& startupId = QByteArray());

    // The main menu's commands: each opens the main window, with the delegate's change
    // callback, then does its own part.
    void showSettings();
    void importPresets();
    void exportPresets();
    void addFromPack();
    // The panel's "Open Presets…": the main window on the presets.
    void openPresets();
    // The change callback the delegate installs: prewarms the active preset, later.
    void prewarmActivePreset();

    RewriteCoordinator& coordinator() const { return *m_coordinator; }
    UpdaterController& updater() const { return *m_updater; }
    FixPanelController* fixPanel() const { return m_fixPanel.get(); }
    StatusItemController* statusItem() const { return m_statusItem.get(); }
    HotKeyController* hotKey() const { return m_hotKey.get(); }
    bool isObservingWake() const { return m_wakeObserver != nullptr; }

    // The localized sample text of the first launch.
    static QString sampleText();

Q_SIGNALS:
    // The start-up sequence has run: every controller exists.
    void launched();

private:
    void finishLaunching();
    void showMainWindow(bool showingSettings);
    std::function<void()> changeCallback();

    std::unique_ptr<RewriteCoordinator> m_coordinator;
    std::unique_ptr<UpdaterController> m_updater;
    std::unique_ptr<FixPanelController> m_fixPanel;
    std::unique_ptr<StatusItemController> m_statusItem;
    std::unique_ptr<HotKeyController> m_hotKey;
    WakeMonitor* m_wakeObserver = nullptr;
    std::unique_ptr<SettingsFileNotice> m_settingsFileNotice;
};

} // namespace quillet
