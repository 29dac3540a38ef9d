/*
 * Shows the rewrite's progress on the tray item and runs the item's menu. Coordinator states go
 * through onCoordinatorState() to apply(), which sets the look and, after an outcome, starts a
 * timer back to idle; refreshStatus() then asks for the readiness line in two chained requests.
 * m_isMenuOpen decides whether the shortcut is off and whether a presentation must wait, so
 * opening and closing go through menuWillOpen() and menuDidClose(). Several steps are put off to a
 * later turn of the event loop, so that the current handler finishes first.
 */
#include "app/status_item_controller.h"

#include "platform/clock/continuous_timer.h"
#include "platform/session/accessibility_announcer.h"
#include "platform/shortcut/global_shortcuts.h"
#include "platform/tray/action_text.h"
#include "platform/tray/status_item.h"
#include "presets/preset_store.h"
#include "rewrite/rewrite_coordinator.h"

#include <QAction>
#include <QGuiApplication>
#include <QKeySequence>
#include <QMenu>
#include <QTimer>

#include <chrono>

namespace quillet {

namespace {

const QString idleSymbol = QStringLiteral("wand.and.sparkles");

// How long a menu may stay open, as far as the shortcut is concerned, when the tray never says
// that it closed: a tray host that forgets would otherwise leave the shortcut off for good.
constexpr int menuWatchdogMs = 10000;
// How often to look whether the keys held when the menu closed are up.
constexpr int chordReleasePollMs = 40;

// The paste shortcut as this platform writes it, for example Ctrl+V, for the spoken success
// message.
QString pasteKeyText() {
    return QKeySequence(QKeySequence::Paste).toString(QKeySequence::NativeText);
}

} // namespace

StatusItemController::StatusItemController(RewriteCoordinator& coordinator,
                                           UpdaterController& updater, QObject* parent)
    : StatusItemController(coordinator, updater, PresetStore::shared(), GlobalShortcuts::shared(),
                           AccessibilityAnnouncer::shared(), parent) {}

StatusItemController::StatusItemController(RewriteCoordinator& coordinator,
                                           UpdaterController& updater, PresetStore& store,
                                           GlobalShortcuts& shortcuts,
                                           AccessibilityAnnouncer& announcer, QObject* parent)
    : QObject(parent)
    , m_coordinator(coordinator)
    , m_updater(updater)
    , m_store(store)
    , m_shortcuts(shortcuts)
    , m_announcer(announcer)
    , m_item(std::make_unique<StatusItem>())
    , m_feedbackReset(std::make_unique<ContinuousTimer>())
    , m_statusLine(tr("Status: Checking…")) {
    connect(m_feedbackReset.get(), &ContinuousTimer::timeout, this,
            &StatusItemController::returnToIdle);

    // Button, then menu, then the item goes up with its first look.
    m_item->setSymbol(idleSymbol);
    m_item->setToolTip(tr("Quillet"));
    m_item->setAccessibilityLabel(tr("Quillet"));
    m_item->setAccessibilityHelp(tr("Opens the Quillet menu"));
    m_item->setAccessibilityValue(tr("Idle"));
    // Must come before setMenu() and syncMenu(), which use the menu and the actions created here.
    configureMenu();
    m_item->setMenu(m_menu.get());
    m_item->show();
    syncMenu();

    // Last, because it starts a refresh whose answers write to the item and the menu's actions.
    installUIHandler();
}

// Defined here, where the types held by unique_ptr are complete; the header only declares them.
StatusItemController::~StatusItemController() = default;

void StatusItemController::configureMenu() {
    m_menu = std::make_unique<QMenu>();
    m_menu->setAccessibleName(tr("Quillet"));

    m_statusLineItem = m_menu->addAction(literalActionText(m_statusLine));
    // The line only informs, so it cannot be chosen.
    m_statusLineItem->setEnabled(false);
    m_statusLineItem->setStatusTip(tr("Current provider readiness"));
    m_statusLineItem->setWhatsThis(tr("Current provider readiness"));
    m_menu->addSeparator();

    m_openPanelItem = m_menu->addAction(tr("Open Panel"), this, &StatusItemController::openPanel);
    m_openPanelItem->setStatusTip(tr("Opens the Quillet panel"));
    m_openPanelItem->setWhatsThis(tr("Opens the Quillet panel"));
    m_shortcuts.bindAction(m_openPanelItem, rewriteFocusedField());

    m_presetMenu = m_menu->addMenu(tr("Preset"));
    m_menu->addSeparator();

    m_settingsItem = m_menu->addAction(tr("Settings…"), this, &StatusItemController::showSettings);
    m_settingsItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    m_menu->addSeparator();

    m_quitItem = m_menu->addAction(tr("Quit Quillet"), this, &StatusItemController::quit);
    m_quitItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));

    connect(m_menu.get(), &QMenu::aboutToShow, this, &StatusItemController::menuWillOpen);
    connect(m_menu.get(), &QMenu::aboutToHide, this, &StatusItemController::menuDidClose);
    // Choosing an item closes the menu, whether or not the tray says so.
    connect(m_menu.get(), &QMenu::triggered, this, [this] {
        // One turn later, so the chosen item's own handler has run and any presentation it
        // deferred is already stored when menuDidClose() looks for it. If aboutToHide came first,
        // the flag is down and nothing more happens.
        if (m_isMenuOpen)
            QTimer::singleShot(0, this, &StatusItemController::menuDidClose);
    });

    // Created stopped; enableShortcutOnceChordIsUp() starts it when a modifier is still held and
    // stops it once the shortcut is back on.
    m_chordReleaseWatch = new QTimer(this);
    m_chordReleaseWatch->setInterval(chordReleasePollMs);
    connect(m_chordReleaseWatch, &QTimer::timeout, this,
            &StatusItemController::enableShortcutOnceChordIsUp);

    m_menuWatchdog = new QTimer(this);
    m_menuWatchdog->setSingleShot(true);
    // Runs 10 seconds after the menu opened, at a time scale of 1. A menu still visible gets
    // another 10 seconds; otherwise the missing close is made up for here, which brings the
    // shortcut back.
    connect(m_menuWatchdog, &QTimer::timeout, this, [this] {
        if (!m_isMenuOpen)
            return;
        if (m_menu->isVisible()) // still open on screen: look again later
            m_menuWatchdog->start(int(menuWatchdogMs * m_timeScale));
        else
            menuDidClose();
    });

    rebuildPresetMenu();
}

// Copies the stored status line and the store's presets into the menu. Setting m_statusLine alone
// does not change what the menu shows.
void StatusItemController::syncMenu() {
    m_statusLineItem->setText(literalActionText(m_statusLine));
    m_openPanelItem->setEnabled(true);
    m_settingsItem->setEnabled(true);
    rebuildPresetMenu();
}

void StatusItemController::rebuildPresetMenu() {
    m_presetMenu->clear();
    const std::optional<Preset> active = m_store.activePreset();
    for (const Preset& preset : m_store.presets()) {
        QAction* item = m_presetMenu->addAction(literalActionText(preset.name));
        // The click handler keeps the id, not the preset: the loop's reference is gone by then,
        // and the store may have changed.
        const QString id = uuidText(preset.id);
        item->setData(id);
        item->setCheckable(true);
        // Without an active preset no item is checked.
        item->setChecked(active && active->id == preset.id);
        connect(item, &QAction::triggered, this, [this, id] { selectPreset(id); });
    }
}

void StatusItemController::setIcon(const QString& symbolName) {
    m_item->setSymbol(symbolName);
}

void StatusItemController::setButton(const QString& toolTip, const QString& value) {
    m_item->setToolTip(toolTip);
    m_item->setAccessibilityValue(value);
}

void StatusItemController::announce(const QString& text) {
    m_announcer.announce(text);
    Q_EMIT announced(text);
}

// The single place where a state becomes a look. Idle and Working stay until the next state; the
// outcomes also write the status line, except that Idle leaves it as it was, and start the timer
// back to idle.
void StatusItemController::apply(const OperationUIState& state) {
    // An earlier outcome's timer must not end this state. If a success starts its 2 seconds and
    // new work begins after 1, the timer would otherwise show idle in the middle of that work.
    m_feedbackReset->cancel();
    // Any applied state replaces a success still waiting for its copy, so a late word from the
    // panel no longer counts.
    m_successPending = false;
    switch (state.kind()) {
    case OperationUIState::Kind::Idle:
        m_isWorking = false;
        setIcon(idleSymbol);
        setButton(tr("Quillet"), tr("Idle"));
        break;
    case OperationUIState::Kind::Working:
        m_isWorking = true;
        setIcon(QStringLiteral("progress.indicator"));
        setButton(tr("Working"), tr("Working"));
        announce(tr("Working"));
        break;
    case OperationUIState::Kind::Success:
        m_isWorking = false;
        setIcon(QStringLiteral("checkmark.circle"));
        setButton(tr("Complete"), tr("Complete"));
        m_statusLine = tr("Status: Complete");
        announce(tr("Done. Copied. Press %1 to paste.").arg(pasteKeyText()));
        scheduleFeedbackReset(2);
        break;
    case OperationUIState::Kind::AlreadyClean:
        m_isWorking = false;
        setIcon(QStringLiteral("checkmark.circle"));
        setButton(tr("No change"), tr("No change"));
        m_statusLine = tr("Status: No change");
        announce(tr("No change needed. Nothing was copied."));
        scheduleFeedbackReset(3);
        break;
    case OperationUIState::Kind::ModelUnavailable: {
        m_isWorking = false;
        // A state of this kind has to carry its reason, which is read here without a test.
        const QString message = state.unavailableReason()->message();
        setIcon(QStringLiteral("exclamationmark.triangle"));
        setButton(message, tr("Model unavailable"));
        m_statusLine = tr("Status: Model unavailable");
        announce(tr("Model unavailable. %1").arg(message));
        scheduleFeedbackReset(3);
        break;
    }
    case OperationUIState::Kind::Error:
        m_isWorking = false;
        setIcon(QStringLiteral("exclamationmark.triangle"));
        setButton(state.text(), state.text());
        m_statusLine = tr("Status: %1").arg(state.text());
        announce(state.text());
        scheduleFeedbackReset(3);
        break;
    }
    // Brings the new status line into the menu, which may be open at this moment.
    syncMenu();
}

void StatusItemController::installUIHandler() {
    m_coordinator.setUIHandler(
        this, [this](const OperationUIState& state) { onCoordinatorState(state); });
    // Replaces the initial "Checking…" line once the answers arrive.
    refreshStatus();
}

void StatusItemController::onCoordinatorState(const OperationUIState& state) {
    if (state.kind() == OperationUIState::Kind::Success && m_successWaitsForCopy) {
        // Keep the working look until the panel says whether the result reached the clipboard.
        m_feedbackReset->cancel();
        // m_isWorking stays as it was, so a refresh in the meantime leaves the button's text
        // alone. The wait ends with one of the three result calls or with the next applied state.
        m_successPending = true;
        return;
    }
    apply(state);
}

// Like the two methods below, it acts only on a success held back by onCoordinatorState(). apply()
// clears the flag, so a second report for the same result does nothing.
void StatusItemController::resultCopied() {
    if (m_successPending)
        apply(OperationUIState::success());
}

void StatusItemController::resultCopyFailed(const QString& message) {
    if (m_successPending)
        apply(OperationUIState::error(message));
}

void StatusItemController::resultDropped() {
    if (m_successPending)
        apply(OperationUIState::idle());
}

bool StatusItemController::isFeedbackResetPending() const {
    return m_feedbackReset->isActive();
}

// With a time scale of 0.5, 3 seconds become 3 * 1000 * 0.5 = 1500 ms.
void StatusItemController::scheduleFeedbackReset(int seconds) {
    m_feedbackReset->start(std::chrono::milliseconds(qint64(seconds * 1000 * m_timeScale)));
}

// Resets the look only. The menu keeps the outcome's status line until the refresh, one turn
// later, has its answers.
void StatusItemController::returnToIdle() {
    setIcon(idleSymbol);
    setButton(tr("Quillet"), tr("Idle"));
    QTimer::singleShot(0, this, &StatusItemController::refreshStatus);
}

void StatusItemController::refreshStatus() {
    // A refresh that a later one overtook drops its answers.
    const quint64 generation = ++m_refreshGeneration;
    const std::optional<Preset> preset = m_store.activePreset();
    // The preset is captured by value, so both questions concern the same one even if the
    // selection changes in between.
    m_coordinator.statusLine(preset, this, [this, generation, preset](const QString& line) {
        if (generation != m_refreshGeneration)
            return;
        m_statusLine = line;
        m_coordinator.unavailableReason(
            preset, this, [this, generation](const std::optional<UnavailableReason>& reason) {
                // Tested again, since another refresh may have started between the first answer
                // and this one.
                if (generation != m_refreshGeneration)
                    return;
                // During a rewrite the tooltip keeps saying so; the status line in the menu is
                // still updated.
                if (!m_isWorking) {
                    if (reason)
                        setButton(reason->message(), tr("Model unavailable"));
                    else
                        setButton(tr("Quillet"), tr("Ready"));
                }
                syncMenu();
            });
    });
}

void StatusItemController::menuWillOpen() {
    if (m_isMenuOpen)
        return;
    m_isMenuOpen = true;
    // If the menu reopens while the keys of the last closing are still held, the running watch
    // must not turn the shortcut back on.
    m_chordReleaseWatch->stop();
    m_shortcuts.disable({rewriteFocusedField()});
    m_menuWatchdog->start(int(menuWatchdogMs * m_timeScale));
    // The menu opens with the last known line; the refresh started below corrects it when its
    // answers come.
    syncMenu();
    QTimer::singleShot(0, this, &StatusItemController::refreshStatus);
}

// Reached from aboutToHide, from a chosen item and from the watchdog. The first to arrive does the
// work and the others return at once.
void StatusItemController::menuDidClose() {
    if (!m_isMenuOpen)
        return;
    // Cleared before the call below, which would otherwise take the menu for open and leave the
    // shortcut off.
    m_isMenuOpen = false;
    m_menuWatchdog->stop();
    enableShortcutOnceChordIsUp();
    if (m_pendingPresentation) {
        // After the menu has gone: the presentation would otherwise open under it.
        std::function<void()> presentation = std::move(m_pendingPresentation);
        // A moved-from std::function has no specified content, so it is emptied explicitly;
        // hasPendingPresentation() relies on that.
        m_pendingPresentation = nullptr;
        QTimer::singleShot(0, this, std::move(presentation));
    }
}

void StatusItemController::enableShortcutOnceChordIsUp() {
    if (m_isMenuOpen) {
        m_chordReleaseWatch->stop();
        return;
    }
    // Keys still held as the menu closes went down while it was open: the menu took them
    // (Alt closes it). Were the shortcut on at once, the rest of such a chord would fire it,
    // so it comes back once the chord's modifiers are up. The key itself needs no watch: a
    // release whose press the grab never saw is not the shortcut's.
    const QKeySequence chord = m_shortcuts.shortcut(rewriteFocusedField());
    // Only the chord's first key combination counts. For Ctrl+Alt+Space the watch runs while Ctrl
    // or Alt is down, looking every 40 ms. With no shortcut set there is nothing to wait for.
    const Qt::KeyboardModifiers modifiers =
        chord.isEmpty() ? Qt::NoModifier : chord[0].keyboardModifiers();
    if (modifiers & QGuiApplication::queryKeyboardModifiers()) {
        m_chordReleaseWatch->start();
        return;
    }
    m_chordReleaseWatch->stop();
    m_shortcuts.enable({rewriteFocusedField()});
}

// Keeps one presentation at most: a second request while the menu is open replaces the first.
void StatusItemController::runOrDefer(std::function<void()> presentation) {
    if (m_isMenuOpen)
        m_pendingPresentation = std::move(presentation);
    else
        presentation();
}

void StatusItemController::openPanel() {
    runOrDefer([this] { Q_EMIT openPanelRequested(); });
}

void StatusItemController::showSettings() {
    runOrDefer([this] { Q_EMIT settingsRequested(); });
}

// Not deferred, unlike the two above: it is emitted at once, even with the menu open.
void StatusItemController::quit() {
    Q_EMIT quitRequested();
}

std::function<void()> StatusItemController::changeCallback() {
    // The main window keeps it for as long as it is open, which may be longer than we live.
    return [self = QPointer(this)] {
        if (self)
            self->startPrewarmAndRefresh();
    };
}

void StatusItemController::selectPreset(const QString& id) {
    // Text that is not a valid id leaves the selection unchanged.
    const std::optional<QUuid> uuid = uuidFromText(id);
    if (!uuid)
        return;
    m_store.selectPreset(*uuid);
    startPrewarmAndRefresh();
    // Moves the check mark now; the prewarm and the new status line follow later.
    syncMenu();
}

void StatusItemController::startPrewarmAndRefresh() {
    QTimer::singleShot(0, this, &StatusItemController::prewarmAndRefresh);
}

void StatusItemController::prewarmAndRefresh() {
    // The active preset is read when this runs, not when it was scheduled, so the latest selection
    // is prewarmed.
    m_coordinator.prewarm(m_store.activePreset());
    refreshStatus();
}

} // namespace quillet
