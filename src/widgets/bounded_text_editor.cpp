#include "widgets/bounded_text_editor.h"

#include "core/partial_text.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>

#include <cmath>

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
    m_editor->setReadOnly(readOnly);
}

void BoundedTextEditor::setText(const QString& text) {
    display(text, false);
}

void BoundedTextEditor::setExtendedText(const QString& text) {
    display(text, true);
}

void BoundedTextEditor::display(const QString& text, bool extends) {
    if (text.size() == m_text.size() && text == m_text)
        return;
    const qsizetype shown = m_text.size();
    const bool carriageReturnAtEnd = m_text.endsWith(QLatin1Char('\r'));
    m_writing = true;
    // Into an empty editor the text goes whole, so the caret stays at its start.
    const bool appended = extends && shown > 0 && extendText(m_text, text);
    if (appended) {
        QStringView added = QStringView(m_text).mid(shown);
        // The document already broke the line at the carriage return; "\r\n" is one break.
        if (carriageReturnAtEnd && added.startsWith(QLatin1Char('\n')))
            added = added.mid(1);
        QTextDocument* document = m_editor->document();
        // Our own writes are not the user's to undo; inserting with undo on would also keep
        // one undo step per streamed piece.
        document->setUndoRedoEnabled(false);
        QTextCursor cursor(document);
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(added.toString());
        document->setUndoRedoEnabled(true);
    } else {
        m_text = QString(text.constData(), text.size()); // a buffer of its own, never a share
        m_editor->setPlainText(m_text);
    }
    m_writing = false;
    if (m_pinsScrollToEnd)
        pinToEnd();
    Q_EMIT textChanged();
}

void BoundedTextEditor::pinToEnd() {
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
