#include "widgets/bounded_text_editor.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>

using quillet::BoundedTextEditor;

namespace {

QString linesOfText(int count) {
    QStringList lines;
    for (int i = 0; i < count; ++i)
        lines << QStringLiteral("line %1").arg(i + 1);
    return lines.join(QLatin1Char('\n'));
}

// `unit` repeated up to exactly `size` code units.
QString repeated(const QString& unit, qsizetype size) {
    QString text;
    while (text.size() < size)
        text.append(unit);
    text.truncate(size);
    return text;
}

QString oneParagraph(qsizetype size) {
    return repeated(QStringLiteral("The quick brown fox jumps over the lazy dog. "), size);
}

QString paragraphs(qsizetype size) {
    return repeated(QStringLiteral("The quick brown fox jumps over the lazy dog.\n\n"), size);
}

// Nowhere a line may break, and pairs of surrogates that a cut must not split.
QString noBreaks(qsizetype size) {
    return repeated(QString::fromUcs4(U"x\U0001F600"), size);
}

// What the document holds, as the document itself keeps it.
QString documentOf(const BoundedTextEditor& editor) {
    return editor.editor()->document()->toRawText();
}

// What the document holds after a plain setText(text).
QString documentFor(const QString& text) {
    BoundedTextEditor reference(3, QString(), false, false);
    reference.setText(text);
    return documentOf(reference);
}

// Whether the editor is scrolled to the end of its text once whatever the last change set off
// (a scroll bar that appears and narrows the lines) has run.
bool settlesAtEnd(const BoundedTextEditor& editor) {
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    const QScrollBar* bar = editor.editor()->verticalScrollBar();
    return bar->value() == bar->maximum();
}

// Streams text into editor in pieces of `piece` code units, all in this turn.
void streamInOneTurn(BoundedTextEditor& editor, const QString& text, qsizetype piece) {
    for (qsizetype at = piece; at < text.size() + piece; at += piece)
        editor.setStreamedText(text.left(at));
}

} // namespace

class TestBoundedTextEditor : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void heightIsWholeLinesAndThatManyLinesFit_data() {
        QTest::addColumn<int>("lines");
        QTest::newRow("1") << 1;
        QTest::newRow("3") << 3;
        QTest::newRow("8") << 8;
    }
    void heightIsWholeLinesAndThatManyLinesFit() {
        QFETCH(int, lines);
        BoundedTextEditor editor(lines, QStringLiteral("Type"), false, false);
        editor.resize(300, editor.height());
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        QCOMPARE(editor.height(), editor.lineHeight() * lines + 8);

        editor.setText(linesOfText(lines));
        QCOMPARE(editor.height(), editor.lineHeight() * lines + 8); // typing never resizes it
        QCOMPARE(editor.editor()->verticalScrollBar()->maximum(), 0);
        editor.setText(linesOfText(lines + 1));
        QTRY_VERIFY(editor.editor()->verticalScrollBar()->maximum() > 0);
    }

    void theTextComesBackExactlyAsSet_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("no-break space") << QStringLiteral("10\u00A0km away");
        QTest::newRow("line separator") << QStringLiteral("one\u2028two");
        QTest::newRow("paragraph separator") << QStringLiteral("one\u2029two");
        QTest::newRow("carriage returns") << QStringLiteral("one\r\ntwo\rthree");
    }
    void theTextComesBackExactlyAsSet() {
        QFETCH(QString, text);
        BoundedTextEditor editor(3, QString(), false, false);
        QSignalSpy edited(&editor, &BoundedTextEditor::textEdited);
        editor.setText(text);
        QCOMPARE(editor.text(), text);
        QCOMPARE(edited.count(), 0);
        // Streamed in two pieces, the same.
        editor.setText(QString());
        editor.setExtendedText(text.left(4));
        editor.setExtendedText(text);
        QCOMPARE(editor.text(), text);
        QCOMPARE(edited.count(), 0);
    }

    void anExtensionIsAppendedAndKeepsTheUsersSelection() {
        BoundedTextEditor editor(3, QString(), false, false);
        editor.setText(QStringLiteral("Hello there"));
        QTextCursor selection = editor.editor()->textCursor();
        selection.setPosition(0);
        selection.setPosition(5, QTextCursor::KeepAnchor);
        editor.editor()->setTextCursor(selection);

        editor.setExtendedText(QStringLiteral("Hello there, friend"));
        QCOMPARE(editor.editor()->textCursor().selectedText(), QStringLiteral("Hello"));
        QCOMPARE(editor.editor()->toPlainText(), QStringLiteral("Hello there, friend"));
        QVERIFY(!editor.editor()->document()->isUndoAvailable());
    }

    void aChangeThatKeepsTheEndIsShownWhole() {
        // Same length and the same end as what is shown, but not an extension of it.
        BoundedTextEditor editor(3, QString(), false, false);
        editor.setText(QStringLiteral("Teh cat sat on the mat."));
        editor.setText(QStringLiteral("The cat sat on the mat."));
        QCOMPARE(editor.editor()->toPlainText(), QStringLiteral("The cat sat on the mat."));
        editor.setText(QStringLiteral("A longer opening. The cat sat on the mat."));
        QCOMPARE(editor.editor()->toPlainText(),
                 QStringLiteral("A longer opening. The cat sat on the mat."));
    }

    void aCarriageReturnSplitFromItsLineFeedBreaksOnce() {
        BoundedTextEditor editor(3, QString(), false, false);
        editor.setExtendedText(QStringLiteral("a\r"));
        editor.setExtendedText(QStringLiteral("a\r\nb"));
        QCOMPARE(editor.editor()->document()->blockCount(), 2);
        QCOMPARE(editor.editor()->toPlainText(), QStringLiteral("a\nb"));
        QCOMPARE(editor.text(), QStringLiteral("a\r\nb"));
    }

    void userEditsAreReportedWithTheDocumentsText() {
        BoundedTextEditor editor(3, QString(), false, false);
        QSignalSpy edited(&editor, &BoundedTextEditor::textEdited);
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        editor.setFocus();
        QTest::keyClicks(editor.editor(), QStringLiteral("ab"));
        editor.editor()->insertPlainText(QStringLiteral("\u00A0c\nd"));
        QCOMPARE(editor.text(), QStringLiteral("ab\u00A0c\nd"));
        QVERIFY(edited.count() >= 3);
        QCOMPARE(edited.last().at(0).toString(), editor.text());
    }

    void pinningFollowsTheEndOnlyWhenAsked() {
        BoundedTextEditor pinned(2, QString(), false, true);
        BoundedTextEditor loose(2, QString(), false, false);
        for (BoundedTextEditor* editor : {&pinned, &loose}) {
            editor->resize(240, editor->height());
            editor->show();
            QVERIFY(QTest::qWaitForWindowExposed(editor));
            editor->setText(linesOfText(3));
            editor->setText(linesOfText(20));
        }
        QScrollBar* pinnedBar = pinned.editor()->verticalScrollBar();
        QVERIFY(pinnedBar->maximum() > 0);
        QCOMPARE(pinnedBar->value(), pinnedBar->maximum());
        QCOMPARE(loose.editor()->verticalScrollBar()->value(), 0);
        QCOMPARE(loose.editor()->textCursor().position(), 0);

        // With the keyboard focus the caret follows the end as well.
        pinned.activateWindow();
        pinned.setFocus();
        QTRY_VERIFY(pinned.editor()->hasFocus());
        pinned.setText(linesOfText(21));
        QCOMPARE(pinned.editor()->textCursor().position(),
                 pinned.editor()->document()->characterCount() - 1);
    }

    void aStreamIsShownAtAPaceAndEndsExactly_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("piece");
        QTest::newRow("short") << QStringLiteral("A short answer.") << 3;
        QTest::newRow("one paragraph") << oneParagraph(20000) << 16;
        QTest::newRow("paragraphs") << paragraphs(20000) << 16;
        QTest::newRow("no line breaks, surrogate pairs") << noBreaks(20000) << 7;
        QTest::newRow("separators, no-break spaces, a split \\r\\n")
            << repeated(QStringLiteral("10\u00A0km\u2028on\u2029and on\r\n"), 9000) << 5;
    }
    void aStreamIsShownAtAPaceAndEndsExactly() {
        QFETCH(QString, answer);
        QFETCH(int, piece);
        BoundedTextEditor editor(3, QString(), false, true);
        editor.resize(300, editor.height());
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        QSignalSpy edited(&editor, &BoundedTextEditor::textEdited);
        QSignalSpy displays(editor.editor()->document(), &QTextDocument::contentsChanged);

        streamInOneTurn(editor, answer, piece);
        // The first piece is shown at once; every later one in the same turn waits.
        QCOMPARE(editor.text(), answer);
        QCOMPARE(displays.count(), 1);
        QVERIFY(!editor.showsWholeText());
        QVERIFY(editor.editor()->isReadOnly());
        // One display later, the latest text is shown, or its end while it is long.
        const QString whole = documentFor(answer);
        QTRY_COMPARE(displays.count(), 2);
        QVERIFY(whole.endsWith(documentOf(editor).right(64)));
        QVERIFY(settlesAtEnd(editor));

        // The end of the stream shows the whole text exactly, still pinned to its end.
        editor.setText(answer);
        QVERIFY(editor.showsWholeText());
        QVERIFY(!editor.editor()->isReadOnly());
        QCOMPARE(editor.text(), answer);
        QCOMPARE(documentOf(editor), whole);
        QVERIFY(settlesAtEnd(editor));
        QCOMPARE(edited.count(), 0);
    }

    // A paragraph is laid out whole on every change; a long one, once per piece, would hold up
    // the event loop for longer and longer as the answer grows.
    void aLongStreamKeepsOnlyItsEndInTheDocument_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("startsAtAWord");
        QTest::newRow("one paragraph") << oneParagraph(200000) << true;
        QTest::newRow("paragraphs") << paragraphs(200000) << true;
        QTest::newRow("no line breaks, surrogate pairs") << noBreaks(200000) << false;
    }
    void aLongStreamKeepsOnlyItsEndInTheDocument() {
        QFETCH(QString, answer);
        QFETCH(bool, startsAtAWord);
        BoundedTextEditor editor(8, QString(), false, true);
        editor.resize(400, editor.height());
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        QTextDocument* document = editor.editor()->document();
        int longest = 0;
        connect(document, &QTextDocument::contentsChange, &editor,
                [&] { longest = qMax(longest, document->characterCount()); });

        for (qsizetype at = 1024; at < answer.size() + 1024; at += 1024) {
            editor.setStreamedText(answer.left(at));
            QCoreApplication::processEvents();
        }
        QTRY_VERIFY(documentFor(answer).endsWith(documentOf(editor).right(64)));
        // An ellipsis, then the end from a place where a line may break, or at least from a
        // whole character.
        const QString shown = documentOf(editor);
        QCOMPARE(shown.front(), QChar(0x2026));
        QVERIFY(!shown.at(1).isLowSurrogate());
        QVERIFY(answer.endsWith(shown.mid(1).replace(QChar::ParagraphSeparator, u'\n')));
        if (startsAtAWord)
            QVERIFY(answer.at(answer.size() - shown.size()).isSpace());
        QVERIFY(shown.size() - 1 >= BoundedTextEditor::streamedTail - 256);
        QVERIFY(longest <= BoundedTextEditor::streamedLimit + 2);
        QVERIFY(editor.editor()->verticalScrollBar()->maximum() > 0);
        QVERIFY(settlesAtEnd(editor));

        editor.setText(answer);
        QCOMPARE(documentOf(editor), documentFor(answer));
        QVERIFY(settlesAtEnd(editor));
    }

    void theBorderMovesTheTextAndPlaceholderFurtherIn() {
        BoundedTextEditor plain(3, QStringLiteral("Describe"), false, false);
        BoundedTextEditor bordered(3, QStringLiteral("Describe"), true, false);
        int firstX[2];
        int i = 0;
        for (BoundedTextEditor* editor : {&plain, &bordered}) {
            editor->resize(300, editor->height());
            editor->show();
            QVERIFY(QTest::qWaitForWindowExposed(editor));
            QCOMPARE(editor->editor()->placeholderText(), QStringLiteral("Describe"));
            // Where the first typed character, and the placeholder with it, begins.
            const QRect caret = editor->editor()->cursorRect();
            firstX[i++] = editor->editor()->viewport()->mapTo(editor, caret.topLeft()).x();
        }
        QCOMPARE(firstX[1] - firstX[0], 5);
        QVERIFY(firstX[0] >= 4 && firstX[0] <= 7);
    }
};

QTEST_MAIN(TestBoundedTextEditor)
#include "tst_bounded_text_editor.moc"
