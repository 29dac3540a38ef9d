/*
 * Wraps a bounded text editor with a title, and passes its text and its user edits through without
 * keeping a copy.
 */
#include "window/editor/instructions_editor.h"

#include "widgets/bounded_text_editor.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace quillet {

InstructionsEditor::InstructionsEditor(QWidget* parent)
    : QWidget(parent)
    , m_editor(new BoundedTextEditor(
          8, tr("Describe the transform. Panel text is sent with these instructions."), true, false,
          this)) {
    auto* title = new QLabel(tr("Instructions"), this);
    title->setBuddy(m_editor->editor());
    m_editor->setAccessibleName(tr("Instructions"));
    m_editor->editor()->setAccessibleName(tr("Instructions"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(title);
    layout->addWidget(m_editor);
    // Focus given to this widget lands in the inner text field, where typing happens.
    setFocusProxy(m_editor->editor());
    connect(m_editor, &BoundedTextEditor::textEdited, this, &InstructionsEditor::textEdited);
}

const QString& InstructionsEditor::text() const {
    return m_editor->text();
}

void InstructionsEditor::setText(const QString& text) {
    // Equal text never reaches the editor, so handing back what textEdited() has just reported
    // leaves it untouched.
    if (text != m_editor->text())
        m_editor->setText(text);
}

} // namespace quillet
