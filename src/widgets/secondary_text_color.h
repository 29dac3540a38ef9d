#pragma once

#include <QColor>

class QPalette;
class QWidget;

namespace quillet {

// The palette's secondary colour for text and symbols (the placeholder tone).
QColor secondaryTextColor(const QPalette& palette);

// Draws the widget's text in the secondary colour of its palette (the placeholder tone), the
// way the interface shows lesser lines. Call again on a palette change.
void useSecondaryTextColor(QWidget* widget);

} // namespace quillet
