/*
 * Raises a push button's minimum width to its label plus a full margin and frame on each side.
 */
#include "widgets/button_label_margins.h"

#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>

#include <algorithm>

namespace quillet {

void useStyleButtonMargins(QPushButton* button) {
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    const QStyle* style = button->style();
    const int margin = style->pixelMetric(QStyle::PM_ButtonMargin, &option, button) +
                       style->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, button);
    const int label = button->fontMetrics().size(Qt::TextShowMnemonic, button->text()).width();
    // With a label of 100 and a margin of 8 this asks for 116; a larger minimum already set stays.
    button->setMinimumWidth(std::max(button->minimumWidth(), label + 2 * margin));
}

} // namespace quillet
