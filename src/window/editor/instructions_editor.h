#pragma once

#include <QString>
#include <QWidget>

namespace quillet {

class BoundedTextEditor;

// The preset's instructions: the label "Instructions" above a bordered editor eight lines high.
class InstructionsEditor : public QWidget {
    Q_OBJECT
public:
    explicit InstructionsEditor(QWidget* parent = nullptr);

    const QString& text() const;
    // Shows text; never reported as an edit.
    void setText(const QString& text);

    BoundedTextEditor* editor() const { return m_editor; }

Q_SIGNALS:
    // The user changed the text.
    void textEdited(const QString& text);

private:
    BoundedTextEditor* m_editor;
};

} // namespace quillet
