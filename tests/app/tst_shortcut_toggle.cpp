/*
 * Calls the shortcut's toggle twice on a panel controller: the first call has to open the panel in
 * the right place, the second to close it. WAYLAND_DISPLAY selects the place that is expected, the
 * pointer when it is empty and the centred anchor when it names a display.
 */
#include "app/app_delegate.h"
#include "panel/fix_panel_controller.h"
#include "panel/panel_placement.h"
#include "panel/scripted_transformer.h"
#include "platform/user_defaults.h"
#include "presets/preset_store.h"
#include "rewrite/rewrite_coordinator.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWidget>

using namespace quillet;
using namespace quillet::test;

// What the shortcut does to the panel: where it opens it, and that it closes it again.
class TestShortcutToggle : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void thePanelOpensAtThePointerWhereItsPositionIsKnown_data() {
        QTest::addColumn<QByteArray>("waylandDisplay");
        QTest::addColumn<bool>("atThePointer");
        QTest::newRow("X11: at the pointer") << QByteArray() << true;
        // A Wayland client never learns where the pointer is: the panel opens as Open Panel
        // opens it, whatever QCursor says.
        QTest::newRow("Wayland: above the centre") << QByteArray("wayland-0") << false;
    }
    void thePanelOpensAtThePointerWhereItsPositionIsKnown() {
        QFETCH(QByteArray, waylandDisplay);
        QFETCH(bool, atThePointer);
        // The X11 row sets the variable to an empty value, which therefore has to count as no
        // Wayland session.
        qputenv("WAYLAND_DISPLAY", waylandDisplay);

        ScriptedTransformer transformer;
        RewriteCoordinator coordinator{transformer};
        PresetStore store{UserDefaults::standard()};
        FixPanelController controller{store, coordinator, [](const QString&) { return true; }};
        const QRect frame = QGuiApplication::primaryScreen()->availableGeometry();
        // Close to a corner, so a panel opened above the centre cannot pass for one opened at the
        // pointer.
        const QPoint pointer = frame.topLeft() + QPoint(40, 30);
        QCursor::setPos(pointer);
        // The window system may move the pointer a little later, so wait until it has arrived
        // before the toggle reads it.
        QTRY_COMPARE(QCursor::pos(), pointer);

        AppDelegate::toggleFixPanel(&controller);
        QVERIFY(controller.isPanelVisible());
        QWidget* panel = controller.panel();
        const QPoint anchor = atThePointer ? pointer : centredAnchor(frame);
        // The expected corner is worked out from the size the panel has once it is shown, with the
        // same placement function for both anchors.
        QCOMPARE(panel->pos(), panelOrigin(anchor, panel->size(), frame));
        QVERIFY(!controller.model().showsShortcutHint());

        AppDelegate::toggleFixPanel(&controller);
        QVERIFY(!controller.isPanelVisible());
        qunsetenv("WAYLAND_DISPLAY");
    }
};

QTEST_MAIN(TestShortcutToggle)
#include "tst_shortcut_toggle.moc"
