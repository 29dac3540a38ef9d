#pragma once

#include "core/rewrite_types.h"
#include "providers/provider_connection_failure.h"
#include "providers/provider_endpoint.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>
#include <variant>

namespace quillet {

// What one completion request is built from; the provider hub fills it from a preset.
struct CompletionInput {
    QString model;        // as stored in the preset, not trimmed
    QString instructions; // as stored
    QString userText;     // exactly as the user gave it
    std::optional<QString> reasoningEffort;
    std::optional<double> temperature;

    friend bool operator==(const CompletionInput&, const CompletionInput&) = default;
};

// What goes over the wire to an OpenAI-compatible endpoint: the two requests, their bodies
// and headers, the parsing of the streamed answer and of the model list, and the size limits.
// Pure functions; nothing here touches the network.
class OpenAICompatibleWire {
public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    // UTF-8 bytes of the user's text that are still sent.
    static constexpr qsizetype inputByteLimit = 200000;
    // Bytes a response may announce or carry, and UTF-8 bytes of a streamed text.
    static constexpr qsizetype responseByteLimit = 524288;
    // Bytes of one line of a streamed answer: room for a whole text's worth of bytes, each
    // escaped at six bytes ("\u0001"), plus a generous allowance for the JSON around it.
    static constexpr qsizetype streamLineByteLimit = 6 * responseByteLimit + 65536;
    // The unit in which the model-list body is gathered.
    static constexpr qsizetype readChunkSize = 4096;
    static constexpr int minimumMaxTokens = 4096;
    static constexpr int maximumMaxTokens = 32768;
    // The time-out every request is created with.
    static constexpr std::chrono::seconds requestTimeout{60};

    // The base URL with one path component appended ("/v1" gives "/v1/models").
    static QUrl modelsURL(const QUrl& baseURL);
    static QUrl chatCompletionsURL(const QUrl& baseURL);

    // The authorization headers when a key is in use, then "Content-Type".
    static Headers requestHeaders(const ProviderEndpoint& endpoint,
                                  const std::optional<QString>& apiKey);

    // The user message that wraps the text in <input> tags.
    static QString userPrompt(const QString& userText);
    // Twice the UTF-16 length of the user's text, kept within 4096...32768.
    static int maxTokens(const QString& userText);
    // Whether "reasoning_effort" goes into the body for this input.
    static bool sendsReasoningEffort(const CompletionInput& input);
    // The compact JSON body, or why there is none: inputTooLarge, or an encoding failure
    // (a temperature that is not a finite number).
    static std::variant<QByteArray, TransformFailure>
    chatCompletionBody(const CompletionInput& input);

    // What one line of the streamed answer (without its line feed) says.
    struct StreamLine {
        std::optional<QString> text; // the text it adds, if any
        // The server's own end of the answer: "data: [DONE]", or a chunk whose first choice
        // gives a finish_reason. A body that only the closing connection delimits is whole
        // only when one came, since a reset and a clean close look alike from here.
        bool endsAnswer = false;
    };
    // An escaped surrogate comes through as one UTF-16 unit even when it is alone, so the two
    // halves of a pair cut between lines join when the texts are put together.
    static StreamLine readStreamLine(QByteArrayView line);
    // The text one line adds, if any.
    static std::optional<QString> streamLineText(QByteArrayView line);
    // Appends the line's text to output and returns the whole output; none leaves it alone.
    static std::optional<QString> processStreamLine(QByteArrayView line, QString& output);

    // The chat-model ids of a model-list body, filtered and sorted; invalidResponse when the
    // body does not decode, emptyModels when no chat model is left.
    static std::variant<QStringList, ProviderConnectionFailure>
    decodeModelList(const QByteArray& body);

    // Whether a response announcing this length may be read; no length (negative) passes.
    static bool acceptsAnnouncedLength(qint64 length);
    // Appends chunk to body unless the body would exceed the limit (then it stays unchanged).
    static bool appendLimited(QByteArrayView chunk, QByteArray& body);

    // The failure text of a streamed answer over the limit ("Groq response was too large").
    static QString responseTooLargeText(const ProviderEndpoint& endpoint);

    // UTF-8 length of a text without converting it; a lone surrogate counts one byte, the "?"
    // that QString::toUtf8 writes for it.
    static qsizetype utf8Length(QStringView text);
};

// The line reader of a streamed answer. Bytes go in as they arrive, in any cut; every line
// ended by a line feed goes through OpenAICompatibleWire::streamLineText and each line that adds
// text reports the whole text so far. The text and its UTF-8 length grow incrementally.
// The text is always well-formed: a high surrogate at the end of a line's text waits for the
// low half that may start the next one, and any surrogate left alone becomes U+FFFD.
class CompletionStreamReader {
public:
    enum class Result {
        Reading,  // ready for more bytes
        Stopped,  // the partial callback asked to stop
        TooLarge, // the text went past the response limit or a line past the line limit
    };
    // Called with the whole text after each contributing line; false stops reading at once.
    using PartialCallback = std::function<bool(const QString& text)>;

    CompletionStreamReader();

    // Reads bytes up to the end of the last whole line; the rest waits for more. Once a call
    // has returned TooLarge or Stopped, later calls read nothing and return the same.
    Result feed(QByteArrayView bytes, const PartialCallback& onPartial);
    // At the end of the body: the trimmed text, or none when nothing but white space came.
    // An unfinished last line is dropped unparsed; a half still waiting becomes U+FFFD.
    std::optional<QString> finalText() const;

    // Whether a line so far marked the server's own end of the answer (see StreamLine).
    bool sawAnswerEnd() const { return m_sawAnswerEnd; }

    // The text so far, without a high surrogate that still waits for its low half.
    const QString& text() const { return m_text; }
    qsizetype textUtf8Length() const { return m_textUtf8Length; }

private:
    static constexpr qsizetype replacementUtf8Length = 3;

    Result handleLine(QByteArrayView line, const PartialCallback& onPartial);

    QByteArray m_line;
    QString m_text;
    qsizetype m_textUtf8Length = 0;
    std::optional<QChar> m_pendingHighSurrogate;
    Result m_result = Result::Reading;
    bool m_sawAnswerEnd = false;
};

} // namespace quillet
