#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>

namespace quillet {

// Where the panel goes, in Qt's global coordinates (y grows downwards). The panel's top-left
// corner lies 24 pixels left of and 12 below the anchor, kept 8 pixels inside the visible
// frame. Where the panel is wider or taller than the frame, its right and top edges win.
QPoint panelOrigin(const QPoint& anchor, const QSize& panel, const QRect& visibleFrame);

// An origin moved as little as needed to keep the panel inside the frame by the same rules.
QPoint keptInside(const QPoint& origin, const QSize& panel, const QRect& visibleFrame);

// One screen as placement sees it: all of it, and the part that windows may cover.
struct ScreenFrame {
    QRect geometry;
    QRect visibleFrame;
};

// The visible frame of the first of screens whose geometry holds point; when none does, of
// the first screen, the primary; with no screens, an empty rectangle.
QRect visibleFrameAt(const QPoint& point, const QList<ScreenFrame>& screens);

// The anchor of a centred presentation: the frame's horizontal middle, 15 % of its height
// above its vertical middle.
QPoint centredAnchor(const QRect& visibleFrame);

} // namespace quillet
