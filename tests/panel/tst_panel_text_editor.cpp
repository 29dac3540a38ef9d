/*
 * Checks a text box that grows with its text, and what its Return keys do: first the line estimate
 * as a static function, then the widget through key and input method events. Events go to the
 * inner QPlainTextEdit, where a user's typing lands, while text, height and signals are read from
 * the PanelTextEditor around it. The spies are attached before the first event, so their counts
 * cover the whole case. The cases that type wait for the window to be exposed first.
 */
#include "panel/panel_text_editor.h"

#include <QInputMethodEvent>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>

using quillet::PanelTextEditor;

class TestPanelTextEditor : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The rows fit one line plus one for each full 52 bytes, or one more than the number of
    // breaks, with 8 as the limit. So 51 / 52 = 0 gives 1 line, 363 / 52 = 6 gives 7, and 364 / 52
    // = 7 gives 8.
    void lineCountFollowsBytesAndBreaks_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("lines");
        QTest::newRow("empty") << QString() << 1;
        QTest::newRow("51 bytes") << QString(51, QLatin1Char('a')) << 1;
        QTest::newRow("52 bytes") << QString(52, QLatin1Char('a')) << 2;
        QTest::newRow("363 bytes") << QString(363, QLatin1Char('a')) << 7;
        QTest::newRow("364 bytes") << QString(364, QLatin1Char('a')) << 8;
        QTest::newRow("10000 bytes") << QString(10000, QLatin1Char('a')) << 8;
        QTest::newRow("one break") << QStringLiteral("a\nb") << 2;
        // Ten breaks would make eleven lines; the limit holds the result at 8.
        QTest::newRow("ten line feeds") << QString(10, QLatin1Char('\n')) << 8;
        QTest::newRow("crlf counts once") << QStringLiteral("a\r\nb\r\nc") << 3;
        QTest::newRow("lone cr") << QStringLiteral("a\rb") << 2;
        // Vertical tab, form feed, next line, line separator and paragraph separator: five breaks,
        // so six lines.
        QTest::newRow("other breaks")
            << QStringLiteral("a\u000Bb\u000Cc\u0085d\u2028e\u2029f") << 6;
        // Bytes are counted as UTF-8, not as QString units: 26 * 2 = 52 reaches the second line,
        // 17 * 3 = 51 just misses it and 18 * 3 = 54 passes it.
        QTest::newRow("26 two-byte characters") << QString(26, QChar(0x00E9)) << 2;
        QTest::newRow("17 three-byte characters") << QString(17, QChar(0x2013)) << 1;
        QTest::newRow("18 three-byte characters") << QString(18, QChar(0x2013)) << 2;
        // Each of these takes two QChars but four UTF-8 bytes: 13 * 4 = 52 gives two lines, where
        // counting QChars would give 26 and only one.
        QTest::newRow("13 four-byte characters") << QString::fromUcs4(U"😀😀😀😀😀😀😀😀😀😀😀😀😀") << 2;
        // A break beyond the first 2000 characters is not counted, but such a text is long
        // enough to be 8 lines anyway.
        QTest::newRow("break after 2000 characters")
            << QString(2000, QLatin1Char('a')) + QStringLiteral("\nb") << 8;
    }
    void lineCountFollowsBytesAndBreaks() {
        QFETCH(QString, text);
        QFETCH(int, lines);
        QCOMPARE(PanelTextEditor::visibleLineCount(text), lines);
    }

    void theEditorGrowsWithItsText() {
        PanelTextEditor editor;
        // An empty editor is still one line high. The 8 is a fixed extra that does not grow with
        // the number of lines.
        QCOMPARE(editor.height(), editor.lineHeight() + 8);
        editor.setText(QStringLiteral("a\nb\nc"));
        QCOMPARE(editor.height(), editor.lineHeight() * 3 + 8);
        // The height must come back down too, not only grow.
        editor.setText(QString());
        QCOMPARE(editor.height(), editor.lineHeight() + 8);
        QCOMPARE(editor.editor()->placeholderText(), QStringLiteral("Paste or type text"));
        QCOMPARE(editor.editor()->accessibleName(), QStringLiteral("Text"));
    }

    void returnKeys_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("submits");
        QTest::addColumn<QString>("textAfter");
        // The one row that submits; the key leaves no line feed in the text.
        QTest::newRow("return") << int(Qt::Key_Return) << int(Qt::NoModifier) << true << "ab";
        // Whatever the modifier, a line feed: never the editor's own line separator, and
        // never nothing.
        const QList<std::pair<const char*, Qt::KeyboardModifiers>> modified{
            {"shift", Qt::ShiftModifier},
            {"ctrl", Qt::ControlModifier},
            {"alt", Qt::AltModifier},
            {"meta", Qt::MetaModifier},
            {"ctrl shift", Qt::ControlModifier | Qt::ShiftModifier},
            {"alt shift", Qt::AltModifier | Qt::ShiftModifier},
            {"ctrl alt", Qt::ControlModifier | Qt::AltModifier}};
        for (const auto& [name, modifiers] : modified) {
            QTest::addRow("%s return", name)
                << int(Qt::Key_Return) << int(modifiers) << false << "ab\n";
            // The keypad's Enter is a key code of its own and carries KeypadModifier beside
            // whatever else is held, so a test of the modifiers for equality has to allow for that
            // flag.
            QTest::addRow("%s keypad enter", name)
                << int(Qt::Key_Enter) << int(modifiers | Qt::KeypadModifier) << false << "ab\n";
        }
        // With nothing else held, this key still breaks the line, unlike Return.
        QTest::newRow("keypad enter")
            << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << false << "ab\n";
    }
    void returnKeys() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, submits);
        QFETCH(QString, textAfter);
        PanelTextEditor editor;
        QSignalSpy submitted(&editor, &PanelTextEditor::submitRequested);
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        QTest::keyClicks(editor.editor(), QStringLiteral("ab"));
        QTest::keyClick(editor.editor(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(submitted.count(), submits ? 1 : 0);
        QCOMPARE(editor.text(), textAfter);
        // The caret stands after the break: typing goes on from there.
        QTest::keyClicks(editor.editor(), QStringLiteral("c"));
        // For the submitting row this expects "abc": asking for a submit neither clears the text
        // nor moves the caret.
        QCOMPARE(editor.text(), textAfter + QLatin1Char('c'));
    }

    void nothingSubmitsWhileAnInputMethodComposes() {
        PanelTextEditor editor;
        QSignalSpy submitted(&editor, &PanelTextEditor::submitRequested);
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        // The preedit text "ni" is displayed but is not part of the document, so text() is still
        // empty after the three key presses.
        QInputMethodEvent composing(QStringLiteral("ni"), {});
        QCoreApplication::sendEvent(editor.editor(), &composing);
        QTest::keyClick(editor.editor(), Qt::Key_Return);
        QTest::keyClick(editor.editor(), Qt::Key_Return, Qt::ControlModifier);
        QTest::keyClick(editor.editor(), Qt::Key_Enter, Qt::KeypadModifier);
        QCOMPARE(submitted.count(), 0);
        QCOMPARE(editor.text(), QString());
        // An empty preedit with a commit string ends the composition and inserts the character, so
        // the next Return is an ordinary one and submits.
        QInputMethodEvent committed;
        committed.setCommitString(QStringLiteral("你"));
        QCoreApplication::sendEvent(editor.editor(), &committed);
        QTest::keyClick(editor.editor(), Qt::Key_Return);
        QCOMPARE(submitted.count(), 1);
        QCOMPARE(editor.text(), QStringLiteral("你"));
    }

    void whileARunStreamsTypingAndReturnDoNothing() {
        PanelTextEditor editor;
        QSignalSpy submitted(&editor, &PanelTextEditor::submitRequested);
        QSignalSpy edited(&editor, &PanelTextEditor::textEdited);
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        // Both spies are already listening, so the zero counts below also show that setText() is
        // not reported as an edit.
        editor.setText(QStringLiteral("Submitted"));
        editor.setDisabledForRun(true);
        QTest::keyClicks(editor.editor(), QStringLiteral("xyz"));
        QTest::keyClick(editor.editor(), Qt::Key_Return);
        QTest::keyClick(editor.editor(), Qt::Key_Return, Qt::ShiftModifier);
        QTest::keyClick(editor.editor(), Qt::Key_Return, Qt::ControlModifier);
        QTest::keyClick(editor.editor(), Qt::Key_Enter, Qt::KeypadModifier);
        QCOMPARE(submitted.count(), 0);
        QCOMPARE(edited.count(), 0);
        QCOMPARE(editor.text(), QStringLiteral("Submitted"));
        QVERIFY(editor.isEnabled()); // the keyboard focus stays where it is
        // Returns pressed during the run are dropped, not saved up: the one press after it gives
        // exactly one submit.
        editor.setDisabledForRun(false);
        QTest::keyClick(editor.editor(), Qt::Key_Return);
        QCOMPARE(submitted.count(), 1);
    }
};

QTEST_MAIN(TestPanelTextEditor)
#include "tst_panel_text_editor.moc"
