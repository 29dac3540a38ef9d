/*
 * Puts the placeholder colour of a palette into the text role of the widget's own palette, leaving
 * its other roles alone.
 */
#include "widgets/secondary_text_color.h"

#include <QWidget>

namespace quillet {

QColor secondaryTextColor(const QPalette& palette) {
    return palette.color(QPalette::PlaceholderText);
}

void useSecondaryTextColor(QWidget* widget) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, secondaryTextColor(palette));
    widget->setPalette(palette);
}

} // namespace quillet
