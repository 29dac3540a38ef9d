/*
 * Sets up a progress bar that shows activity without a value, sized from the font: a 16-pixel line
 * gives 64 by 10.
 */
#include "widgets/busy_indicator.h"

#include <QFontMetrics>

namespace quillet {

BusyIndicator::BusyIndicator(const QString& accessibleName, QWidget* parent)
    : QProgressBar(parent) {
    setRange(0, 0);
    setTextVisible(false);
    setAccessibleName(accessibleName);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize BusyIndicator::sizeHint() const {
    const int line = fontMetrics().height();
    return {line * 4, line / 2 + 2};
}

} // namespace quillet
