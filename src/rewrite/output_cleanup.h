#pragma once

#include "core/rewrite_types.h"

#include <QStringList>

namespace quillet {

// Units throughout: a character is a grapheme cluster (a CR LF pair is one), sizes are UTF-8
// bytes, lower-casing is QString::toLower (the full mapping, the same in every locale; it has
// no final-sigma rule, which no phrase here can meet), and equality and prefixes compare
// canonically equivalent text as equal.

enum class EditValidationResultKind { Accepted, Rejected, Unchanged };

// The verdict on a model's answer: accepted with the cleaned text, rejected with a reason word
// ("empty", "meta-prefix", "length-delta", "line-breaks"), or unchanged. text() is the cleaned
// text or the reason word.
class EditValidationResult : public detail::TextCase<EditValidationResultKind> {
public:
    static EditValidationResult accepted(const QString& cleaned) {
        return {Kind::Accepted, cleaned};
    }
    static EditValidationResult rejected(const QString& reason) { return {Kind::Rejected, reason}; }
    static EditValidationResult unchanged() { return {Kind::Unchanged, {}}; }

    friend bool operator==(const EditValidationResult&, const EditValidationResult&) = default;

private:
    using TextCase::TextCase;
};

QDebug operator<<(QDebug debug, const EditValidationResult& result);

// The lower-case phrases a model opens its answer with, in their fixed order.
const QStringList& preamblePrefixes();

// Cleans the answer, then judges it against the input exactly as it was sent.
EditValidationResult validateEdit(const QString& output, const QString& input);

// Trims the answer and strips one pair of enclosing quotes, a leading phrase and a preamble
// paragraph. A step never removes what the input itself had: an input wrapped in the same
// quotes keeps them, an input that opens with the phrase or the paragraph keeps it. Without an
// input every step applies.
QString sanitizeModelOutput(const QString& output, const QString& input = QString());

// Whether a short paragraph (at most 120 characters) reads like a preamble.
bool looksLikePreamble(const QString& text);

// Every CR LF pair, then every lone CR, becomes one LF.
QString normalizeLineEndings(const QString& text);

// LF, VT, FF, CR, NEL, LS or PS: the characters that break a line.
bool isLineBreak(QChar c);

// Characters whose first scalar is LF, VT, FF, CR, NEL, LS or PS; a CR LF pair counts once.
int countLineBreaks(const QString& text);

// Whether two texts are equal under canonical equivalence ("é" precomposed or not).
bool isCanonicallyEqual(const QString& a, const QString& b);

// Longest first by character count; equal lengths keep their order.
QStringList sortByLengthDescending(const QStringList& phrases);

} // namespace quillet
