#include "panel/fix_panel_controller.h"

#include "panel/fix_panel_view.h"
#include "panel/panel_placement.h"
#include "platform/windows/x11_focus_watch.h"
#include "platform/windows/x11_window_hints.h"
#include "presets/preset_store.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QPainterPath>
#include <QRegion>
#include <QScreen>
#include <QWindow>

namespace quillet {

namespace {

// The screens as placement sees them, the primary first.
QList<ScreenFrame> screenFrames() {
    QList<ScreenFrame> frames;
    QScreen* primary = QGuiApplication::primaryScreen();
    if (primary)
        frames.append({primary->geometry(), primary->availableGeometry()});
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen != primary)
            frames.append({screen->geometry(), screen->availableGeometry()});
    }
    return frames;
}

} // namespace

FixPanelController::FixPanelController(RewriteCoordinator& coordinator, QObject* parent)
    : FixPanelController(PresetStore::shared(), coordinator, FixPanelModel::defaultCopyResult(),
                         parent) {}

FixPanelController::FixPanelController(PresetStore& store, RewriteCoordinator& coordinator,
                                       FixPanelModel::CopyResult copyResult, QObject* parent)
    : QObject(parent)
    , m_model(std::make_unique<FixPanelModel>(store, coordinator, std::move(copyResult))) {}

FixPanelController::~FixPanelController() {
    // The panel goes before the model it shows, and tells this controller nothing on its way.
    if (m_panel)
        m_panel->removeEventFilter(this);
    m_focusWatch.reset();
    m_panel.reset();
}

QWidget* FixPanelController::panel() const {
    return m_panel.get();
}

bool FixPanelController::isPanelVisible() const {
    return m_panel && m_panel->isVisible();
}

void FixPanelController::makePanelIfNeeded() {
    if (m_panel)
        return;
    m_panel = std::make_unique<FixPanelView>(*m_model, [this] { handleCancel(); });
    m_panel->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    // The rounded corners show what lies behind wherever a compositor draws the screen.
    m_panel->setAttribute(Qt::WA_TranslucentBackground);
    m_panel->setWindowTitle(tr("Quillet"));
    m_panel->winId();
    m_focusWatch = std::make_unique<X11FocusWatch>(m_panel->windowHandle());
    connect(m_focusWatch.get(), &X11FocusWatch::focusedIn, this, [this] {
        m_hadKeyboard = true;
        // Hidden and shown again within Qt's grace period for focus changes, the panel is
        // still Qt's focus window, so the keyboard coming back changes nothing there: the
        // widgets would never learn that their window is active, nor the editor get the keys.
        if (m_panel->isVisible() && QGuiApplication::focusWindow() == m_panel->windowHandle() &&
            QApplication::activeWindow() != m_panel.get())
            QApplication::setActiveWindow(m_panel.get());
    });
    connect(m_focusWatch.get(), &X11FocusWatch::focusLeftDuringGrab, this,
            &FixPanelController::handleLossOfKeyboard);
    m_panel->installEventFilter(this);
}

void FixPanelController::prepareWindow() {
    QWindow* window = m_panel->windowHandle();
    if (!window) {
        m_panel->winId();
        window = m_panel->windowHandle();
    }
    if (!m_panel->isVisible()) {
        setOnAllDesktops(window);
        setSkippedByTaskSwitchers(window);
    }
    m_compositing = isCompositing(window);
    updateMask();
}

void FixPanelController::updateMask() {
    // Without a compositor transparent pixels are not see-through: cut the corners off.
    if (m_compositing) {
        m_panel->clearMask();
        return;
    }
    QPainterPath shape;
    shape.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(m_panel->size())), FixPanelView::cornerRadius,
                         FixPanelView::cornerRadius);
    m_panel->setMask(QRegion(shape.toFillPolygon().toPolygon()));
}

void FixPanelController::show(const QPoint& anchor) {
    makePanelIfNeeded();
    m_panel->fitToContent();
    const QRect visible = visibleFrameAt(anchor, screenFrames());
    m_panel->move(panelOrigin(anchor, m_panel->size(), visible));
    if (!m_panel->isVisible())
        m_hadKeyboard = false;
    prepareWindow();
    const QByteArray startupId = std::exchange(m_launchStartupId, QByteArray());
    if (!m_panel->isVisible())
        setStartupId(m_panel->windowHandle(), startupId);
    m_panel->show();
    m_panel->raise();
    m_panel->activateWindow();
    announceLaunchShown(m_panel->windowHandle(), startupId);
    m_model->setPresentationID(QUuid::createUuid());
}

void FixPanelController::presentCentered(const std::optional<QString>& sample) {
    if (sample && m_model->text().isEmpty())
        m_model->setText(*sample);
    m_model->setShowsShortcutHint(true);
    showCentered();
}

void FixPanelController::showCentered() {
    // The screen the user works on is the one with the pointer; the primary is only where
    // the pointer is on none.
    show(centredAnchor(visibleFrameAt(QCursor::pos(), screenFrames())));
}

void FixPanelController::handleCancel() {
    if (m_model->stage().kind() == FixPanelModel::Stage::Kind::Working) {
        m_model->cancel();
        return;
    }
    m_model->reset();
    hidePanel();
}

void FixPanelController::hidePanel() {
    if (m_panel)
        m_panel->hide();
}

void FixPanelController::keepInsideScreen() {
    // The panel grows downwards when a result line or more text lines appear; near the bottom
    // of the screen it would then reach past it. The same bounds as when it was placed.
    QScreen* screen = m_panel->screen();
    if (!screen)
        return;
    const QPoint origin = keptInside(m_panel->pos(), m_panel->size(), screen->availableGeometry());
    if (origin != m_panel->pos())
        m_panel->move(origin);
}

bool FixPanelController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_panel.get() && event->type() == QEvent::Resize) {
        updateMask();
        if (m_panel->isVisible())
            keepInsideScreen();
    }
    // A grab lends the keyboard away, our own shortcut's while its chord is down: the panel
    // keeps the focus and gets the keyboard back on release, and the chord decides then.
    if (watched == m_panel.get() && event->type() == QEvent::WindowDeactivate &&
        !m_focusWatch->isKeyboardGrabbed())
        handleLossOfKeyboard();
    return QObject::eventFilter(watched, event);
}

void FixPanelController::handleLossOfKeyboard() {
    // A click into another window: outside a run the panel empties and goes away. On X11 only
    // once the panel really had the keyboard in this showing: Qt may still deliver the loss of
    // the keyboard from the showing before.
    const bool hadKeyboard = m_hadKeyboard || !m_focusWatch->isWatching();
    if (m_panel->isVisible() && hadKeyboard &&
        m_model->stage().kind() != FixPanelModel::Stage::Kind::Working) {
        m_model->reset();
        hidePanel();
    }
}

} // namespace quillet
