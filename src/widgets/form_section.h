#pragma once

#include <QString>
#include <QWidget>

class QGroupBox;
class QLabel;
class QVBoxLayout;

namespace quillet {

class FormRows;

// One section of a grouped form: a titled group of labelled rows, and under it an optional
// footer of small secondary text.
class FormSection : public QWidget {
    Q_OBJECT
public:
    explicit FormSection(const QString& title, QWidget* parent = nullptr);

    QGroupBox* box() const { return m_box; }
    FormRows* form() const { return m_form; }
    QWidget* footer() const { return m_footer; }

    // A footer line, added below the ones before it.
    QLabel* addFooterLabel(const QString& text = QString());

private:
    QGroupBox* m_box;
    FormRows* m_form;
    QWidget* m_footer;
    QVBoxLayout* m_footerLayout;
};

} // namespace quillet
