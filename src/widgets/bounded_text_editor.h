#pragma once

#include <QString>
#include <QTimer>
#include <QWidget>

#include <chrono>

class QPlainTextEdit;

namespace quillet {

// A plain-text editor whose height is a whole number of text lines: ceil(line height) × lines
// plus 4 pixels above and below. Optionally a rounded 1-pixel border with wider side insets,
// a placeholder at the first character's place while empty, and pinning to the end of the
// text when it is set from outside (a streamed answer stays in view).
//
// text() is the text exactly as set, streamed or typed: the document behind the editor turns
// a no-break space into a space and line and paragraph separators into line feeds when read
// as plain text, so setText() never reads its own write back. textEdited() is emitted only
// for the user's edits.
//
// A streamed text is shown at a pace the eye can follow, and only its end while it is long: a
// paragraph is laid out whole on every change, and laying out a long one on every piece of an
// answer would hold up the event loop for as long as the answer grows.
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
    // Takes text, the latest partial text of a streamed answer (usually what was taken before
    // with more at its end), as text() at once, and shows it at a pace the eye can follow: the
    // first at once, then at most one display per streamInterval, each the latest text. While
    // the text is longer than streamedLimit, the document holds only its end, after an
    // ellipsis, and takes no input. setText() or setExtendedText() shows the whole text exactly
    // and drops a display still due: the end of the stream goes through them.
    void setStreamedText(const QString& text);
    // Whether the document holds text() whole, with nothing of a streamed text still due.
    bool showsWholeText() const;

    static constexpr std::chrono::milliseconds streamInterval{80};
    // The most of a streamed text the document holds, and how much of its end it keeps when
    // it cuts: a few screens, cheap to lay out even as a single paragraph.
    static constexpr qsizetype streamedLimit = 4096;
    static constexpr qsizetype streamedTail = 2048;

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
    void showStreamedText();
    void onStreamPaceEnded();
    // Appends what text() has beyond what the document holds of it.
    void appendToDocument();
    void setDocumentText(qsizetype from);
    void applyReadOnly();
    void onContentsChanged();
    void updateHeight();
    void pinToEnd();
    void scrollToEnd();
    QString documentText() const;

    QPlainTextEdit* m_editor;
    QString m_text;
    int m_lines;
    bool m_showsBorder;
    bool m_pinsScrollToEnd;
    bool m_readOnly = false;
    bool m_writing = false;
    // From a streamed text until the next setText() or setExtendedText().
    bool m_streaming = false;
    // The document holds text() from m_shownFrom (after an ellipsis when that is not 0) up to
    // m_shownTo; m_shownTo is -1 when it holds something else (a text since replaced).
    qsizetype m_shownFrom = 0;
    qsizetype m_shownTo = 0;
    QTimer m_streamPace;
    bool m_streamedTextDue = false;
    bool m_pinDue = false;
};

} // namespace quillet
