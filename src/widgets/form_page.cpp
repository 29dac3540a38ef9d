/*
 * Puts the sections in a column inside a frameless scroll area that fills the page.
 */
#include "widgets/form_page.h"

#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>

namespace quillet {

void layOutFormPage(QWidget* page, const QList<QWidget*>& sections) {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setSpacing(16);
    for (QWidget* section : sections)
        column->addWidget(section);
    // The stretch takes the spare height, so the sections keep their place at the top instead of
    // spreading out.
    column->addStretch(1);

    auto* scroll = new QScrollArea(page);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(content);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);
}

} // namespace quillet
