/*
 * Stacks a titled group box, which holds the form rows, above a footer that appears with its first
 * line.
 */
#include "widgets/form_section.h"

#include "widgets/callout_font.h"
#include "widgets/form_rows.h"

#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

namespace quillet {

// The box exists before the form that becomes its layout, and the footer before its own layout.
FormSection::FormSection(const QString& title, QWidget* parent)
    : QWidget(parent)
    , m_box(new QGroupBox(title, this))
    , m_form(new FormRows(m_box))
    , m_footer(new QWidget(this))
    , m_footerLayout(new QVBoxLayout(m_footer)) {
    m_box->setAccessibleName(title);
    m_footerLayout->setContentsMargins(8, 0, 8, 0);
    m_footerLayout->setSpacing(2);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(m_box);
    layout->addWidget(m_footer);
    // A hidden widget takes no room in a layout, so a section without footer lines has no gap
    // below.
    m_footer->hide();
}

QLabel* FormSection::addFooterLabel(const QString& text) {
    auto* label = new QLabel(text, m_footer);
    label->setFont(sharedCalloutFont());
    label->setWordWrap(true);
    label->setForegroundRole(QPalette::PlaceholderText);
    m_footerLayout->addWidget(label);
    m_footer->show();
    return label;
}

} // namespace quillet
