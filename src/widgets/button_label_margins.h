#pragma once

class QPushButton;

namespace quillet {

// Gives a push button whose label sets its width the style's button margin on each side of
// the label. Fusion counts that margin once for both sides together, which leaves a long
// label close against the frame. Call after the text is set.
void useStyleButtonMargins(QPushButton* button);

} // namespace quillet
