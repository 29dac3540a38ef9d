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
