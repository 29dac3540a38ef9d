/*
 * Checks the arithmetic that places the panel: picking the screen frame for a pointer, finding an
 * anchor in a frame, and turning an anchor into a top-left corner that keeps the panel inside.
 * Each function is called with plain points, sizes and rectangles from a table and its result is
 * compared with the expected one. No real screen or window is involved, so the rows can describe
 * screen layouts the machine does not have.
 */
#include "panel/panel_placement.h"

#include <QTest>

using namespace quillet;

// Lets a table column hold a list of screens; it has to stand before the first use of the type as
// a column.
Q_DECLARE_METATYPE(QList<ScreenFrame>)

class TestPanelPlacement : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void thePanelStaysInsideTheVisibleFrame_data() {
        QTest::addColumn<QPoint>("anchor");
        QTest::addColumn<QSize>("panel");
        QTest::addColumn<QRect>("frame");
        QTest::addColumn<QPoint>("origin");
        const QSize panel(440, 120);
        const QRect screen(0, 0, 1280, 800);
        QTest::newRow("free: 24 left of the pointer, 12 below")
            << QPoint(500, 300) << panel << screen << QPoint(476, 312);
        // The pointer would give 1270 - 24 = 1246, but the panel must end 8 before 1280, so it
        // starts at 832.
        QTest::newRow("right edge: 8 inside")
            << QPoint(1270, 300) << panel << screen << QPoint(1280 - 440 - 8, 312);
        QTest::newRow("left edge") << QPoint(10, 300) << panel << screen << QPoint(8, 312);
        QTest::newRow("bottom edge: moved up, 8 above it")
            << QPoint(600, 790) << panel << screen << QPoint(576, 800 - 120 - 8);
        // 10 + 12 = 22 lies above the smallest allowed value, 24 + 8 = 32, which counts from the
        // visible frame and not from the screen's top.
        QTest::newRow("above the frame's top")
            << QPoint(600, 10) << panel << QRect(0, 24, 1280, 776) << QPoint(576, 32);
        QTest::newRow("second screen to the right, bottom-right corner")
            << QPoint(2290, 760) << panel << QRect(1280, 0, 1024, 768)
            << QPoint(1280 + 1024 - 440 - 8, 768 - 120 - 8);
        QTest::newRow("screen to the left of the primary")
            << QPoint(-1020, 100) << panel << QRect(-1024, 0, 1024, 768) << QPoint(-1016, 112);
        // The two limits contradict each other here: 8 from the left edge and -48 from the right
        // one. The right limit has the last word, so the panel sticks out on the left.
        QTest::newRow("wider than the frame: the right edge wins")
            << QPoint(100, 100) << panel << QRect(0, 0, 400, 300) << QPoint(400 - 440 - 8, 112);
        // Vertically the order is the other way round: the bottom limit gives -28, the top one 8,
        // and the top one wins, so the panel's upper part stays in view.
        QTest::newRow("taller than the frame: the top edge wins")
            << QPoint(100, 50) << panel << QRect(0, 0, 800, 100) << QPoint(76, 8);
    }
    void thePanelStaysInsideTheVisibleFrame() {
        QFETCH(QPoint, anchor);
        QFETCH(QSize, panel);
        QFETCH(QRect, frame);
        QFETCH(QPoint, origin);
        QCOMPARE(panelOrigin(anchor, panel, frame), origin);
    }

    // The screen the user works on is the one with the pointer; the first in the list is the
    // primary, taken when the pointer is on none.
    void theScreenWithThePointerIsTheOneUsed_data() {
        QTest::addColumn<QList<ScreenFrame>>("screens");
        QTest::addColumn<QPoint>("pointer");
        QTest::addColumn<QRect>("frame");
        // Each entry holds the whole screen first and then the part left free by bars. The pointer
        // is matched against the first, and the second is returned.
        const ScreenFrame primary{QRect(0, 0, 1280, 1024), QRect(0, 24, 1280, 1000)};
        const ScreenFrame right{QRect(1280, 0, 1024, 768), QRect(1280, 0, 1024, 740)};
        const ScreenFrame left{QRect(-1920, 0, 1920, 1080), QRect(-1920, 0, 1920, 1080)};
        const QList<ScreenFrame> three{primary, right, left};
        QTest::newRow("one screen")
            << QList<ScreenFrame>{primary} << QPoint(640, 500) << primary.visibleFrame;
        QTest::newRow("pointer on the primary")
            << three << QPoint(100, 100) << primary.visibleFrame;
        QTest::newRow("pointer on the screen to the right")
            << three << QPoint(1800, 300) << right.visibleFrame;
        QTest::newRow("pointer on the screen to the left")
            << three << QPoint(-5, 1000) << left.visibleFrame;
        // A screen 1280 wide covers columns 0 to 1279, so 1279 and 1280 belong to different
        // screens.
        QTest::newRow("the primary's last column")
            << three << QPoint(1279, 10) << primary.visibleFrame;
        QTest::newRow("the next screen's first column")
            << three << QPoint(1280, 10) << right.visibleFrame;
        // Row 760 is below the visible frame, which ends at 740, but still within the screen's 768
        // rows, so the screen counts as hit.
        QTest::newRow("in the panel bar of the screen, outside its visible frame")
            << three << QPoint(1800, 760) << right.visibleFrame;
        QTest::newRow("below the shorter screen, on none: the primary")
            << three << QPoint(1800, 900) << primary.visibleFrame;
        QTest::newRow("mirrored screens: the first")
            << QList<ScreenFrame>{primary, {primary.geometry, QRect(0, 0, 1280, 1024)}}
            << QPoint(10, 10) << primary.visibleFrame;
        // Without any screen the result is a null rectangle.
        QTest::newRow("no screens") << QList<ScreenFrame>() << QPoint(10, 10) << QRect();
    }
    void theScreenWithThePointerIsTheOneUsed() {
        QFETCH(QList<ScreenFrame>, screens);
        QFETCH(QPoint, pointer);
        QFETCH(QRect, frame);
        QCOMPARE(visibleFrameAt(pointer, screens), frame);
    }

    void theCentredAnchorLiesAboveTheMiddle_data() {
        QTest::addColumn<QRect>("frame");
        QTest::addColumn<QPoint>("anchor");
        // The anchor is centred across and lies 35 percent down: 800 * 0.35 = 280. Below the bar
        // it is 24 + 271.6, rounded to 296, and for the offset screen 268.8 becomes 269.
        QTest::newRow("whole screen") << QRect(0, 0, 1280, 800) << QPoint(640, 280);
        QTest::newRow("below a top bar") << QRect(0, 24, 1280, 776) << QPoint(640, 296);
        QTest::newRow("offset screen") << QRect(1280, 0, 1024, 768) << QPoint(1792, 269);
    }
    void theCentredAnchorLiesAboveTheMiddle() {
        QFETCH(QRect, frame);
        QFETCH(QPoint, anchor);
        QCOMPARE(centredAnchor(frame), anchor);
    }
};

// Runs without an application object, which is enough as long as the tested functions only
// calculate.
QTEST_APPLESS_MAIN(TestPanelPlacement)
#include "tst_panel_placement.moc"
