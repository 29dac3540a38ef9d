#include "panel/panel_text_editor.h"

#include "rewrite/output_cleanup.h"

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QTextBoundaryFinder>
#include <QTextCursor>

namespace quillet {

namespace {

constexpr int maximumLines = 8;
constexpr int bytesPerLine = 52;
constexpr int scannedCharacters = 2000;

// The UTF-8 length of text, counted only as far as `enough` bytes: the line count stops
// growing there, and a long text must not cost a full pass per keystroke or streamed piece.
qsizetype utf8LengthUpTo(const QString& text, qsizetype enough) {
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < text.size() && bytes < enough; ++i) {
        const char16_t unit = text.at(i).unicode();
        if (unit < 0x80)
            bytes += 1;
        else if (unit < 0x800)
            bytes += 2;
        else if (QChar::isHighSurrogate(unit) && i + 1 < text.size() &&
                 QChar::isLowSurrogate(text.at(i + 1).unicode())) {
            bytes += 4;
            ++i;
        } else
            bytes += 3;
    }
    return bytes;
}

} // namespace

PanelTextEditor::PanelTextEditor(QWidget* parent)
    : BoundedTextEditor(1, tr("Paste or type text"), false, false, parent) {
    editor()->installEventFilter(this);
    editor()->setAccessibleName(tr("Text"));
    setAccessibleName(tr("Text"));
    connect(this, &BoundedTextEditor::textChanged, this, &PanelTextEditor::fitToText);
}

int PanelTextEditor::visibleLineCount(const QString& text) {
    const qsizetype bytes = utf8LengthUpTo(text, qsizetype(bytesPerLine) * (maximumLines - 1));
    const int byBytes = int(qMin<qsizetype>(maximumLines, bytes / bytesPerLine + 1));
    if (byBytes == maximumLines)
        return maximumLines;
    int breaks = 0;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    for (int seen = 0; seen < scannedCharacters && start < text.size(); ++seen) {
        const qsizetype next = graphemes.toNextBoundary();
        const qsizetype end = next < 0 ? text.size() : next;
        // Every line break is one BMP code unit, so the first unit tells.
        if (isLineBreak(text.at(start)) && ++breaks + 1 >= maximumLines)
            return maximumLines;
        start = end;
    }
    return qMax(byBytes, breaks + 1);
}

void PanelTextEditor::fitToText() {
    setLines(visibleLineCount(text()));
}

void PanelTextEditor::setDisabledForRun(bool disabled) {
    m_disabled = disabled;
    setReadOnly(disabled);
    setPinsScrollToEnd(disabled);
}

bool PanelTextEditor::eventFilter(QObject* watched, QEvent* event) {
    if (watched == editor()) {
        if (event->type() == QEvent::InputMethod) {
            const auto* input = static_cast<QInputMethodEvent*>(event);
            m_composing = !input->preeditString().isEmpty();
        } else if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
                // Return belongs to the input method while it composes.
                if (m_disabled || m_composing)
                    return true;
                // Keypad Enter is its own key and never submits.
                if (key->key() == Qt::Key_Return && key->modifiers() == Qt::NoModifier) {
                    Q_EMIT submitRequested();
                    return true;
                }
                // Every other Return or Enter breaks the line, and as a line feed: the editor
                // would insert its own line separator for Shift, which reaches the model as an
                // odd character, and nothing at all for Ctrl or Alt.
                QTextCursor cursor = editor()->textCursor();
                cursor.insertText(QStringLiteral("\n"));
                editor()->setTextCursor(cursor);
                return true;
            }
        }
    }
    return BoundedTextEditor::eventFilter(watched, event);
}

} // namespace quillet
