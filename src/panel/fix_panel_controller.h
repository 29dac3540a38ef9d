#pragma once

#include "panel/fix_panel_model.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class QPoint;
class QWidget;

namespace quillet {

class FixPanelView;
class X11FocusWatch;
class PresetStore;
class RewriteCoordinator;

// Owns the floating panel and its model. The panel is made on its first showing and then only
// ever hidden: a frameless tool window that stays on top on every desktop, out of the task
// bar, that takes the keyboard when shown. Escape and a click elsewhere empty and hide it,
// except that during a run Escape only cancels the run and a click elsewhere changes nothing.
// A grab that takes the keyboard for a while, as the shortcut's while its chord is held, is
// not a click elsewhere.
class FixPanelController : public QObject {
    Q_OBJECT
public:
    // The program's controller: the shared preset store and the concealed clipboard.
    explicit FixPanelController(RewriteCoordinator& coordinator, QObject* parent = nullptr);
    // store and coordinator must outlive the controller.
    FixPanelController(PresetStore& store, RewriteCoordinator& coordinator,
                       FixPanelModel::CopyResult copyResult, QObject* parent = nullptr);
    ~FixPanelController() override;

    FixPanelModel& model() { return *m_model; }
    // None until the first showing.
    QWidget* panel() const;
    bool isPanelVisible() const;

    // Shows the panel near anchor (Qt's global coordinates), inside the visible frame of the
    // screen under it, and gives its editor the keyboard.
    void show(const QPoint& anchor);
    // Shows the panel above the middle of the screen with the pointer (else the primary) with
    // the shortcut hint; a sample goes into an empty panel only.
    void presentCentered(const std::optional<QString>& sample);
    // Shows the panel a little above the centre of the screen the user works on, without the
    // hint: where the shortcut opens it when the pointer's position is not known.
    void showCentered();
    // The next showing is the one that the launch with this startup id asked for.
    void setLaunchStartupId(const QByteArray& startupId) { m_launchStartupId = startupId; }
    // Escape: cancels a run and keeps the panel, else empties and hides it.
    void handleCancel();
    // Hides the panel as it is; whoever hides it this way resets the model first.
    void hidePanel();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void makePanelIfNeeded();
    void prepareWindow();
    void updateMask();
    void keepInsideScreen();
    void handleLossOfKeyboard();

    std::unique_ptr<FixPanelModel> m_model;
    std::unique_ptr<FixPanelView> m_panel;
    std::unique_ptr<X11FocusWatch> m_focusWatch;
    bool m_compositing = true;
    // Whether the X server gave the panel the keyboard since it was last shown.
    bool m_hadKeyboard = false;
    QByteArray m_launchStartupId;
};

} // namespace quillet
