/*
 * Checks the cleaning of a model's answer and the verdict on whether the cleaned answer may
 * replace the user's text. Slots ending in _data fill tables of named rows, and Qt Test runs the
 * slot of the same name once per row, so a new case is usually just a new row. The rows also pin
 * the order of steps: quotes, a set phrase, a preamble paragraph and quotes again come off before
 * the answer is compared, measured and accepted or rejected. The functions work on plain strings,
 * and the state a slot changes outside itself is the default locale, which it puts back.
 */
#include "rewrite/output_cleanup.h"

#include <QLocale>
#include <QTest>

using namespace quillet;

// Verdicts are a table column here, and Qt Test stores columns by meta type, so the type must be
// declared before addColumn and QFETCH use it. The macro specialises a Qt template, which is why
// it stands at global scope with a qualified name.
Q_DECLARE_METATYPE(quillet::EditValidationResult)

namespace {

// Characters that read as one but are two code points: an "e" with a combining acute accent.
const QString kDecomposedE = QStringLiteral("e\u0301");

} // namespace

// Several slots share their name with the function they test, and inside the class the slot's name
// hides the function's. Those calls therefore need the quillet:: prefix, even though the namespace
// is imported above.
class TestOutputCleanup : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void sanitizeStripsOneLayer_data();
    void sanitizeStripsOneLayer();
    void sanitizeKeepsWhatTheInputHad_data();
    void sanitizeKeepsWhatTheInputHad();
    void sanitizeIgnoresTheLocale();
    void validateEdit_data();
    void validateEdit();
    void looksLikePreamble_data();
    void looksLikePreamble();
    void lineEndingsAndBreaks_data();
    void lineEndingsAndBreaks();
    void sortByLengthDescending();
};

void TestOutputCleanup::sanitizeStripsOneLayer_data() {
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("expected");

    // White space at both ends goes first, so an answer of nothing else becomes an empty string.
    QTest::newRow("blank") << " \n\t "
                           << "";
    QTest::newRow("straight quotes") << "  \"Hello there.\"\n"
                                     << "Hello there.";
    QTest::newRow("curly quotes") << "\u201CHello there.\u201D"
                                  << "Hello there.";
    // A pair counts only when the opening mark stands first and the closing mark last. The next
    // row adds that both marks must be of the same kind.
    QTest::newRow("reversed curly quotes stay") << "\u201DHello\u201C"
                                                << "\u201DHello\u201C";
    QTest::newRow("mixed quotes stay") << "\"Hello there.\u201D"
                                       << "\"Hello there.\u201D";
    // Quotes are taken off at two points, one pair each time: \"\"\"Hi\"\"\" becomes \"\"Hi\"\"
    // and then \"Hi\". The third pair is left as part of the text.
    QTest::newRow("three pairs lose two") << "\"\"\"Hi\"\"\""
                                          << "\"Hi\"";
    QTest::newRow("white space inside quotes") << "\"  Hi  \""
                                               << "Hi";
    // One mark can't serve as both the opening and the closing quote, so a pair needs at least two
    // characters.
    QTest::newRow("lone quote stays") << "\""
                                      << "\"";
    QTest::newRow("empty pair") << "\"\""
                                << "";
    QTest::newRow("accent inside quotes") << "\"caf" + kDecomposedE + "\""
                                          << "caf" + kDecomposedE;
    // Matching goes by whole characters: a quote followed by a combining accent forms one
    // character with it, so it no longer equals a plain quote.
    QTest::newRow("quote carrying a combining mark is no quote") << "\"\u0301abc\""
                                                                 << "\"\u0301abc\"";

    QTest::newRow("phrase with colon") << "Here is the corrected text: Fixed."
                                       << "Fixed.";
    QTest::newRow("phrase without colon") << "Here's the corrected version Fixed."
                                          << "Fixed.";
    QTest::newRow("colon after a space") << "Here is the corrected text : Fixed."
                                         << "Fixed.";
    // Phrases match in any letter case, and the white space after one goes with it, here a CR LF.
    QTest::newRow("capital letters") << "HERE IS THE FIXED TEXT:\r\nFixed."
                                     << "Fixed.";
    // Here the quotes surround only what follows the phrase, so they can be seen as a pair only
    // once the phrase is gone. This is what the second unquoting is for.
    QTest::newRow("phrase then quoted text") << "Corrected text: \"Fixed.\""
                                             << "Fixed.";
    // Phrase removal doesn't repeat. The phrase left over here is what validateEdit later rejects
    // as a meta-prefix.
    QTest::newRow("only one phrase goes")
        << "Here is the corrected text: Here is the corrected text: Hi"
        << "Here is the corrected text: Hi";
    QTest::newRow("quote at one end hides the phrase") << "\"Here is the corrected text: Hi"
                                                       << "\"Here is the corrected text: Hi";
    // The accent joins the colon, so cutting after the colon would split a character and leave the
    // text starting with a stray mark.
    QTest::newRow("phrase must end between characters") << "Corrected text:\u0301 Hi"
                                                        << "Corrected text:\u0301 Hi";

    // The first paragraph opens with no known phrase but contains "fixed text", which is enough
    // for the whole paragraph up to the blank line to go.
    QTest::newRow("preamble paragraph") << "I changed the fixed text a bit.\n\nThe text."
                                        << "The text.";
    QTest::newRow("preamble paragraph then quotes")
        << "Your corrected text follows.\n\n\"The text.\""
        << "The text.";
    QTest::newRow("ordinary first paragraph stays") << "Dear Anna,\n\nThanks."
                                                    << "Dear Anna,\n\nThanks.";
    // With the outer white space trimmed, no second paragraph remains, so the answer isn't reduced
    // to nothing.
    QTest::newRow("preamble followed only by white space stays")
        << "Below is the fixed text.\n\n \t\n"
        << "Below is the fixed text.";
    // CR LF counts as one character, so its LF can't be half of an LF LF break. In "\r\n\n" only
    // one free LF is left, while "\r\n\n\n" two rows below has the two it takes.
    QTest::newRow("CR LF LF is no paragraph break") << "Below is the fixed text.\r\n\nThe text."
                                                    << "Below is the fixed text.\r\n\nThe text.";
    QTest::newRow("CR LF CR LF is no paragraph break")
        << "Below is the fixed text.\r\n\r\nThe text."
        << "Below is the fixed text.\r\n\r\nThe text.";
    QTest::newRow("LF LF after CR LF is one") << "Below is the fixed text.\r\n\n\nThe text."
                                              << "The text.";
    // "corrected text " has 15 characters, and 105 more make exactly 120, the longest paragraph
    // still taken for a preamble. The row after the next adds one x and the paragraph stays.
    const QString longHead = QStringLiteral("corrected text ") + QString(105, QLatin1Char('x'));
    QTest::newRow("120-character preamble goes") << longHead + "\n\nBody"
                                                 << "Body";
    QTest::newRow("121-character paragraph stays")
        << longHead + "x\n\nBody" << longHead + "x\n\nBody";
}

// Without a second argument there is no user text to protect, so these rows show the cleaning at
// its fullest.
void TestOutputCleanup::sanitizeStripsOneLayer() {
    QFETCH(QString, output);
    QFETCH(QString, expected);
    QCOMPARE(sanitizeModelOutput(output), expected);
}

// A step never takes away what the user's own text had: an input in quotes, one that opens
// with a phrase or with a preamble-like paragraph comes back whole when the model returns it.
void TestOutputCleanup::sanitizeKeepsWhatTheInputHad_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("expected");

    // The input ends in a line break after its closing quote and still counts as quoted, so the
    // white space around it doesn't matter.
    QTest::newRow("quoted input") << "\"Hello there.\"\n"
                                  << "\"Hello there.\""
                                  << "\"Hello there.\"";
    QTest::newRow("curly quoted input") << "\u201CHello.\u201D"
                                        << "\u201CHello.\u201D"
                                        << "\u201CHello.\u201D";
    // Protection goes by the kind of quote: the input has curly ones, so the straight pair the
    // model added comes off and the curly pair stays.
    QTest::newRow("other pair still goes") << "\u201CHello.\u201D"
                                           << "\"\u201CHello.\u201D\""
                                           << "\u201CHello.\u201D";
    QTest::newRow("unquoted input") << "Hello."
                                    << "\"Hello.\""
                                    << "Hello.";
    QTest::newRow("input opens with the phrase") << "Corrected text: see the list below."
                                                 << "Corrected text: see the list below."
                                                 << "Corrected text: see the list below.";
    // The phrase belongs to the user even though it stands behind an opening quote in the input,
    // so it must survive when the model returns the sentence without quotes.
    QTest::newRow("phrase inside input quotes, model dropped them")
        << "\"Here is the fixed text of the deal.\""
        << "Here is the fixed text of the deal."
        << "Here is the fixed text of the deal.";
    // The input's own phrase protects only itself. The answer opens with a different one, so that
    // is removed, even though both lead to the same words.
    QTest::newRow("input with another phrase") << "Corrected text: a list."
                                               << "Here is the corrected text: a list."
                                               << "a list.";
    QTest::newRow("input opens with the paragraph") << "Notes on the fixed text\n\nBody text."
                                                    << "Notes on the fixed text\n\nBody text."
                                                    << "Notes on the fixed text\n\nBody text.";
}

void TestOutputCleanup::sanitizeKeepsWhatTheInputHad() {
    QFETCH(QString, input);
    QFETCH(QString, output);
    QFETCH(QString, expected);
    QCOMPARE(sanitizeModelOutput(output, input), expected);
}

// Lower-casing must not follow the user's locale: in Turkish, "I" lowers to a dotless "ı".
void TestOutputCleanup::sanitizeIgnoresTheLocale() {
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::Turkish, QLocale::Turkey));
    const QString cleaned = sanitizeModelOutput(QStringLiteral("I HAVE CORRECTED THE TEXT: Hi"));
    // The default locale is put back before the comparison because QCOMPARE returns from the slot
    // on failure, which would leave Turkish set for the slots that follow.
    QLocale::setDefault(saved);
    QCOMPARE(cleaned, QStringLiteral("Hi"));
}

void TestOutputCleanup::validateEdit_data() {
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("input");
    QTest::addColumn<EditValidationResult>("expected");

    // These are pointers to static factory functions, which keeps the rows short:
    // rejected("empty") builds the same value as the full call.
    const auto accepted = &EditValidationResult::accepted;
    const auto rejected = &EditValidationResult::rejected;
    const EditValidationResult unchanged = EditValidationResult::unchanged();

    QTest::newRow("blank") << "  \n"
                           << "Hi" << rejected("empty");
    // Emptiness is judged after cleaning: the quotes come off first, and only white space is left.
    QTest::newRow("quotes around white space") << "\" \t \""
                                               << "Hi" << rejected("empty");
    QTest::newRow("CR LF against LF") << "One\r\ntwo"
                                      << "One\ntwo" << unchanged;
    QTest::newRow("lone CR against LF") << "One\rtwo"
                                        << "One\ntwo" << unchanged;
    // A single U+00E9 and an "e" with a combining accent differ in code points but are the same
    // text, so a change of that kind alone is no edit.
    QTest::newRow("canonically equal") << "caf\u00E9"
                                       << "caf" + kDecomposedE << unchanged;
    // The input isn't trimmed for this comparison, so the lost final line break makes the answer
    // an accepted edit rather than an unchanged one.
    QTest::newRow("input ending in a line break") << "Hello there"
                                                  << "Hello there\n"
                                                  << accepted("Hello there");
    QTest::newRow("fixed typo") << "\"This sentence has a typo.\""
                                << "This sentense has a typo."
                                << accepted("This sentence has a typo.");

    QTest::newRow("phrase twice")
        << "Here is the corrected text: Here is the corrected text: Hi there"
        << "Hi there" << rejected("meta-prefix");
    // Taking off the phrase and then the quotes uncovers a second phrase. What remains is 36 bytes
    // against 8 and would fail the size check too, so the expected reason also fixes that the
    // phrase check comes first.
    QTest::newRow("phrase uncovered by the last unquote")
        << "Here is the corrected text: \"Here is the corrected text: Hi there\""
        << "Hi there" << rejected("meta-prefix");
    QTest::newRow("quote at one end then a phrase")
        << "\"Here is the corrected text: Hi there"
        << "\"Here is the corrected text: Hi thre"
        << accepted("\"Here is the corrected text: Hi there");

    // With an input of 100 bytes the percentages can be read straight off: 65 to 135 pass, both
    // ends included, and 64 and 136 fail.
    const QString hundred(100, QLatin1Char('a'));
    QTest::newRow("135 of 100 bytes")
        << QString(135, QLatin1Char('b')) << hundred << accepted(QString(135, QLatin1Char('b')));
    QTest::newRow("136 of 100 bytes")
        << QString(136, QLatin1Char('b')) << hundred << rejected("length-delta");
    QTest::newRow("65 of 100 bytes")
        << QString(65, QLatin1Char('b')) << hundred << accepted(QString(65, QLatin1Char('b')));
    QTest::newRow("64 of 100 bytes")
        << QString(64, QLatin1Char('b')) << hundred << rejected("length-delta");
    // Both strings have 50 characters, but U+00E4 takes two bytes in UTF-8, so the output is 50
    // bytes against 100, below the lower limit of 65.
    QTest::newRow("bytes, not characters")
        << QString(50, QLatin1Char('a')) << QString(50, QChar(0x00E4)) << rejected("length-delta");
    // The allowed change is a share of the input's size, which means nothing for an input of zero
    // bytes.
    QTest::newRow("empty input skips the size check") << "Anything at all."
                                                      << "" << accepted("Anything at all.");

    // Two breaks in the input allow one to three in the answer, and the rows try none to four.
    // Their sizes stay close to the input's 19 bytes, so the size check can't be what rejects
    // them.
    const QString twoBreaks = QStringLiteral("alpha\nbravo\ncharlie");
    QTest::newRow("one break fewer")
        << "alpha bravo\ncharlie" << twoBreaks << accepted("alpha bravo\ncharlie");
    QTest::newRow("one break more")
        << "alpha\nbravo\nchar\nlie" << twoBreaks << accepted("alpha\nbravo\nchar\nlie");
    QTest::newRow("two breaks fewer")
        << "alpha bravo charlie" << twoBreaks << rejected("line-breaks");
    QTest::newRow("two breaks more")
        << "al\npha\nbravo\ncharl\nie" << twoBreaks << rejected("line-breaks");
    // The added "!" keeps the answer from being reported as unchanged, so the break count is
    // reached. Counting CR and LF apart would give four breaks against two and a rejection.
    QTest::newRow("CR LF is one break")
        << "alpha\nbravo\ncharlie!"
        << "alpha\r\nbravo\r\ncharlie" << accepted("alpha\nbravo\ncharlie!");
    QTest::newRow("line separators count")
        << "alpha bravo charlie!"
        << "alpha\u2028bravo\u2029charlie" << rejected("line-breaks");

    // What the user's own text had is not cleaned away and reported as a change.
    QTest::newRow("quoted input returned as is") << "\"Hello world\""
                                                 << "\"Hello world\"" << unchanged;
    QTest::newRow("quoted input with a fix") << "\"The cat sat.\""
                                             << "\"Teh cat sat.\"" << accepted("\"The cat sat.\"");
    QTest::newRow("input opening with a phrase returned as is")
        << "Here is the fixed text of the contract, clause by clause."
        << "Here is the fixed text of the contract, clause by clause." << unchanged;
    QTest::newRow("input opening with a preamble paragraph returned as is")
        << "Notes on the fixed text\n\nThe body of the note."
        << "Notes on the fixed text\n\nThe body of the note." << unchanged;
}

void TestOutputCleanup::validateEdit() {
    QFETCH(QString, output);
    QFETCH(QString, input);
    QFETCH(EditValidationResult, expected);
    QCOMPARE(quillet::validateEdit(output, input), expected);
}

void TestOutputCleanup::looksLikePreamble_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("expected");

    QTest::newRow("phrase") << "Here's the corrected text" << true;
    QTest::newRow("capital phrase") << "I HAVE CORRECTED THE TEXT" << true;
    QTest::newRow("fragment anywhere") << "Below you find the fixed text" << true;
    // The overlay mark joins the final "t", so "fixed text" would end inside a character and
    // doesn't match. Two rows below, the accent belongs to the following "e", the fragment ends
    // cleanly and the match holds.
    QTest::newRow("fragment whose last letter carries a mark")
        << "Below is the fixed tex" + QStringLiteral("t\u0334") + " now" << false;
    QTest::newRow("fragment after a mark that joins it")
        << "Below is the fixed text\u0301" << false;
    QTest::newRow("fragment with an accent after it")
        << "Below is the fixed text" + kDecomposedE << true;
    QTest::newRow("neither") << "Dear Anna," << false;
    QTest::newRow("empty") << "" << false;
    // The head has 11 characters, so 109 more reach the limit of 120 and 110 pass it.
    const QString head = QStringLiteral("fixed text ");
    QTest::newRow("120 characters") << head + QString(109, QLatin1Char('x')) << true;
    QTest::newRow("121 characters") << head + QString(110, QLatin1Char('x')) << false;
    // The limit counts characters as a reader sees them: 11 plus 109 accented letters are 120,
    // though each such letter takes two code units, 229 in all.
    QTest::newRow("120 characters in 229 code units") << head + kDecomposedE.repeated(109) << true;
    // Length outranks content: the text opens with a known phrase of 15 characters, yet 106 more
    // make 121 and the answer is no.
    QTest::newRow("121 characters with a phrase")
        << "corrected text:" + QString(106, QLatin1Char('x')) << false;
}

void TestOutputCleanup::looksLikePreamble() {
    QFETCH(QString, text);
    QFETCH(bool, expected);
    QCOMPARE(quillet::looksLikePreamble(text), expected);
}

void TestOutputCleanup::lineEndingsAndBreaks_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("normalized");
    QTest::addColumn<int>("breaks");

    QTest::newRow("none") << "plain"
                          << "plain" << 0;
    QTest::newRow("LF") << "a\nb"
                        << "a\nb" << 1;
    QTest::newRow("CR LF") << "a\r\nb"
                           << "a\nb" << 1;
    // A CR LF has to be taken as a pair before lone CRs are replaced; otherwise its CR would
    // become a line break of its own. Here the first CR stands alone, so two breaks result.
    QTest::newRow("CR then CR LF") << "a\r\r\nb"
                                   << "a\n\nb" << 2;
    // LF followed by CR is not a pair, so each counts separately.
    QTest::newRow("LF then CR") << "a\n\rb"
                                << "a\n\nb" << 2;
    // Vertical tab, form feed, next line, and the line and paragraph separators count as breaks,
    // but normalizing leaves them as they are.
    QTest::newRow("other breaks") << "\u000B\u000C\u0085\u2028\u2029"
                                  << "\u000B\u000C\u0085\u2028\u2029" << 5;
    QTest::newRow("tab is no break") << "a\tb"
                                     << "a\tb" << 0;
}

void TestOutputCleanup::lineEndingsAndBreaks() {
    QFETCH(QString, text);
    QFETCH(QString, normalized);
    QFETCH(int, breaks);
    QCOMPARE(normalizeLineEndings(text), normalized);
    // The count is taken from the raw text, so it has to treat CR LF as one break without relying
    // on normalization.
    QCOMPARE(countLineBreaks(text), breaks);
}

void TestOutputCleanup::sortByLengthDescending() {
    // Three accented letters are six code units but three characters, so they belong after "abcd".
    // "ab" and "cd" are equally long and must keep their order from the input.
    const QStringList mixed{QStringLiteral("ab"), QStringLiteral("cd"), kDecomposedE.repeated(3),
                            QStringLiteral("e"), QStringLiteral("abcd")};
    QCOMPARE(quillet::sortByLengthDescending(mixed),
             (QStringList{QStringLiteral("abcd"), kDecomposedE.repeated(3), QStringLiteral("ab"),
                          QStringLiteral("cd"), QStringLiteral("e")}));

    // The longer phrase with its colon is tried before the same phrase without it.
    const QStringList sorted = quillet::sortByLengthDescending(preamblePrefixes());
    QCOMPARE(sorted.first(), QStringLiteral("here is the corrected version:"));
    QVERIFY(sorted.indexOf(QStringLiteral("here is the corrected text:")) <
            sorted.indexOf(QStringLiteral("here is the corrected text")));
}

// No window system is needed for string work, so a QCoreApplication is enough. The .moc include
// that follows is required because the Q_OBJECT class is defined in a source file rather than a
// header.
QTEST_GUILESS_MAIN(TestOutputCleanup)
#include "tst_output_cleanup.moc"
