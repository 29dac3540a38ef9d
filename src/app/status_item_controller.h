#pragma once

#include "core/rewrite_types.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QAction;
class QMenu;
class QTimer;

namespace quillet {

class AccessibilityAnnouncer;
class ContinuousTimer;
class GlobalShortcuts;
class PresetStore;
class RewriteCoordinator;
class StatusItem;
class UpdaterController;

// The program's tray item: its symbol, tooltip and accessibility value follow the current
// rewrite as the coordinator reports it, and return to idle a little after each outcome. Its
// menu shows the active preset's readiness, opens the panel, switches presets, opens the
// settings and quits: the commands that are not its own it asks for with a signal, for the
// application to carry out. While the menu is open the global shortcut is off (and stays off
// until the keys held as it closes are up), and what the menu asks to present waits until it
// has closed. Main thread only.
class StatusItemController : public QObject {
    Q_OBJECT
public:
    StatusItemController(RewriteCoordinator& coordinator, UpdaterController& updater,
                         PresetStore& store, GlobalShortcuts& shortcuts,
                         AccessibilityAnnouncer& announcer, QObject* parent = nullptr);
    // Over the program's shared store, shortcuts and announcer.
    StatusItemController(RewriteCoordinator& coordinator, UpdaterController& updater,
                         QObject* parent = nullptr);
    ~StatusItemController() override;

    // Shows one state of the current rewrite.
    void apply(const OperationUIState& state);
    // Asks the coordinator for the active preset's readiness line and shows it.
    void refreshStatus();

    // The coordinator reports success before the panel has put the result on the clipboard.
    // With this on, a success waits for the panel's word: copied shows success, a failed copy
    // shows the panel's message as an error, a dropped result returns to idle.
    void setSuccessWaitsForCopy(bool waits) { m_successWaitsForCopy = waits; }
    void resultCopied();
    void resultCopyFailed(const QString& message);
    void resultDropped();

    // Menu actions.
    void openPanel();
    void selectPreset(const QString& id);
    void showSettings();
    void quit();
    void startPrewarmAndRefresh();
    // The change callback that the settings open with: prewarms and refreshes, later, while
    // this controller exists.
    std::function<void()> changeCallback();

    // The menu's will-open and did-close notifications.
    void menuWillOpen();
    void menuDidClose();

    const QString& statusLine() const { return m_statusLine; }
    bool isWorking() const { return m_isWorking; }
    bool isMenuOpen() const { return m_isMenuOpen; }
    bool hasPendingPresentation() const { return bool(m_pendingPresentation); }
    bool isFeedbackResetPending() const;
    StatusItem& item() const { return *m_item; }
    QMenu* menu() const { return m_menu.get(); }
    QMenu* presetMenu() const { return m_presetMenu; }

    // For tests: the 2 and 3 second returns to idle last their time times this factor, and
    // so does the watchdog that ends a menu the tray never reported closing.
    void setTimeScale(double scale) { m_timeScale = scale; }

Q_SIGNALS:
    // "Open Panel": show the panel above the screen's centre, with the shortcut hint. Emitted
    // once the menu has closed.
    void openPanelRequested();
    // "Settings…": open the main window on the settings page with changeCallback(). Emitted
    // once the menu has closed.
    void settingsRequested();
    // "Quit Quillet": end the program through the application's normal end.
    void quitRequested();
    // Each announcement made, for whoever listens in (tests).
    void announced(const QString& text);

private:
    void installUIHandler();
    void onCoordinatorState(const OperationUIState& state);
    void configureMenu();
    void syncMenu();
    void rebuildPresetMenu();
    void setIcon(const QString& symbolName);
    void setButton(const QString& toolTip, const QString& value);
    void announce(const QString& text);
    void scheduleFeedbackReset(int seconds);
    void returnToIdle();
    void prewarmAndRefresh();
    void runOrDefer(std::function<void()> presentation);
    void enableShortcutOnceChordIsUp();

    RewriteCoordinator& m_coordinator;
    UpdaterController& m_updater;
    PresetStore& m_store;
    GlobalShortcuts& m_shortcuts;
    AccessibilityAnnouncer& m_announcer;

    std::unique_ptr<StatusItem> m_item;
    std::unique_ptr<ContinuousTimer> m_feedbackReset;
    QTimer* m_menuWatchdog = nullptr;
    QTimer* m_chordReleaseWatch = nullptr;
    QString m_statusLine;
    bool m_isWorking = false;
    bool m_isMenuOpen = false;
    bool m_successWaitsForCopy = false;
    bool m_successPending = false;
    std::function<void()> m_pendingPresentation;
    quint64 m_refreshGeneration = 0;
    double m_timeScale = 1.0;

    std::unique_ptr<QMenu> m_menu;
    QMenu* m_presetMenu = nullptr;
    QAction* m_statusLineItem = nullptr;
    QAction* m_openPanelItem = nullptr;
    QAction* m_settingsItem = nullptr;
    QAction* m_quitItem = nullptr;
};

} // namespace quillet
