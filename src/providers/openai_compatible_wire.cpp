/*
 * Turns completion input into URLs, headers and a JSON body, and turns response bytes back into
 * text or model ids, without doing any network work itself. The OpenAICompatibleWire functions
 * keep nothing between calls, while a CompletionStreamReader holds the state of one answer.
 * Streamed bytes enter through feed(), which cuts them into lines; readStreamLine() decodes each
 * line and handleLine() adds its text to the answer and reports it. finalText() is meant for after
 * the last feed(), since it closes off a character still waiting for its second half. Size limits
 * are checked before anything is stored, so an oversized answer is refused instead of kept.
 */
#include "providers/openai_compatible_wire.h"

#include "core/json_text.h"
#include "core/reasoning_model.h"
#include "providers/model_filters.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quillet {

namespace {

using Limits = OpenAICompatibleWire;

// Works on the encoded path, so percent-escapes in the base URL survive. "/v1" and "/v1/" both
// become "/v1/models". The null strings remove the query and fragment altogether, without leaving
// a bare "?" or "#".
QUrl appendingPathComponent(const QUrl& baseURL, const QString& component) {
    QUrl url = baseURL;
    QString path = baseURL.path(QUrl::FullyEncoded);
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    url.setPath(path + component, QUrl::TolerantMode);
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

// Spaces, tabs and the other Unicode space separators; line breaks stay.
bool isBlank(QChar c) {
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

// Returns a view into the same text, so the text must outlive it. Text made only of blanks gives
// an empty view.
QStringView trimmedOfBlanks(QStringView text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin);
}

// A member that may be absent or null (none inside), else must have the expected type; any
// other type makes the whole document undecodable (none outside).
std::optional<std::optional<QJsonValue>> typedMember(const QJsonValue& value,
                                                     QJsonValue::Type type) {
    // Returning an empty inner optional fills the outer one, which means "absent but fine".
    // std::nullopt here would mean undecodable and reject the whole chunk.
    if (value.isUndefined() || value.isNull())
        return std::optional<QJsonValue>();
    if (value.type() != type)
        return std::nullopt;
    return std::optional<QJsonValue>(value);
}

// The "content" of a delta or message object: absent, a string, or undecodable.
std::optional<std::optional<QString>> decodeContentHolder(const QJsonValue& holder) {
    const auto object = typedMember(holder, QJsonValue::Object);
    if (!object || !*object)
        return object ? std::optional<std::optional<QString>>(std::optional<QString>())
                      : std::nullopt;
    const auto content =
        typedMember((*object)->toObject().value(QLatin1String("content")), QJsonValue::String);
    if (!content)
        return std::nullopt;
    if (!*content)
        return std::optional<QString>();
    // An escaped lone surrogate stays in as one UTF-16 unit: servers cut a pair between
    // chunks, and the reader joins the halves again.
    return std::optional<QString>((*content)->toString());
}

struct DecodedChoice {
    std::optional<QString> deltaContent;
    // True only when "delta" is an object; a null or missing delta leaves it false.
    bool hasDelta = false;
    std::optional<QString> messageContent;
    bool finished = false; // a finish_reason is given ("stop", "length", ...)
};

// The text with every lone surrogate replaced by U+FFFD.
QString replacingLoneSurrogates(QStringView text) {
    QString result;
    result.reserve(text.size());
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar unit = text[i];
        // A complete pair is copied whole and its low half skipped, so any surrogate that reaches
        // the next branch has no partner.
        if (unit.isHighSurrogate() && i + 1 < size && text[i + 1].isLowSurrogate()) {
            result.append(unit);
            result.append(text[++i]);
        } else if (unit.isSurrogate()) {
            result.append(QChar(QChar::ReplacementCharacter));
        } else {
            result.append(unit);
        }
    }
    return result;
}

// Decodes a stream chunk the strict way: a member of the wrong type anywhere makes the
// whole chunk unreadable. Returns the choices, none when undecodable.
std::optional<QList<DecodedChoice>> decodeStreamChunk(const QByteArray& json) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const auto choices =
        typedMember(document.object().value(QLatin1String("choices")), QJsonValue::Array);
    if (!choices)
        return std::nullopt;
    QList<DecodedChoice> decoded;
    // A chunk with no choices, or with null ones, decodes to an empty list and not to a failure.
    if (!*choices)
        return decoded;
    for (const QJsonValue& element : (*choices)->toArray()) {
        if (!element.isObject())
            return std::nullopt;
        const QJsonObject choice = element.toObject();
        const QJsonValue delta = choice.value(QLatin1String("delta"));
        const auto deltaContent = decodeContentHolder(delta);
        const auto messageContent = decodeContentHolder(choice.value(QLatin1String("message")));
        // Both holders must decode even though only one supplies the text: a number as the message
        // content voids the chunk although its delta is good.
        if (!deltaContent || !messageContent)
            return std::nullopt;
        // Not a member the chunk is decoded by: of any other type it only does not count.
        const QJsonValue finishReason = choice.value(QLatin1String("finish_reason"));
        const bool finished = finishReason.isString() && !finishReason.toString().isEmpty();
        decoded.append({*deltaContent, delta.isObject(), *messageContent, finished});
    }
    return decoded;
}

} // namespace

QUrl OpenAICompatibleWire::modelsURL(const QUrl& baseURL) {
    return appendingPathComponent(baseURL, QStringLiteral("models"));
}

QUrl OpenAICompatibleWire::chatCompletionsURL(const QUrl& baseURL) {
    return appendingPathComponent(baseURL, QStringLiteral("chat/completions"));
}

OpenAICompatibleWire::Headers
OpenAICompatibleWire::requestHeaders(const ProviderEndpoint& endpoint,
                                     const std::optional<QString>& apiKey) {
    Headers headers;
    // Without a key no authorization header is sent at all, but Content-Type still is.
    if (apiKey)
        headers = endpoint.authorizationHeaders(*apiKey);
    headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});
    return headers;
}

QString OpenAICompatibleWire::userPrompt(const QString& userText) {
    return QStringLiteral("Apply your instructions to the content of <input> and return only the "
                          "result.\n\n<input>\n") +
           userText + QStringLiteral("\n</input>");
}

// Asks for twice the UTF-16 length of the text, held between the two bounds: 1500 units ask for
// 3000 tokens if the bounds allow it. Doubling and clamping in 64 bits comes before the narrowing
// to int, so a long text cannot overflow.
int OpenAICompatibleWire::maxTokens(const QString& userText) {
    const qint64 doubled = 2 * qint64(userText.size());
    return int(std::clamp<qint64>(doubled, minimumMaxTokens, maximumMaxTokens));
}

bool OpenAICompatibleWire::sendsReasoningEffort(const CompletionInput& input) {
    return input.reasoningEffort && !input.reasoningEffort->isEmpty() &&
           isReasoningModel(input.model);
}

std::variant<QByteArray, TransformFailure>
OpenAICompatibleWire::chatCompletionBody(const CompletionInput& input) {
    // Only the user's text counts towards this limit, not the instructions or the prompt around
    // it. A text of exactly the limit passes.
    if (utf8Length(input.userText) > inputByteLimit)
        return TransformFailure(RewriteError::inputTooLarge());
    // JSON has no NaN or infinity, and Qt would write such a number as null.
    if (input.temperature && !std::isfinite(*input.temperature))
        return TransformFailure::other(QStringLiteral("temperature is not a finite number"));

    QJsonObject body;
    body.insert(QLatin1String("model"), input.model);
    if (input.temperature)
        body.insert(QLatin1String("temperature"), *input.temperature);
    body.insert(QLatin1String("max_tokens"), maxTokens(input.userText));
    body.insert(QLatin1String("stream"), true);
    body.insert(QLatin1String("messages"),
                QJsonArray{
                    QJsonObject{{QLatin1String("role"), QStringLiteral("system")},
                                {QLatin1String("content"), input.instructions}},
                    QJsonObject{{QLatin1String("role"), QStringLiteral("user")},
                                {QLatin1String("content"), userPrompt(input.userText)}},
                });
    if (sendsReasoningEffort(input))
        body.insert(QLatin1String("reasoning_effort"), *input.reasoningEffort);
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

// Decodes one line, without its line feed, into text and an end mark. A line that is not usable
// data gives an empty result and not an error, so the stream simply goes on. For example, data:
// {"choices":[{"delta":{"content":"Hi"}}]} gives the text "Hi" and no end mark.
OpenAICompatibleWire::StreamLine OpenAICompatibleWire::readStreamLine(QByteArrayView line) {
    // Keep a leading byte-order mark: it is not white space, so such a line is no data line.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                     QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder(line);
    if (decoder.hasError())
        return {};
    // Lines are cut at the line feed only, so a CRLF ending leaves its carriage return here. The
    // blank trimming does not remove it, and "[DONE]" followed by it would not match.
    if (text.endsWith(QLatin1Char('\r')))
        text.chop(1);
    const QStringView trimmed = trimmedOfBlanks(text);
    static const QString dataField = QStringLiteral("data:");
    // Empty lines, comment lines and other fields such as "event:" end here.
    if (!trimmed.startsWith(dataField))
        return {};
    const QStringView payload = trimmedOfBlanks(trimmed.sliced(dataField.size()));
    if (payload.isEmpty())
        return {};
    if (payload == QLatin1String("[DONE]"))
        return {std::nullopt, true};

    const auto choices = decodeStreamChunk(payload.toUtf8());
    if (!choices || choices->isEmpty())
        return {};
    // Only the first choice is read. A string in the delta wins even when it is empty; the message
    // content is used only when the delta has none.
    const DecodedChoice& first = choices->first();
    const std::optional<QString>& content =
        first.hasDelta && first.deltaContent ? first.deltaContent : first.messageContent;
    // Empty content is reported as no text, because handleLine() takes the last character of any
    // text it gets. The end mark still passes: an empty delta with finish_reason "stop" gives no
    // text but ends the answer.
    if (!content || content->isEmpty())
        return {std::nullopt, first.finished};
    return {content, first.finished};
}

std::optional<QString> OpenAICompatibleWire::streamLineText(QByteArrayView line) {
    return readStreamLine(line).text;
}

// Returns the whole accumulated output, not just the new piece: with "Hel" in output, a line
// carrying "lo" makes both "Hello". Without text, output stays unchanged. Surrogate halves are not
// joined specially and no size limit applies here.
std::optional<QString> OpenAICompatibleWire::processStreamLine(QByteArrayView line,
                                                               QString& output) {
    const std::optional<QString> text = streamLineText(line);
    if (!text)
        return std::nullopt;
    output += *text;
    return output;
}

// Strict about form: a single entry without a usable string id rejects the whole list. A
// well-formed list that is empty, or has nothing left after filtering, is reported as emptyModels
// instead.
std::variant<QStringList, ProviderConnectionFailure>
OpenAICompatibleWire::decodeModelList(const QByteArray& body) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return ProviderConnectionFailure::invalidResponse();
    const QJsonValue data = document.object().value(QLatin1String("data"));
    if (!data.isArray())
        return ProviderConnectionFailure::invalidResponse();
    QStringList ids;
    for (const QJsonValue& element : data.toArray()) {
        // toObject() on a non-object gives an empty object, so reading the id before the type
        // check cannot fail.
        const QJsonValue id = element.toObject().value(QLatin1String("id"));
        if (!element.isObject() || !id.isString() || !isUnicodeText(id.toString()))
            return ProviderConnectionFailure::invalidResponse();
        ids.append(id.toString());
    }

    // Unicode scalar order is UTF-8 byte order; UTF-16 code units would differ above U+FFFF.
    QList<QPair<QByteArray, QString>> keyed;
    for (const QString& id : filterChatModels(ids))
        keyed.append({id.toUtf8(), id});
    // For example, U+FF5E sorts before U+1F600 by bytes (EF before F0), but after it by UTF-16
    // units (FF5E against D83D).
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    if (keyed.isEmpty())
        return ProviderConnectionFailure::emptyModels();
    QStringList sorted;
    sorted.reserve(keyed.size());
    for (const auto& entry : keyed)
        sorted.append(entry.second);
    return sorted;
}

// A first check on the length the server announces; a negative length passes. appendLimited()
// counts the bytes that really arrive.
bool OpenAICompatibleWire::acceptsAnnouncedLength(qint64 length) {
    return length <= responseByteLimit;
}

// Checks before appending, so a refused chunk leaves the body as it was. A body of exactly the
// limit is accepted.
bool OpenAICompatibleWire::appendLimited(QByteArrayView chunk, QByteArray& body) {
    if (body.size() + chunk.size() > responseByteLimit)
        return false;
    body.append(chunk);
    return true;
}

QString OpenAICompatibleWire::responseTooLargeText(const ProviderEndpoint& endpoint) {
    return QCoreApplication::translate("OpenAICompatibleProvider", "%1 response was too large")
        .arg(endpoint.displayName);
}

// Counts the bytes toUtf8() would produce without building them. "a", U+20AC and U+1F600 together
// give 1 + 3 + 4 = 8.
qsizetype OpenAICompatibleWire::utf8Length(QStringView text) {
    qsizetype length = 0;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t unit = text[i].unicode();
        if (unit < 0x80) {
            length += 1;
        } else if (unit < 0x800) {
            length += 2;
        } else if (QChar::isHighSurrogate(unit) && i + 1 < size &&
                   QChar::isLowSurrogate(text[i + 1].unicode())) {
            length += 4;
            ++i;
        } else if (QChar::isSurrogate(unit)) {
            length += 1; // QString::toUtf8 writes a lone surrogate as "?"
        } else {
            length += 3;
        }
    }
    return length;
}

CompletionStreamReader::CompletionStreamReader() {
    m_line.reserve(1024);
}

// Handles each line once its line feed has arrived and keeps an unfinished tail in m_line for the
// next call. A result other than Reading is final: later calls return it without looking at their
// bytes.
CompletionStreamReader::Result CompletionStreamReader::feed(QByteArrayView bytes,
                                                            const PartialCallback& onPartial) {
    constexpr qsizetype limit = OpenAICompatibleWire::streamLineByteLimit;
    qsizetype position = 0;
    while (m_result == Result::Reading && position < bytes.size()) {
        const char* start = bytes.data() + position;
        const qsizetype available = bytes.size() - position;
        const auto* feed = static_cast<const char*>(std::memchr(start, '\n', size_t(available)));
        if (!feed) {
            // A line that never ends would otherwise grow until the time-out.
            if (m_line.size() + available > limit)
                return m_result = Result::TooLarge;
            m_line.append(start, available);
            break;
        }
        const qsizetype length = feed - start;
        position += length + 1;
        // The limit covers the part kept from earlier calls plus the new part, so splitting a line
        // over many chunks does not get it past the check.
        if (m_line.size() + length > limit)
            return m_result = Result::TooLarge;
        // A line that lies wholly in this chunk is read in place without a copy; the view is valid
        // only as long as the caller's bytes.
        if (m_line.isEmpty()) {
            m_result = handleLine(QByteArrayView(start, length), onPartial);
        } else {
            m_line.append(start, length);
            // Moves the line out so that m_line is empty for the next one. The fresh array has no
            // capacity, hence the new reserve.
            const QByteArray line = std::exchange(m_line, QByteArray());
            m_line.reserve(1024);
            m_result = handleLine(line, onPartial);
        }
    }
    return m_result;
}

// Joins surrogate pairs cut between chunks. If one line ends in D83D and the next starts with
// DE00, the first half is held back and U+1F600 appears with the second line, adding 4 bytes to
// the count.
CompletionStreamReader::Result
CompletionStreamReader::handleLine(QByteArrayView line, const PartialCallback& onPartial) {
    const OpenAICompatibleWire::StreamLine read = OpenAICompatibleWire::readStreamLine(line);
    // Noted before the early return, since an end mark often comes without text. It does not stop
    // the reading; later lines are still handled.
    if (read.endsAnswer)
        m_sawAnswerEnd = true;
    if (!read.text)
        return Result::Reading;
    QString joined = *read.text;
    // If the new text does not start with the matching low half, the held one becomes U+FFFD in
    // the replacement below.
    if (m_pendingHighSurrogate)
        joined.prepend(*m_pendingHighSurrogate);
    std::optional<QChar> pending;
    if (joined.back().isHighSurrogate()) {
        pending = joined.back();
        joined.chop(1);
    }
    const QString text = replacingLoneSurrogates(joined);
    const qsizetype addedLength = OpenAICompatibleWire::utf8Length(text);
    // A held-back half counts as the replacement character it becomes if it stays alone.
    if (m_textUtf8Length + addedLength + (pending ? replacementUtf8Length : 0) >
        OpenAICompatibleWire::responseByteLimit)
        return Result::TooLarge;
    // The text, its length and the held half change together, and only after the limit check, so a
    // refused line leaves all three as they were.
    m_text += text;
    m_textUtf8Length += addedLength;
    m_pendingHighSurrogate = pending;
    if (text.isEmpty())
        return Result::Reading; // only a held-back half: nothing new to show
    // The callback gets the whole text so far, not the new piece. Returning false makes feed()
    // stop and leave the remaining bytes unread.
    return onPartial(m_text) ? Result::Reading : Result::Stopped;
}

// A half still held back can no longer be completed, so it becomes U+FFFD. The result is trimmed,
// unlike the partial texts, and an answer of white space alone counts as none.
std::optional<QString> CompletionStreamReader::finalText() const {
    QString text = m_text;
    if (m_pendingHighSurrogate)
        text.append(QChar(QChar::ReplacementCharacter));
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

} // namespace quillet
