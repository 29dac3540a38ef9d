/*
 * Builds a two-column form on a grid, counting its own rows and remembering which label belongs to
 * which field. That map lets a row be shown or hidden, and labels be aligned, from the field
 * alone.
 */
#include "widgets/form_rows.h"

#include <QLabel>
#include <QStyle>
#include <QWidget>

#include <algorithm>

namespace quillet {

FormRows::FormRows(QWidget* parent)
    : QGridLayout(parent) {
    setColumnStretch(1, 1);
}

int FormRows::appendRow() {
    // Returns the row before counting it: 0, then 1. The add functions take their rows here, so no
    // two share one.
    return m_rowCount++;
}

QLabel* FormRows::addRow(const QString& label, QWidget* field) {
    auto* title = new QLabel(label, parentWidget());
    title->setBuddy(field);
    addRow(title, field);
    return title;
}

void FormRows::addRow(QLabel* label, QWidget* field) {
    const int row = appendRow();
    const QStyle* style = parentWidget() ? parentWidget()->style() : nullptr;
    const Qt::Alignment side =
        style ? Qt::Alignment(style->styleHint(QStyle::SH_FormLayoutLabelAlignment))
              : Qt::AlignLeft;
    addWidget(label, row, 0, (side & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter);
    addWidget(field, row, 1);
    m_labels.insert(field, label);
}

void FormRows::addFieldRow(QWidget* field) {
    addWidget(field, appendRow(), 1, Qt::AlignLeft);
}

void FormRows::addSpanningRow(QWidget* widget) {
    addWidget(widget, appendRow(), 0, 1, 2);
}

void FormRows::setRowVisible(QWidget* field, bool visible) {
    if (QLabel* label = labelForField(field))
        label->setVisible(visible);
    field->setVisible(visible);
}

bool FormRows::isRowVisible(QWidget* field) const {
    // Asks for the explicit hidden flag, not isVisible(), which is false for every row while the
    // window is not shown.
    return !field->isHidden();
}

QLabel* FormRows::labelForField(QWidget* field) const {
    return m_labels.value(field);
}

void FormRows::alignLabels(const QList<FormRows*>& forms) {
    int width = 0;
    // The widest label must be known across all forms before any is set, hence two passes.
    for (const FormRows* form : forms)
        for (QLabel* label : form->m_labels)
            width = std::max(width, label->sizeHint().width());
    for (const FormRows* form : forms)
        for (QLabel* label : form->m_labels)
            label->setMinimumWidth(width);
}

} // namespace quillet
