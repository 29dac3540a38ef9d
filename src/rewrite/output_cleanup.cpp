#include "rewrite/output_cleanup.h"

#include <QDebug>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace quillet {

namespace {

// Text units: grapheme clusters and canonical equivalence.

QList<qsizetype> graphemeBoundaries(const QString& text) {
    QList<qsizetype> boundaries;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    for (qsizetype at = finder.toNextBoundary(); at >= 0; at = finder.toNextBoundary())
        boundaries.append(at);
    return boundaries;
}

qsizetype graphemeCount(const QString& text) {
    return text.isEmpty() ? 0 : graphemeBoundaries(text).size();
}

bool isGraphemeBoundary(const QString& text, qsizetype position) {
    if (position <= 0 || position >= text.size())
        return true;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.setPosition(position);
    return finder.isAtBoundary();
}

QString canonical(const QString& text) {
    return text.normalized(QString::NormalizationForm_C);
}

// A prefix only counts when it ends between two characters: "e" does not start "é" (e plus
// a combining accent), and ":" does not start ":" followed by a combining mark.
bool startsWithCanonically(const QString& text, const QString& prefix) {
    const QString t = canonical(text);
    const QString p = canonical(prefix);
    return t.startsWith(p) && isGraphemeBoundary(t, p.size());
}

bool endsWithCanonically(const QString& text, const QString& suffix) {
    const QString t = canonical(text);
    const QString s = canonical(suffix);
    return t.endsWith(s) && isGraphemeBoundary(t, t.size() - s.size());
}

QString dropFirstCharacters(const QString& text, qsizetype count) {
    if (count <= 0)
        return text;
    const QList<qsizetype> boundaries = graphemeBoundaries(text);
    return count >= boundaries.size() ? QString() : text.mid(boundaries.at(count - 1));
}

QString dropLastCharacter(const QString& text) {
    const QList<qsizetype> boundaries = graphemeBoundaries(text);
    return boundaries.size() < 2 ? QString() : text.left(boundaries.at(boundaries.size() - 2));
}

// Where the first two consecutive LF characters start, or -1. A CR LF pair is one character
// and no LF, so CR LF LF holds no such pair.
qsizetype findParagraphBreak(const QString& text) {
    qsizetype start = 0;
    qsizetype previousLF = -1;
    for (const qsizetype end : graphemeBoundaries(text)) {
        const bool isLF = end - start == 1 && text.at(start) == QLatin1Char('\n');
        if (isLF && previousLF >= 0)
            return previousLF;
        previousLF = isLF ? start : -1;
        start = end;
    }
    return -1;
}

struct QuotePair {
    QString open;
    QString close;
};

const QList<QuotePair>& quotePairs() {
    static const QList<QuotePair> pairs{{QStringLiteral("\""), QStringLiteral("\"")},
                                        {QStringLiteral("\u201C"), QStringLiteral("\u201D")}};
    return pairs;
}

bool isWrapped(const QString& text, const QuotePair& pair) {
    return graphemeCount(text) >= 2 && startsWithCanonically(text, pair.open) &&
           endsWithCanonically(text, pair.close);
}

bool startsWithAnyPhrase(const QString& lowered, const QStringList& phrases) {
    return std::any_of(phrases.begin(), phrases.end(), [&](const QString& phrase) {
        return startsWithCanonically(lowered, phrase);
    });
}

// What the input itself had, so that clean-up leaves it alone: the trimmed input and, when it
// is wrapped in quotes, the text inside them (a model may drop the quotes on its own).
class InputShape {
public:
    explicit InputShape(const QString& input) {
        const QString trimmed = input.trimmed();
        m_forms.append(trimmed);
        for (const QuotePair& pair : quotePairs()) {
            if (isWrapped(trimmed, pair))
                m_forms.append(dropLastCharacter(dropFirstCharacters(trimmed, 1)).trimmed());
        }
    }

    bool isWrappedIn(const QuotePair& pair) const { return isWrapped(m_forms.first(), pair); }

    bool startsWithPhrase(const QString& phrase) const {
        return std::any_of(m_forms.begin(), m_forms.end(), [&](const QString& form) {
            return startsWithCanonically(form.toLower(), phrase);
        });
    }

    bool startsWith(const QString& paragraph) const {
        return std::any_of(m_forms.begin(), m_forms.end(), [&](const QString& form) {
            return startsWithCanonically(form, paragraph);
        });
    }

private:
    QStringList m_forms;
};

QString unquoteOnce(const QString& text, const InputShape& input) {
    for (const QuotePair& pair : quotePairs()) {
        if (isWrapped(text, pair)) {
            if (input.isWrappedIn(pair))
                return text;
            return dropLastCharacter(dropFirstCharacters(text, 1)).trimmed();
        }
    }
    return text;
}

QString stripLeadingPhrase(const QString& text, const InputShape& input) {
    const QString lowered = text.toLower();
    for (const QString& phrase : sortByLengthDescending(preamblePrefixes())) {
        if (!startsWithCanonically(lowered, phrase))
            continue;
        if (input.startsWithPhrase(phrase))
            return text;
        QString stripped = dropFirstCharacters(text, graphemeCount(phrase)).trimmed();
        if (startsWithCanonically(stripped, QStringLiteral(":")))
            stripped = dropFirstCharacters(stripped, 1).trimmed();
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
    if (rest.isEmpty() || !looksLikePreamble(head) || input.startsWith(head))
        return text;
    return rest;
}

bool isLineBreakScalar(char32_t scalar) {
    switch (scalar) {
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

} // namespace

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
    if (cleaned.isEmpty())
        return EditValidationResult::rejected(QStringLiteral("empty"));
    if (isCanonicallyEqual(normalizeLineEndings(cleaned), normalizeLineEndings(input)))
        return EditValidationResult::unchanged();
    if (startsWithAnyPhrase(cleaned.toLower(), preamblePrefixes()))
        return EditValidationResult::rejected(QStringLiteral("meta-prefix"));

    const qsizetype inputBytes = input.toUtf8().size();
    const qsizetype cleanedBytes = cleaned.toUtf8().size();
    if (inputBytes >= 1) {
        const double delta = double(std::abs(cleanedBytes - inputBytes)) / double(inputBytes);
        if (delta > 0.35)
            return EditValidationResult::rejected(QStringLiteral("length-delta"));
    }

    const int inputBreaks = countLineBreaks(input);
    const int cleanedBreaks = countLineBreaks(cleaned);
    if ((inputBreaks > 0 || cleanedBreaks > 0) && std::abs(inputBreaks - cleanedBreaks) >= 2)
        return EditValidationResult::rejected(QStringLiteral("line-breaks"));

    return EditValidationResult::accepted(cleaned);
}

QString sanitizeModelOutput(const QString& output, const QString& input) {
    const InputShape shape(input);
    QString text = output.trimmed();
    if (text.isEmpty())
        return QString();
    text = unquoteOnce(text, shape);
    text = stripLeadingPhrase(text, shape);
    text = stripPreambleParagraph(text, shape);
    return unquoteOnce(text, shape);
}

bool looksLikePreamble(const QString& text) {
    const QString lowered = text.toLower();
    if (graphemeCount(lowered) > 120)
        return false;
    if (startsWithAnyPhrase(lowered, preamblePrefixes()))
        return true;
    const QString composed = canonical(lowered);
    return composed.contains(QLatin1String("corrected text")) ||
           composed.contains(QLatin1String("fixed text"));
}

QString normalizeLineEndings(const QString& text) {
    QString result = text;
    result.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    result.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return result;
}

int countLineBreaks(const QString& text) {
    int count = 0;
    qsizetype start = 0;
    for (const qsizetype end : graphemeBoundaries(text)) {
        if (isLineBreakScalar(QStringView(text).mid(start, end - start).toUcs4().first()))
            ++count;
        start = end;
    }
    return count;
}

bool isCanonicallyEqual(const QString& a, const QString& b) {
    return canonical(a) == canonical(b);
}

QStringList sortByLengthDescending(const QStringList& phrases) {
    QStringList sorted = phrases;
    std::stable_sort(sorted.begin(), sorted.end(), [](const QString& a, const QString& b) {
        return graphemeCount(a) > graphemeCount(b);
    });
    return sorted;
}

QDebug operator<<(QDebug debug, const EditValidationResult& result) {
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
