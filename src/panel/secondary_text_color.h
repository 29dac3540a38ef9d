#pragma once

class QWidget;

namespace quillet {

// Draws the widget's text in the secondary colour of its palette (the placeholder tone), the
// way the interface shows lesser lines. Call again on a palette change.
void useSecondaryTextColor(QWidget* widget);

} // namespace quillet
