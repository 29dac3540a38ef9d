/*
 * Cleans a model's answer and decides whether it counts as an edit of the input. validateEdit()
 * drives it: sanitizeModelOutput() strips quotes, a leading phrase and a preamble paragraph, then
 * the result is tested in a fixed order and the first test that fires gives the verdict. Every
 * strip step asks an InputShape, built once from the input, whether the input had the same thing
 * and then leaves it in place. Phrases and quotes are matched and cut through Characters, which
 * counts grapheme clusters, so such a cut never lands inside an accented letter.
 */
#include "rewrite/output_cleanup.h"

#include <QDebug>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace quillet {

namespace {

QString canonical(const QString& text) {
    return text.normalized(QString::NormalizationForm_C);
}

// A text seen as user-perceived characters (grapheme clusters). Boundaries are found once, so
// a step costs one pass over a long answer however many phrases it tries.
class Characters {
public:
    explicit Characters(const QString& text)
        : m_text(text) {
        if (text.isEmpty())
            return;
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
        // The finder starts at offset 0, so the first boundary it reports is the end of the first
        // character; -1 ends the loop. "a\r\nb" gives the ends 1, 3 and 4.
        for (qsizetype end = finder.toNextBoundary(); end >= 0; end = finder.toNextBoundary())
            m_ends.append(end);
    }

    qsizetype count() const { return m_ends.size(); }

    // Character by character under canonical equivalence: "e" does not start "é" written as e
    // plus a combining accent, and ":" does not start ":" carrying a combining mark.
    bool startsWith(const QString& prefix) const {
        const qsizetype length = Characters(prefix).count();
        if (length > count())
            return false;
        // m_ends.at(length - 1) is the offset just past the first length characters, so both sides
        // are compared over the same number of characters. An empty prefix matches any text, and
        // answering it first keeps the index from becoming -1.
        return length == 0 || canonical(m_text.left(m_ends.at(length - 1))) == canonical(prefix);
    }

    bool endsWith(const QString& suffix) const {
        const qsizetype length = Characters(suffix).count();
        if (length > count())
            return false;
        // The suffix starts where the character before it ends: for "b" in "a\r\nb" that is
        // m_ends.at(3 - 1 - 1), or 3. A suffix as long as the text has no character before it,
        // hence the 0.
        const qsizetype start = length == count() ? 0 : m_ends.at(count() - length - 1);
        return canonical(m_text.mid(start)) == canonical(suffix);
    }

    // Whether the needle occurs as whole characters: "text" is not found in "tex" followed by
    // a "t" that carries a mark. Both sides must already be in one normal form.
    bool contains(QLatin1String needle) const {
        for (qsizetype at = m_text.indexOf(needle); at >= 0; at = m_text.indexOf(needle, at + 1)) {
            if (isBoundary(at) && isBoundary(at + needle.size()))
                return true;
        }
        return false;
    }

    QString dropFirst(qsizetype n) const {
        if (n <= 0)
            return m_text;
        return n >= count() ? QString() : m_text.mid(m_ends.at(n - 1));
    }

    // Without the first and the last character.
    QString middle() const {
        if (count() < 2)
            return QString();
        // A quoted “Hi” has the ends 1, 2, 3 and 4, so this is mid(1, 3 - 1), or "Hi". Two quotes
        // with nothing between them give a length of 0.
        return m_text.mid(m_ends.at(0), m_ends.at(count() - 2) - m_ends.at(0));
    }

private:
    bool isBoundary(qsizetype offset) const {
        // Offset 0 starts the first character but ends none, so m_ends lacks it. The search relies
        // on the ends being in ascending order, as the finder delivers them.
        return offset == 0 || std::binary_search(m_ends.begin(), m_ends.end(), offset);
    }

    QString m_text;
    QList<qsizetype> m_ends;
};

// Where the first two consecutive LF characters start, or -1. An LF is a character of its own
// unless a CR comes before it (CR LF is one character and no LF), so CR LF LF has no pair.
qsizetype findParagraphBreak(const QString& text) {
    for (qsizetype at = text.indexOf(QLatin1String("\n\n")); at >= 0;
         at = text.indexOf(QLatin1String("\n\n"), at + 1)) {
        // In "\r\n\n\n" the match at 1 is passed over, as its first LF belongs to the CR; the
        // search resumes one code unit on and finds the pair at 2.
        if (at == 0 || text.at(at - 1) != QLatin1Char('\r'))
            return at;
    }
    return -1;
}

struct QuotePair {
    QString open;
    QString close;
};

// A pair's position in this list is the index that InputShape::isWrappedIn() and unquoteOnce()
// share, so both must walk the same list in the same order.
const QList<QuotePair>& quotePairs() {
    static const QList<QuotePair> pairs{{QStringLiteral("\""), QStringLiteral("\"")},
                                        {QStringLiteral("\u201C"), QStringLiteral("\u201D")}};
    return pairs;
}

bool isWrapped(const Characters& text, const QuotePair& pair) {
    // A lone straight quote is its own opening and closing mark; the count keeps it from passing
    // as a wrapped empty text.
    return text.count() >= 2 && text.startsWith(pair.open) && text.endsWith(pair.close);
}

bool startsWithAnyPhrase(const QString& lowered, const QStringList& phrases) {
    const Characters characters(lowered);
    return std::any_of(phrases.begin(), phrases.end(),
                       [&](const QString& phrase) { return characters.startsWith(phrase); });
}

// What the input itself had, so that clean-up leaves it alone: the trimmed input and, when it
// is wrapped in quotes, the text inside them (a model may drop the quotes on its own).
class InputShape {
public:
    explicit InputShape(const QString& input) {
        const QString trimmed = input.trimmed();
        const Characters characters(trimmed);
        // With an empty input this one form is empty too: no phrase matches it and no pair wraps
        // it, so every step is free to strip.
        m_forms.append(trimmed);
        for (const QuotePair& pair : quotePairs()) {
            const bool wrapped = isWrapped(characters, pair);
            m_wrapped.append(wrapped);
            if (wrapped)
                m_forms.append(characters.middle().trimmed());
        }
    }

    bool isWrappedIn(qsizetype pairIndex) const { return m_wrapped.at(pairIndex); }

    bool startsWithPhrase(const QString& phrase) const {
        return std::any_of(m_forms.begin(), m_forms.end(), [&](const QString& form) {
            return Characters(form.toLower()).startsWith(phrase);
        });
    }

    bool startsWith(const QString& paragraph) const {
        return std::any_of(m_forms.begin(), m_forms.end(), [&](const QString& form) {
            return Characters(form).startsWith(paragraph);
        });
    }

private:
    QStringList m_forms;
    QList<bool> m_wrapped;
};

QString unquoteOnce(const QString& text, const InputShape& input) {
    const Characters characters(text);
    for (qsizetype i = 0; i < quotePairs().size(); ++i) {
        if (isWrapped(characters, quotePairs().at(i)))
            return input.isWrappedIn(i) ? text : characters.middle().trimmed();
    }
    return text;
}

// Longest phrases go first, so that "here is the fixed text:" is cut with its colon before the
// same phrase without one gets a try. The first match settles it: when the input opens with that
// phrase too, the text stays whole and no shorter phrase is tried.
QString stripLeadingPhrase(const QString& text, const InputShape& input) {
    const Characters lowered(text.toLower());
    for (const QString& phrase : sortByLengthDescending(preamblePrefixes())) {
        if (!lowered.startsWith(phrase))
            continue;
        if (input.startsWithPhrase(phrase))
            return text;
        // The match was made on lower-cased text but the cut is made on the original, so it is
        // counted in characters: lower-casing can change the number of code units.
        QString stripped = Characters(text).dropFirst(Characters(phrase).count()).trimmed();
        const Characters rest(stripped);
        // Catches a colon set apart from the phrase: "Here is the fixed text : Hi" loses 22
        // characters, which leaves ": Hi" after the trim, and then the colon, which leaves "Hi".
        if (rest.startsWith(QStringLiteral(":")))
            stripped = rest.dropFirst(1).trimmed();
        return stripped;
    }
    return text;
}

QString stripPreambleParagraph(const QString& text, const InputShape& input) {
    const qsizetype at = findParagraphBreak(text);
    if (at < 0)
        return text;
    const QString head = text.left(at).trimmed();
    const QString rest = text.mid(at + 2).trimmed();
    // The head goes only when it reads like a preamble and the input does not open with it. "Sure,
    // here is the corrected text:\n\nHi" becomes "Hi" here, though none of the phrases starts it.
    if (rest.isEmpty() || !looksLikePreamble(head) || input.startsWith(head))
        return text;
    return rest;
}

} // namespace

bool isLineBreak(QChar c) {
    switch (c.unicode()) {
    case 0x000A:
    case 0x000B:
    case 0x000C:
    case 0x000D:
    case 0x0085:
    case 0x2028:
    case 0x2029:
        return true;
    default:
        return false;
    }
}

// Entries must be lower-case, since they are matched against lower-cased text. Their order does
// not decide which one is stripped: stripLeadingPhrase() sorts them by length.
const QStringList& preamblePrefixes() {
    static const QStringList phrases{
        QStringLiteral("here is the corrected text:"),
        QStringLiteral("here is the corrected text"),
        QStringLiteral("here's the corrected text:"),
        QStringLiteral("here's the corrected text"),
        QStringLiteral("here is the fixed text:"),
        QStringLiteral("here is the fixed text"),
        QStringLiteral("here is the revised text:"),
        QStringLiteral("here is the revised text"),
        QStringLiteral("here is the corrected version:"),
        QStringLiteral("here is the corrected version"),
        QStringLiteral("here's the corrected version:"),
        QStringLiteral("here's the corrected version"),
        QStringLiteral("corrected text:"),
        QStringLiteral("the corrected text is:"),
        QStringLiteral("the corrected text:"),
        QStringLiteral("i've corrected the text:"),
        QStringLiteral("i have corrected the text:"),
        QStringLiteral("i've corrected the text"),
        QStringLiteral("i have corrected the text"),
    };
    return phrases;
}

EditValidationResult validateEdit(const QString& output, const QString& input) {
    const QString cleaned = sanitizeModelOutput(output, input);
    // An answer of just "Corrected text:" cleans to nothing and ends here.
    if (cleaned.isEmpty())
        return EditValidationResult::rejected(QStringLiteral("empty"));
    // Equality is tested before the phrases, so an answer that repeats an input opening with
    // "Corrected text:" is unchanged and not rejected.
    if (isCanonicallyEqual(normalizeLineEndings(cleaned), normalizeLineEndings(input)))
        return EditValidationResult::unchanged();
    // Clean-up cuts one leading phrase at most. "Corrected text: Here is the fixed text: Hi" still
    // opens with the second one here and is rejected.
    if (startsWithAnyPhrase(cleaned.toLower(), preamblePrefixes()))
        return EditValidationResult::rejected(QStringLiteral("meta-prefix"));

    const qsizetype inputBytes = input.toUtf8().size();
    const qsizetype cleanedBytes = cleaned.toUtf8().size();
    // The change in size is relative to the input: against 100 bytes, 65 and 135 give 0.35 and
    // pass, 64 and 136 are rejected. An empty input skips the test, as it would divide by zero.
    if (inputBytes >= 1) {
        const double delta = double(std::abs(cleanedBytes - inputBytes)) / double(inputBytes);
        if (delta > 0.35)
            return EditValidationResult::rejected(QStringLiteral("length-delta"));
    }

    const int inputBreaks = countLineBreaks(input);
    const int cleanedBreaks = countLineBreaks(cleaned);
    // One break more or fewer is tolerated, such as a final line break lost to trimming; a
    // difference of two is not.
    if ((inputBreaks > 0 || cleanedBreaks > 0) && std::abs(inputBreaks - cleanedBreaks) >= 2)
        return EditValidationResult::rejected(QStringLiteral("line-breaks"));

    return EditValidationResult::accepted(cleaned);
}

QString sanitizeModelOutput(const QString& output, const QString& input) {
    const InputShape shape(input);
    QString text = output.trimmed();
    if (text.isEmpty())
        return QString();
    // Quotes are tried twice because they may enclose the whole answer or just the text behind a
    // preamble: Here is the fixed text: "Hi" has none to strip at first, loses the phrase, then
    // the quotes.
    text = unquoteOnce(text, shape);
    text = stripLeadingPhrase(text, shape);
    text = stripPreambleParagraph(text, shape);
    return unquoteOnce(text, shape);
}

bool looksLikePreamble(const QString& text) {
    const QString lowered = text.toLower();
    if (Characters(lowered).count() > 120)
        return false;
    if (startsWithAnyPhrase(lowered, preamblePrefixes()))
        return true;
    // contains() needs both sides in one normal form; the ASCII needles already are in it.
    const Characters composed(canonical(lowered));
    return composed.contains(QLatin1String("corrected text")) ||
           composed.contains(QLatin1String("fixed text"));
}

QString normalizeLineEndings(const QString& text) {
    QString result = text;
    // Pairs go first: replacing single CRs before them would turn each CR LF into two LFs.
    result.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    result.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return result;
}

int countLineBreaks(const QString& text) {
    // Each of these is a character of its own, except an LF that completes a CR LF pair.
    int count = 0;
    for (qsizetype at = 0; at < text.size(); ++at) {
        const bool pairedLF =
            text.at(at) == QLatin1Char('\n') && at > 0 && text.at(at - 1) == QLatin1Char('\r');
        // "a\r\nb\n" counts 2: the CR, whose LF is skipped, and the last LF.
        if (isLineBreak(text.at(at)) && !pairedLF)
            ++count;
    }
    return count;
}

bool isCanonicallyEqual(const QString& a, const QString& b) {
    return canonical(a) == canonical(b);
}

QStringList sortByLengthDescending(const QStringList& phrases) {
    QStringList sorted = phrases;
    std::stable_sort(sorted.begin(), sorted.end(), [](const QString& a, const QString& b) {
        return Characters(a).count() > Characters(b).count();
    });
    return sorted;
}

QDebug operator<<(QDebug debug, const EditValidationResult& result) {
    // Puts the caller's spacing back on return, which nospace() changes below.
    QDebugStateSaver saver(debug);
    switch (result.kind()) {
    case EditValidationResultKind::Accepted:
        debug.nospace() << "accepted(" << result.text() << ')';
        break;
    case EditValidationResultKind::Rejected:
        debug.nospace() << "rejected(" << result.text() << ')';
        break;
    case EditValidationResultKind::Unchanged:
        debug.nospace() << "unchanged";
        break;
    }
    return debug;
}

} // namespace quillet
