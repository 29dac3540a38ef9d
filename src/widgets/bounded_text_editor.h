#pragma once

#include <QString>
#include <QWidget>

class QPlainTextEdit;

namespace quillet {

// A plain-text editor whose height is a whole number of text lines: ceil(line height) × lines
// plus 4 pixels above and below. Optionally a rounded 1-pixel border with wider side insets,
// a placeholder at the first character's place while empty, and pinning to the end of the
// text when it is set from outside (a streamed answer stays in view).
//
// text() is the text exactly as set or typed: the document behind the editor turns a
// no-break space into a space and line and paragraph separators into line feeds when read
// as plain text, so setText() never reads its own write back. textEdited() is emitted only
// for the user's edits.
class BoundedTextEditor : public QWidget {
    Q_OBJECT
public:
    BoundedTextEditor(int lines, const QString& placeholder, bool showsBorder, bool pinsScrollToEnd,
                      QWidget* parent = nullptr);

    const QString& text() const { return m_text; }
    // Shows exactly text.
    void setText(const QString& text);
    // Shows text, which is what is shown with more at its end (the next partial text of a
    // streamed answer): only the new end is inserted, so a long answer does not cost its
    // whole length per piece.
    void setExtendedText(const QString& text);

    int lines() const { return m_lines; }
    void setLines(int lines);
    bool showsBorder() const { return m_showsBorder; }
    bool pinsScrollToEnd() const { return m_pinsScrollToEnd; }
    void setPinsScrollToEnd(bool pins);
    void setReadOnly(bool readOnly);

    QPlainTextEdit* editor() const { return m_editor; }

    // The height of one line of the editor's font, rounded up to whole pixels.
    int lineHeight() const;
    static constexpr int verticalPadding = 4;

Q_SIGNALS:
    // The user changed the text.
    void textEdited(const QString& text);
    // The text changed, by the user or through setText().
    void textChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void display(const QString& text, bool extends);
    void onContentsChanged();
    void updateHeight();
    void pinToEnd();
    QString documentText() const;

    QPlainTextEdit* m_editor;
    QString m_text;
    int m_lines;
    bool m_showsBorder;
    bool m_pinsScrollToEnd;
    bool m_writing = false;
};

} // namespace quillet
