#pragma once

#include <QGridLayout>
#include <QHash>
#include <QList>
#include <QString>

class QLabel;

namespace quillet {

// The rows of a form: a label column and a field column, rows that can come and go.
//
// A grid rather than QFormLayout: in Qt 6.4 QFormLayout writes past its own row arrays when
// rows with height-for-width content (wrapping status lines) are hidden and shown, which is
// what these forms do all the time. A hidden row takes no room and no spacing.
class FormRows : public QGridLayout {
    Q_OBJECT
public:
    explicit FormRows(QWidget* parent = nullptr);

    // A label (the field's buddy) and a field.
    QLabel* addRow(const QString& label, QWidget* field);
    void addRow(QLabel* label, QWidget* field);
    // A field without a label, in the field column.
    void addFieldRow(QWidget* field);
    // A widget across both columns.
    void addSpanningRow(QWidget* widget);

    // Shows or hides the field's row, its label included.
    void setRowVisible(QWidget* field, bool visible);
    bool isRowVisible(QWidget* field) const;
    QLabel* labelForField(QWidget* field) const;

    // Gives every label of these forms the width of the widest, so that the fields of
    // sections and nested forms line up in one column.
    static void alignLabels(const QList<FormRows*>& forms);

private:
    int appendRow();

    QHash<QWidget*, QLabel*> m_labels;
    int m_rowCount = 0;
};

} // namespace quillet
