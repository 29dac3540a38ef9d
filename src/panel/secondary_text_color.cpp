/*
 * Writes the current colour group's placeholder colour into WindowText for every colour group,
 * disabled included.
 */
#include "panel/secondary_text_color.h"

#include <QWidget>

namespace quillet {

void useSecondaryTextColor(QWidget* widget) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
    widget->setPalette(palette);
}

} // namespace quillet
