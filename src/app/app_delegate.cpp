#include "app/app_delegate.h"

#include "app/settings_file_notice.h"
#include "app/status_item_controller.h"
#include "controllers/hot_key_controller.h"
#include "controllers/updater_controller.h"
#include "panel/fix_panel_controller.h"
#include "panel/fix_panel_model.h"
#include "platform/display_server.h"
#include "platform/session/wake_monitor.h"
#include "platform/shortcut/global_shortcuts.h"
#include "platform/user_defaults.h"
#include "presets/preset_store.h"
#include "presets/preset_transfer.h"
#include "presets/sample_text.h"
#include "providers/foundation_models_provider.h"
#include "rewrite/provider_hub.h"
#include "rewrite/rewrite_coordinator.h"
#include "window/main/main_menu.h"
#include "window/main/main_view_panes.h"
#include "window/main/main_window.h"
#include "window/main/main_window_model.h"
#include "window/main/main_window_presenter.h"

#include <QCoreApplication>
#include <QCursor>
#include <QMainWindow>
#include <QMenuBar>
#include <QPointer>
#include <QTimer>

namespace quillet {

namespace {

const QString hasSeenPanelKey = QStringLiteral("quillet.panel.has-seen");

} // namespace

AppDelegate::AppDelegate(QObject* parent)
    : QObject(parent)
    , m_coordinator(std::make_unique<RewriteCoordinator>(ProviderHub::shared()))
    , m_updater(std::make_unique<UpdaterController>()) {
    // Each new main window gets its panes and the main menu, whose preset commands are ours.
    MainWindowPresenter::Setup setup;
    setup.makePanes = &mainViewPanes;
    setup.prepareWindow = [self = QPointer(this)](QMainWindow& window) {
        // The window's own target: the standard commands work for as long as its menu does.
        auto* target = new MainMenuTarget(&window);
        // The presenter may build a window after we are gone.
        if (self) {
            connect(target, &MainMenuTarget::settingsRequested, self, &AppDelegate::showSettings);
            connect(target, &MainMenuTarget::importPresetsRequested, self,
                    &AppDelegate::importPresets);
            connect(target, &MainMenuTarget::exportPresetsRequested, self,
                    &AppDelegate::exportPresets);
            connect(target, &MainMenuTarget::addFromPackRequested, self, &AppDelegate::addFromPack);
        }
        buildMainMenu(window.menuBar(), target);
    };
    MainWindowPresenter::shared().setSetup(std::move(setup));
}

AppDelegate::~AppDelegate() = default;

QString AppDelegate::sampleText() {
    return firstRunSampleText();
}

void AppDelegate::applicationDidFinishLaunching() {
    // Bound to the delegate: a delegate gone before the loop runs starts nothing.
    QTimer::singleShot(0, this, &AppDelegate::finishLaunching);
}

void AppDelegate::finishLaunching() {
    // The user hears of a settings file that could not be used, and of saves that fail.
    m_settingsFileNotice = std::make_unique<SettingsFileNotice>(UserDefaults::standard());

    // 1. Whether the on-device model can run decides which default presets are installed.
    const bool onDeviceAvailable = !FoundationModelsProvider().unavailabilityMessage();
    // 2.
    PresetStore::shared().ensureDefaultPresets(onDeviceAvailable);

    // 3. The panel.
    m_fixPanel = std::make_unique<FixPanelController>(*m_coordinator);
    connect(&m_fixPanel->model(), &FixPanelModel::openPresetsRequested, this,
            &AppDelegate::openPresets);

    // 4. The tray item; a success waits there until the panel has put it on the clipboard.
    m_statusItem = std::make_unique<StatusItemController>(*m_coordinator, *m_updater);
    m_statusItem->setSuccessWaitsForCopy(true);
    connect(m_statusItem.get(), &StatusItemController::openPanelRequested, m_fixPanel.get(),
            [panel = m_fixPanel.get()] { panel->presentCentered(std::nullopt); });
    connect(m_statusItem.get(), &StatusItemController::settingsRequested, m_statusItem.get(),
            [item = m_statusItem.get(), updater = m_updater.get()] {
                quillet::showMainWindow(*updater, true, item->changeCallback());
            });
    connect(m_statusItem.get(), &StatusItemController::quitRequested, qApp,
            &QCoreApplication::quit);
    connect(&m_fixPanel->model(), &FixPanelModel::resultDelivered, m_statusItem.get(),
            [item = m_statusItem.get()](FixPanelModel::ResultDelivery delivery) {
                switch (delivery) {
                case FixPanelModel::ResultDelivery::Copied:
                    item->resultCopied();
                    break;
                case FixPanelModel::ResultDelivery::CopyFailed:
                    item->resultCopyFailed(FixPanelModel::copyFailedMessage());
                    break;
                case FixPanelModel::ResultDelivery::Dropped:
                    item->resultDropped();
                    break;
                }
            });

    // 5.
    m_updater->startIfConfigured();

    // 6. From here on the shortcut toggles the panel.
    m_hotKey = std::make_unique<HotKeyController>(
        m_fixPanel.get(), [panel = QPointer(m_fixPanel.get())] { toggleFixPanel(panel.data()); },
        GlobalShortcuts::shared());

    // 7. Each wake prewarms the active preset again.
    m_wakeObserver = new WakeMonitor(this);
    connect(m_wakeObserver, &WakeMonitor::woke, this, &AppDelegate::prewarmActivePreset);

    // 8. Once now, without waiting for it.
    prewarmActivePreset();

    // 9. The very first launch shows what the panel does.
    UserDefaults& defaults = UserDefaults::standard();
    if (!defaults.value(hasSeenPanelKey).toBool()) {
        defaults.setValue(hasSeenPanelKey, true);
        m_fixPanel->presentCentered(sampleText());
    }
    Q_EMIT launched();
}

void AppDelegate::applicationWillTerminate() {
    delete m_wakeObserver;
    m_wakeObserver = nullptr;
}

void AppDelegate::toggleFixPanel(FixPanelController* fixPanel) {
    if (!fixPanel)
        return;
    if (fixPanel->isPanelVisible()) {
        fixPanel->model().reset(); // also ends a run in progress
        fixPanel->hidePanel();
    } else if (isPointerPositionKnown()) {
        fixPanel->show(QCursor::pos());
    } else {
        fixPanel->showCentered();
    }
}

void AppDelegate::handleSecondLaunch() {
    showMainWindow(false);
}

void AppDelegate::handlePanelToggleRequest(const QByteArray& startupId) {
    if (m_fixPanel) {
        m_fixPanel->setLaunchStartupId(startupId);
        toggleFixPanel(m_fixPanel.get());
        return;
    }
    // The first run's panel may already be up then; it stays.
    connect(
        this, &AppDelegate::launched, this,
        [this] {
            if (!m_fixPanel->isPanelVisible())
                toggleFixPanel(m_fixPanel.get());
        },
        Qt::SingleShotConnection);
}

std::function<void()> AppDelegate::changeCallback() {
    return [self = QPointer(this)] {
        if (self)
            self->prewarmActivePreset();
    };
}

void AppDelegate::showMainWindow(bool showingSettings) {
    quillet::showMainWindow(*m_updater, showingSettings, changeCallback());
}

void AppDelegate::showSettings() {
    showMainWindow(true);
}

void AppDelegate::importPresets() {
    showMainWindow(false);
    PresetTransfer::importPresets(PresetStore::shared(), this,
                                  [this](std::optional<QUuid>) { prewarmActivePreset(); });
}

void AppDelegate::exportPresets() {
    showMainWindow(false);
    PresetTransfer::exportAllPresets(PresetStore::shared(), this);
}

void AppDelegate::addFromPack() {
    showMainWindow(false);
    MainWindowModel& model = MainWindowModel::shared();
    model.prepareSelection(false);
    model.setShowingPackPicker(true);
}

void AppDelegate::openPresets() {
    showMainWindow(false);
}

void AppDelegate::prewarmActivePreset() {
    QTimer::singleShot(0, this,
                       [this] { m_coordinator->prewarm(PresetStore::shared().activePreset()); });
}

} // namespace quillet
