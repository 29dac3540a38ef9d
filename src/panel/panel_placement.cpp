/*
 * Applies the fixed anchor offset first and then clamps the result into the frame, so an origin
 * from elsewhere can go through the clamp alone. The functions use nothing but their arguments and
 * the constants.
 */
#include "panel/panel_placement.h"

#include <QtGlobal>

#include <cmath>

namespace quillet {

namespace {

constexpr int anchorLeft = 24;
constexpr int anchorBelow = 12;
constexpr int margin = 8;

} // namespace

QPoint panelOrigin(const QPoint& anchor, const QSize& panel, const QRect& visibleFrame) {
    return keptInside(QPoint(anchor.x() - anchorLeft, anchor.y() + anchorBelow), panel,
                      visibleFrame);
}

QPoint keptInside(const QPoint& origin, const QSize& panel, const QRect& visibleFrame) {
    // x + width, not QRect::right(), which is one pixel short of the edge.
    const QRect& v = visibleFrame;
    int left = origin.x();
    int top = origin.y();
    left = qMax(left, v.x() + margin);
    left = qMin(left, v.x() + v.width() - panel.width() - margin);
    // The last clamp wins, so the bottom is handled before the top. With a frame from 0 to 600 and
    // a panel 700 tall, this line gives -108 and the next brings it back to 8.
    top = qMin(top, v.y() + v.height() - panel.height() - margin);
    top = qMax(top, v.y() + margin);
    return {left, top};
}

QRect visibleFrameAt(const QPoint& point, const QList<ScreenFrame>& screens) {
    for (const ScreenFrame& screen : screens) {
        if (screen.geometry.contains(point))
            return screen.visibleFrame;
    }
    return screens.isEmpty() ? QRect() : screens.first().visibleFrame;
}

QPoint centredAnchor(const QRect& visibleFrame) {
    const QRect& v = visibleFrame;
    const double x = v.x() + v.width() / 2.0;
    // A frame at y 0 that is 1000 high gives 500 - 150 = 350.
    const double y = v.y() + v.height() / 2.0 - 0.15 * v.height();
    return {int(std::lround(x)), int(std::lround(y))};
}

} // namespace quillet
