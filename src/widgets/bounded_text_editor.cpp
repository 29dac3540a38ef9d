#include "widgets/bounded_text_editor.h"

#include "core/partial_text.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QVBoxLayout>

#include <cmath>
#include <utility>

namespace quillet {

namespace {

// Without a border the text starts where a label's would; a border moves it further in.
constexpr int textInset = 5;
constexpr int borderInset = 5;

// The plain editor with side insets that its own placeholder follows.
class InsetPlainTextEdit : public QPlainTextEdit {
public:
    explicit InsetPlainTextEdit(QWidget* parent)
        : QPlainTextEdit(parent) {
        setViewportMargins(textInset, 0, textInset, 0);
    }
};

// Where the shown end of a long streamed text begins, at or after `from`: where a line may
// break, so that it starts with a whole word, or else at the next whole character. Only a few
// hundred characters are looked at, never the whole text.
qsizetype tailStart(const QString& text, qsizetype from) {
    const qsizetype length = qMin<qsizetype>(256, text.size() - from);
    const QChar* window = text.constData() + from;
    qsizetype next =
        QTextBoundaryFinder(QTextBoundaryFinder::Line, window, length).toNextBoundary();
    if (next <= 0 || next >= length)
        next = QTextBoundaryFinder(QTextBoundaryFinder::Grapheme, window, length).toNextBoundary();
    return from + qBound<qsizetype>(0, next, length);
}

} // namespace

BoundedTextEditor::BoundedTextEditor(int lines, const QString& placeholder, bool showsBorder,
                                     bool pinsScrollToEnd, QWidget* parent)
    : QWidget(parent)
    , m_editor(new InsetPlainTextEdit(this))
    , m_lines(qMax(1, lines))
    , m_showsBorder(showsBorder)
    , m_pinsScrollToEnd(pinsScrollToEnd) {
    auto* layout = new QVBoxLayout(this);
    const int side = showsBorder ? borderInset : 0;
    // The plain editor counts its last line as visible only with a pixel to spare below it,
    // so that pixel comes out of the bottom padding.
    layout->setContentsMargins(side, verticalPadding, side, verticalPadding - 1);
    layout->addWidget(m_editor);

    m_editor->setFrameShape(QFrame::NoFrame);
    m_editor->setPlaceholderText(placeholder);
    m_editor->setTabChangesFocus(true);
    // Lines wrap at the width, so there is never anything to scroll sideways.
    m_editor->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_editor->document()->setDocumentMargin(0);
    // Transparent, so whatever lies behind shows through.
    m_editor->setAutoFillBackground(false);
    m_editor->viewport()->setAutoFillBackground(false);
    QPalette palette = m_editor->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    m_editor->setPalette(palette);
    setFocusProxy(m_editor);

    connect(m_editor->document(), &QTextDocument::contentsChanged, this,
            &BoundedTextEditor::onContentsChanged);
    m_streamPace.setSingleShot(true);
    m_streamPace.setInterval(streamInterval);
    connect(&m_streamPace, &QTimer::timeout, this, &BoundedTextEditor::onStreamPaceEnded);
    updateHeight();
}

int BoundedTextEditor::lineHeight() const {
    return int(std::ceil(QFontMetricsF(font()).lineSpacing()));
}

void BoundedTextEditor::setLines(int lines) {
    lines = qMax(1, lines);
    if (m_lines == lines)
        return;
    m_lines = lines;
    updateHeight();
}

void BoundedTextEditor::updateHeight() {
    setFixedHeight(lineHeight() * m_lines + 2 * verticalPadding);
}

void BoundedTextEditor::setPinsScrollToEnd(bool pins) {
    m_pinsScrollToEnd = pins;
}

void BoundedTextEditor::setReadOnly(bool readOnly) {
    m_readOnly = readOnly;
    applyReadOnly();
}

void BoundedTextEditor::applyReadOnly() {
    // A document that may hold only part of the text must not read back as the user's edit.
    const bool readOnly = m_readOnly || m_streaming;
    if (m_editor->isReadOnly() != readOnly)
        m_editor->setReadOnly(readOnly);
}

bool BoundedTextEditor::showsWholeText() const {
    return m_shownFrom == 0 && m_shownTo == m_text.size() && !m_streamedTextDue;
}

void BoundedTextEditor::setText(const QString& text) {
    display(text, false);
}

void BoundedTextEditor::setExtendedText(const QString& text) {
    display(text, true);
}

void BoundedTextEditor::display(const QString& text, bool extends) {
    m_streamPace.stop();
    const bool same = text.size() == m_text.size() && text == m_text;
    const bool alreadyShown = same && showsWholeText();
    m_streamedTextDue = false;
    if (std::exchange(m_streaming, false))
        applyReadOnly();
    if (alreadyShown)
        return;
    // Into an empty editor the text goes whole, so the caret stays at its start.
    const bool holdsStart = m_shownFrom == 0 && m_shownTo > 0;
    bool appended = false;
    if (same)
        appended = holdsStart; // a streamed text whose end is still due
    else if (extends && holdsStart)
        appended = extendText(m_text, text);
    else
        m_text = QString(text.constData(), text.size()); // a buffer of its own, never a share
    m_writing = true;
    if (appended)
        appendToDocument();
    else
        setDocumentText(0);
    m_writing = false;
    if (m_pinsScrollToEnd)
        pinToEnd();
    if (!same)
        Q_EMIT textChanged();
}

void BoundedTextEditor::setStreamedText(const QString& text) {
    if (text.size() == m_text.size() && text == m_text)
        return;
    // What the document holds stays only under a text that extends the one before.
    if (!extendText(m_text, text))
        m_shownTo = -1;
    m_streaming = true;
    applyReadOnly();
    Q_EMIT textChanged();
    if (m_streamPace.isActive()) {
        m_streamedTextDue = true;
        return;
    }
    showStreamedText();
    m_streamPace.start();
}

void BoundedTextEditor::onStreamPaceEnded() {
    if (!m_streamedTextDue)
        return;
    m_streamedTextDue = false;
    showStreamedText();
    m_streamPace.start();
}

void BoundedTextEditor::showStreamedText() {
    const qsizetype end = m_text.size();
    m_writing = true;
    // Into an empty editor the text goes whole, as in display().
    if (m_shownTo > 0 && end - m_shownFrom <= streamedLimit)
        appendToDocument();
    else if (end <= streamedLimit)
        setDocumentText(0);
    else
        setDocumentText(tailStart(m_text, end - streamedTail));
    m_writing = false;
    if (m_pinsScrollToEnd)
        pinToEnd();
}

void BoundedTextEditor::appendToDocument() {
    QStringView added = QStringView(m_text).mid(m_shownTo);
    // The document already broke the line at the carriage return; "\r\n" is one break.
    if (m_shownTo > m_shownFrom && m_text.at(m_shownTo - 1) == QLatin1Char('\r') &&
        added.startsWith(QLatin1Char('\n')))
        added = added.mid(1);
    m_shownTo = m_text.size();
    if (added.isEmpty())
        return;
    QTextDocument* document = m_editor->document();
    // Our own writes are not the user's to undo; inserting with undo on would also keep one
    // undo step per streamed piece.
    document->setUndoRedoEnabled(false);
    QTextCursor cursor(document);
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(added.toString());
    document->setUndoRedoEnabled(true);
}

void BoundedTextEditor::setDocumentText(qsizetype from) {
    if (from == 0) {
        m_editor->setPlainText(m_text);
    } else {
        // The ellipsis says that the text begins further up.
        QString end;
        end.reserve(1 + m_text.size() - from);
        end.append(QChar(0x2026)).append(QStringView(m_text).mid(from));
        m_editor->setPlainText(end);
    }
    m_shownFrom = from;
    m_shownTo = m_text.size();
}

void BoundedTextEditor::pinToEnd() {
    scrollToEnd();
    // A scroll bar that appears with the new text narrows the lines, and the end moves down
    // once the editor has settled: it is pinned again then.
    if (!m_pinDue) {
        m_pinDue = true;
        QTimer::singleShot(0, this, [this] {
            m_pinDue = false;
            scrollToEnd();
        });
    }
}

void BoundedTextEditor::scrollToEnd() {
    if (m_editor->hasFocus()) {
        QTextCursor cursor = m_editor->textCursor();
        cursor.movePosition(QTextCursor::End);
        m_editor->setTextCursor(cursor);
    }
    QScrollBar* bar = m_editor->verticalScrollBar();
    bar->setValue(bar->maximum());
}

QString BoundedTextEditor::documentText() const {
    // The raw text keeps no-break spaces and line separators; only the block breaks read as
    // paragraph separators, and those are the line feeds the user typed.
    QString raw = m_editor->document()->toRawText();
    raw.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return raw;
}

void BoundedTextEditor::onContentsChanged() {
    if (m_writing)
        return;
    m_text = documentText();
    Q_EMIT textEdited(m_text);
    Q_EMIT textChanged();
}

void BoundedTextEditor::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    if (!m_showsBorder)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor separator = palette().color(QPalette::Mid);
    painter.setPen(QPen(separator, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
}

void BoundedTextEditor::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange)
        updateHeight();
    QWidget::changeEvent(event);
}

} // namespace quillet
