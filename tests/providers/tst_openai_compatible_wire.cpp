/*
 * Checks how requests to an OpenAI-compatible chat service are written and how its answers are
 * read: addresses, headers and JSON bodies on the way out, stream lines, whole streams and model
 * lists on the way in. The helpers at the top build stream lines, decode request bodies and drive
 * a CompletionStreamReader over a body; the test slots compare what comes back. Streaming is
 * tested in two layers: single lines through the static Wire functions, then whole bodies through
 * the reader, which keeps text and surrogate halves from one call to the next. The tests share no
 * state, so none depends on another having run.
 */
#include "providers/openai_compatible_wire.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace quillet;
using Wire = OpenAICompatibleWire;

namespace {

// Builds one complete stream line, closing line feed included. Since the JSON is compact and a
// line feed inside content is escaped to a backslash and an n, the last byte is the only real line
// feed. Tests that need an unfinished line can therefore cut it with chopped(1).
QByteArray deltaLine(const QString& content) {
    const QJsonObject chunk{
        {"choices", QJsonArray{QJsonObject{{"delta", QJsonObject{{"content", content}}}}}}};
    return "data: " + QJsonDocument(chunk).toJson(QJsonDocument::Compact) + "\n";
}

// A data line whose content is given as it stands in the JSON text, escapes and all.
QByteArray rawDeltaLine(const char* escapedContent) {
    return QByteArray(R"(data: {"choices":[{"delta":{"content":")") + escapedContent + "\"}}]}\n";
}

// Encodes the input and parses the result back, so tests compare members and not JSON text. A
// TransformFailure gives an empty object; a lookup such as value("max_tokens").toInt() then yields
// 0, which differs from each value the maxTokens rows expect.
QJsonObject bodyOf(const CompletionInput& input) {
    const auto body = Wire::chatCompletionBody(input);
    if (!std::holds_alternative<QByteArray>(body))
        return {};
    return QJsonDocument::fromJson(std::get<QByteArray>(body)).object();
}

// What a reader reported over a whole body. The helper gathers this and leaves comparing to the
// test slots, because a failing QCOMPARE returns from the function it stands in and would not end
// the calling test from inside a helper.
struct ReadOutcome {
    QStringList partials;
    // Stays Reading when the body is empty, since feed() is then not called at all.
    CompletionStreamReader::Result result = CompletionStreamReader::Result::Reading;
    std::optional<QString> finalText;
    bool sawAnswerEnd = false;
};

// Feeds a whole body in pieces of pieceSize bytes (0: all at once).
ReadOutcome readStream(const QByteArray& body, qsizetype pieceSize) {
    CompletionStreamReader reader;
    ReadOutcome outcome;
    // Records each callback in order. Returning true asks the reader to go on, so a Stopped result
    // cannot come from this callback.
    const auto collect = [&](const QString& text) {
        outcome.partials.append(text);
        return true;
    };
    const qsizetype step = pieceSize > 0 ? pieceSize : qMax<qsizetype>(body.size(), 1);
    for (qsizetype at = 0; at < body.size(); at += step) {
        // The last piece may be shorter: 7 bytes in pieces of 3 are fed as 3, 3 and 1. The slice
        // is a view into body, which outlives the call.
        outcome.result =
            reader.feed(QByteArrayView(body).sliced(at, qMin(step, body.size() - at)), collect);
        // Result keeps the value that ended the reading, and the rest of the body is not fed.
        if (outcome.result != CompletionStreamReader::Result::Reading)
            break;
    }
    // Asked for after the last piece, as a half surrogate still held back shows up in the final
    // text and not in a partial.
    outcome.finalText = reader.finalText();
    outcome.sawAnswerEnd = reader.sawAnswerEnd();
    return outcome;
}

} // namespace

// Qt Test runs the private slots in the order they are declared and pairs a test with its rows by
// name: inputLimit() runs once for each row of inputLimit_data(). Renaming one of the two without
// the other leaves the test without data to fetch.
class TestOpenAICompatibleWire : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void requestURLs_data();
    void requestURLs();
    void headers();
    void maxTokens_data();
    void maxTokens();
    void inputLimit_data();
    void inputLimit();
    void bodyMembers();
    void reasoningEffort_data();
    void reasoningEffort();
    void temperature();
    void nonFiniteTemperatureIsAnEncodingFailure();
    void userPrompt();
    void streamLineText_data();
    void streamLineText();
    void processStreamLineKeepsOutputOnIgnoredLines();
    void streamLineEndsAnswer_data();
    void streamLineEndsAnswer();
    void streamReader_data();
    void streamReader();
    void streamTextLimit();
    void streamLineLimit_data();
    void streamLineLimit();
    void readerStopsWhenAsked();
    void modelList_data();
    void modelList();
    void bodyLimits();
    void utf8Length_data();
    void utf8Length();
};

// The endpoint path is added to the base path, with one slash between them whether or not the base
// ends in one. Resolving "models" as a relative URL would not do: against ".../v1" it replaces the
// last segment and gives ".../models".
void TestOpenAICompatibleWire::requestURLs_data() {
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("models");
    QTest::addColumn<QString>("chat");
    QTest::newRow("version path") << "https://api.example.com/v1"
                                  << "https://api.example.com/v1/models"
                                  << "https://api.example.com/v1/chat/completions";
    QTest::newRow("deeper path") << "https://api.example.com/openai/v1"
                                 << "https://api.example.com/openai/v1/models"
                                 << "https://api.example.com/openai/v1/chat/completions";
    QTest::newRow("trailing slash") << "https://api.example.com/v1/"
                                    << "https://api.example.com/v1/models"
                                    << "https://api.example.com/v1/chat/completions";
    QTest::newRow("no path") << "http://127.0.0.1:8080"
                             << "http://127.0.0.1:8080/models"
                             << "http://127.0.0.1:8080/chat/completions";
    QTest::newRow("root path") << "http://localhost:11434/"
                               << "http://localhost:11434/models"
                               << "http://localhost:11434/chat/completions";
    // An escape already in the base must come through once: "%20" turning into "%2520" or into a
    // blank would fail this row.
    QTest::newRow("encoded path") << "https://h.example/a%20b"
                                  << "https://h.example/a%20b/models"
                                  << "https://h.example/a%20b/chat/completions";
}

void TestOpenAICompatibleWire::requestURLs() {
    QFETCH(QString, base);
    QFETCH(QString, models);
    QFETCH(QString, chat);
    // FullyEncoded is needed for the encoded row, as the default form of toString() shows "%20" as
    // a blank.
    QCOMPARE(Wire::modelsURL(QUrl(base)).toString(QUrl::FullyEncoded), models);
    QCOMPARE(Wire::chatCompletionsURL(QUrl(base)).toString(QUrl::FullyEncoded), chat);
}

void TestOpenAICompatibleWire::headers() {
    using Headers = Wire::Headers;
    // Headers is an ordered list of name and value pairs, so the comparisons below check the order
    // too.
    const Headers contentType{{"Content-Type", "application/json"}};
    const ProviderEndpoint groq = *ProviderEndpoint::builtIn("groq");
    // With no key there is no Authorization header at all, rather than one with an empty token.
    QCOMPARE(Wire::requestHeaders(groq, std::nullopt), contentType);

    const Headers withKey = Wire::requestHeaders(groq, QStringLiteral("sk-1"));
    QCOMPARE(withKey, Headers({{"Authorization", "Bearer sk-1"}}) + contentType);

    const Headers anthropic =
        Wire::requestHeaders(*ProviderEndpoint::builtIn("anthropic"), QStringLiteral("sk-2"));
    // Anthropic gets the key twice, as a bearer token and as x-api-key, plus a version header. The
    // order of these three is left open, but Content-Type has to come last.
    QCOMPARE(anthropic.size(), 4);
    QVERIFY(anthropic.contains({"Authorization", "Bearer sk-2"}));
    QVERIFY(anthropic.contains({"x-api-key", "sk-2"}));
    QVERIFY(anthropic.contains({"anthropic-version", "2023-06-01"}));
    QCOMPARE(anthropic.last(), contentType.first());
}

// The expected value is twice the length of the text, held between 4096 and 32768. The rows sit on
// both edges: 2048 units give exactly 4096, 2049 give 4098, 16384 give exactly 32768, and 20000
// would give 40000 but are cut to 32768.
void TestOpenAICompatibleWire::maxTokens_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("expected");
    QTest::newRow("empty") << QString() << 4096;
    QTest::newRow("1000 units") << QString(1000, 'a') << 4096;
    QTest::newRow("2048 units") << QString(2048, 'a') << 4096;
    QTest::newRow("2049 units") << QString(2049, 'a') << 4098;
    QTest::newRow("3000 units") << QString(3000, 'a') << 6000;
    QTest::newRow("16384 units") << QString(16384, 'a') << 32768;
    QTest::newRow("20000 units") << QString(20000, 'a') << 32768;
    QTest::newRow("one emoji") << QString::fromUtf8("\xF0\x9F\x98\x80") << 4096;
    // UTF-16 units, not bytes: 2049 three-byte characters still count 2049.
    QTest::newRow("2049 euro signs") << QString(2049, QChar(0x20AC)) << 4098;
}

void TestOpenAICompatibleWire::maxTokens() {
    QFETCH(QString, text);
    QFETCH(int, expected);
    QCOMPARE(Wire::maxTokens(text), expected);
    // The same number must also reach the request body, not just come out of the function.
    QCOMPARE(bodyOf({"m", "i", text, {}, {}}).value("max_tokens").toInt(), expected);
}

// The input limit is 200000 bytes of UTF-8, inclusive. Each pair of rows reaches it with
// characters of another width: 200000 of one byte, 100000 of two, 50000 of four. Counting UTF-16
// units would wrongly let 50001 emoji through, as they are only 100002 units.
void TestOpenAICompatibleWire::inputLimit_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("200000 ASCII") << QString(200000, 'a') << true;
    QTest::newRow("200001 ASCII") << QString(200001, 'a') << false;
    QTest::newRow("100000 two-byte") << QString(100000, QChar(0xE9)) << true;
    QTest::newRow("100001 two-byte") << QString(100001, QChar(0xE9)) << false;
    QTest::newRow("50000 emoji") << QString::fromUtf8("\xF0\x9F\x98\x80").repeated(50000) << true;
    QTest::newRow("50001 emoji") << QString::fromUtf8("\xF0\x9F\x98\x80").repeated(50001) << false;
}

void TestOpenAICompatibleWire::inputLimit() {
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    const auto body = Wire::chatCompletionBody({"m", "i", text, {}, {}});
    if (accepted) {
        QVERIFY(std::holds_alternative<QByteArray>(body));
    } else {
        QVERIFY(std::holds_alternative<TransformFailure>(body));
        // The exact failure matters, since encoding trouble comes back in the same type.
        QCOMPARE(std::get<TransformFailure>(body), TransformFailure(RewriteError::inputTooLarge()));
    }
}

void TestOpenAICompatibleWire::bodyMembers() {
    // The blanks around the model name and the line feed in the text are there to show that
    // neither is trimmed.
    const QJsonObject body = bodyOf({" my-model ", QString(), "hi\n", {}, {}});
    // QJsonObject lists its keys in alphabetical order, hence this order here. The exact list also
    // shows that reasoning_effort and temperature are left out when they are not given, not sent
    // as null.
    QCOMPARE(body.keys(), QStringList({"max_tokens", "messages", "model", "stream"}));
    QCOMPARE(body.value("model").toString(), " my-model ");
    QCOMPARE(body.value("stream"), QJsonValue(true));
    const QJsonArray messages = body.value("messages").toArray();
    QCOMPARE(messages.size(), 2);
    QCOMPARE(messages[0].toObject(),
             QJsonObject({{"role", "system"}, {"content", ""}})); // empty instructions stay
    QCOMPARE(messages[1].toObject(),
             QJsonObject({{"role", "user"}, {"content", Wire::userPrompt("hi\n")}}));

    // Compact output, and the user's text is only escaped as JSON requires.
    const QByteArray raw =
        std::get<QByteArray>(Wire::chatCompletionBody({"m", "", "a\"b", {}, {}}));
    // The raw bytes are checked because parsing would hide indentation and escapes. In the raw
    // literal below, \n is a backslash and an n, just as the body holds it; the slash and angle
    // brackets of the tags stay unescaped.
    QVERIFY(!raw.contains('\n'));
    QVERIFY(raw.contains(R"(<input>\na\"b\n</input>)"));
}

// An effort is sent only if the model takes one and the effort is not empty. The model is
// recognised with or without a prefix such as "openai/".
void TestOpenAICompatibleWire::reasoningEffort_data() {
    QTest::addColumn<QString>("model");
    QTest::addColumn<std::optional<QString>>("effort");
    QTest::addColumn<std::optional<QString>>("sent");
    QTest::newRow("reasoning model")
        << "gpt-oss-120b" << std::optional<QString>("high") << std::optional<QString>("high");
    QTest::newRow("other model") << "llama-3.3-70b" << std::optional<QString>("high")
                                 << std::optional<QString>();
    // An optional holding an empty string is a different input from an empty optional, yet both
    // leave the member out.
    QTest::newRow("empty effort") << "gpt-oss-120b" << std::optional<QString>("")
                                  << std::optional<QString>();
    QTest::newRow("no effort") << "gpt-oss-120b" << std::optional<QString>()
                               << std::optional<QString>();
    QTest::newRow("blank effort is sent as is")
        << "openai/gpt-oss-20b" << std::optional<QString>("  ") << std::optional<QString>("  ");
}

void TestOpenAICompatibleWire::reasoningEffort() {
    QFETCH(QString, model);
    QFETCH(std::optional<QString>, effort);
    QFETCH(std::optional<QString>, sent);
    const QJsonObject body = bodyOf({model, "i", "t", effort, {}});
    // Presence is compared on its own, since toString() gives an empty string for a missing member
    // as well as for an empty one.
    QCOMPARE(body.contains("reasoning_effort"), sent.has_value());
    if (sent)
        QCOMPARE(body.value("reasoning_effort").toString(), *sent);
}

void TestOpenAICompatibleWire::temperature() {
    QVERIFY(!bodyOf({"m", "i", "t", {}, {}}).contains("temperature"));
    const QJsonValue zero = bodyOf({"m", "i", "t", {}, 0.0}).value("temperature");
    QVERIFY(zero.isDouble());
    QCOMPARE(zero.toDouble(), 0.0);
    QCOMPARE(bodyOf({"m", "i", "t", {}, 0.7}).value("temperature").toDouble(), 0.7);
}

void TestOpenAICompatibleWire::nonFiniteTemperatureIsAnEncodingFailure() {
    // JSON has no notation for these values, so the body cannot be written and the call must
    // return a failure.
    for (double value : {qQNaN(), qInf(), -qInf()}) {
        const auto body = Wire::chatCompletionBody({"m", "i", "t", {}, value});
        QVERIFY(std::holds_alternative<TransformFailure>(body));
        QVERIFY(std::get<TransformFailure>(body).isOther());
    }
}

void TestOpenAICompatibleWire::userPrompt() {
    // Spelled out here and not taken from the code under test, so that any change to the wording
    // or line breaks sent to the model shows up as a failure.
    const QString head = "Apply your instructions to the content of <input> and return only the "
                         "result.\n\n<input>\n";
    QCOMPARE(head.size(), 87);
    QCOMPARE(Wire::userPrompt("hi"), head + "hi\n</input>");
    // 87 for the head, 2 for the text and 9 for the line feed with the closing tag.
    QCOMPARE(Wire::userPrompt("hi").size(), 98);
    // Neither trimmed nor escaped.
    QCOMPARE(Wire::userPrompt("  <b>\n"), head + "  <b>\n\n</input>");
}

void TestOpenAICompatibleWire::streamLineText_data() {
    // A string literal streamed into a row arrives as a QString, so the rows of this column wrap
    // theirs in QByteArray or join them to chunk, which is one.
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<std::optional<QString>>("text");
    const std::optional<QString> none;
    const std::optional<QString> ab("ab");
    const QByteArray chunk = R"({"choices":[{"delta":{"content":"ab"}}]})";

    QTest::newRow("data line") << "data: " + chunk << ab;
    QTest::newRow("no blank after colon") << "data:" + chunk << ab;
    QTest::newRow("leading blanks and carriage return") << " \t data:  " + chunk + " \r" << ab;
    // The literal is split on purpose: a hex escape takes in as many hex digits as follow, so
    // "\xA0data" would swallow the d and the a. The no-break space is trimmed as white space, at
    // both ends.
    QTest::newRow("no-break space around") << "\xC2\xA0"
                                              "data: " +
                                                  chunk + "\xC2\xA0"
                                           << ab;
    // The field name is matched by case.
    QTest::newRow("upper-case field") << "DATA: " + chunk << none;
    QTest::newRow("comment") << QByteArray(": keep-alive") << none;
    QTest::newRow("event field") << QByteArray("event: message") << none;
    QTest::newRow("id field") << QByteArray("id: 7") << none;
    QTest::newRow("empty line") << QByteArray() << none;
    QTest::newRow("only a carriage return") << QByteArray("\r") << none;
    QTest::newRow("done") << QByteArray("data: [DONE]") << none;
    QTest::newRow("empty payload") << QByteArray("data:   ") << none;
    QTest::newRow("not JSON") << QByteArray("data: hello") << none;
    QTest::newRow("JSON array") << QByteArray("data: [1]") << none;
    QTest::newRow("no choices") << QByteArray("data: {}") << none;
    QTest::newRow("null choices") << QByteArray(R"(data: {"choices":null})") << none;
    QTest::newRow("empty choices") << QByteArray(R"(data: {"choices":[]})") << none;
    // A content string in the delta decides the matter even when it is empty. The message is
    // looked at only if the delta is missing, lacks content or has null there, as the next rows
    // show.
    QTest::newRow("empty delta, message text")
        << QByteArray(R"(data: {"choices":[{"delta":{"content":""},"message":{"content":"x"}}]})")
        << none;
    QTest::newRow("no delta, message text")
        << QByteArray(R"(data: {"choices":[{"message":{"content":"x"}}]})")
        << std::optional<QString>("x");
    QTest::newRow("delta without content, message text")
        << QByteArray(
               R"(data: {"choices":[{"delta":{"role":"assistant"},"message":{"content":"x"}}]})")
        << std::optional<QString>("x");
    QTest::newRow("null delta content, message text")
        << QByteArray(R"(data: {"choices":[{"delta":{"content":null},"message":{"content":"x"}}]})")
        << std::optional<QString>("x");
    // Text is taken from the first element of choices by position, and the index member of a
    // choice plays no part.
    QTest::newRow("text only in the second choice")
        << QByteArray(R"(data: {"choices":[{"delta":{}},{"delta":{"content":"x"}}]})") << none;
    QTest::newRow("index member is not looked at")
        << QByteArray(R"(data: {"choices":[{"index":3,"delta":{"content":"ab"}}]})") << ab;
    QTest::newRow("unknown members ignored")
        << QByteArray(
               R"(data: {"id":"c1","choices":[{"delta":{"content":"ab","x":[1]}}],"usage":{}})")
        << ab;
    QTest::newRow("content of the wrong type")
        << QByteArray(R"(data: {"choices":[{"delta":{"content":5}}]})") << none;
    QTest::newRow("choices of the wrong type")
        << QByteArray(R"(data: {"choices":{"delta":{"content":"ab"}}})") << none;
    // Later choices give no text but are still decoded, so an element that is not an object makes
    // the whole chunk yield nothing.
    QTest::newRow("a bad second choice spoils the chunk")
        << QByteArray(R"(data: {"choices":[{"delta":{"content":"ab"}},7]})") << none;
    QTest::newRow("delta of the wrong type")
        << QByteArray(R"(data: {"choices":[{"delta":"ab"}]})") << none;
    QTest::newRow("invalid UTF-8") << "data: " + chunk + "\xFF" << none;
    // The reader joins or replaces the halves; a line only hands them over.
    QTest::newRow("escaped lone surrogate")
        << QByteArray(R"(data: {"choices":[{"delta":{"content":"a\ud83d"}}]})")
        << std::optional<QString>(QString("a") + QChar(0xD83D));
    QTest::newRow("lone surrogate in a message that is not taken")
        << QByteArray(
               R"(data: {"choices":[{"delta":{"content":"ab"},"message":{"content":"\ude00"}}]})")
        << ab;
    // The mark is not white space, so trimming leaves it and the line no longer starts with
    // "data:". The literal is split for the same reason as the no-break space above.
    QTest::newRow("byte-order mark first") << "\xEF\xBB\xBF"
                                              "data: " +
                                                  chunk
                                           << none;
    QTest::newRow("escaped and multi-byte text")
        << QByteArray(R"(data: {"choices":[{"delta":{"content":"caf\u00e9 \u2014 \n"}}]})")
        << std::optional<QString>(QString::fromUtf8("caf\xC3\xA9 \xE2\x80\x94 \n"));
}

void TestOpenAICompatibleWire::streamLineText() {
    QFETCH(QByteArray, line);
    QFETCH(std::optional<QString>, text);
    QCOMPARE(Wire::streamLineText(line), text);
}

void TestOpenAICompatibleWire::processStreamLineKeepsOutputOnIgnoredLines() {
    // Starts with text so that the ignored line can be seen to leave it alone: "ab" stays, then
    // "cde" makes it "abcde".
    QString output = "ab";
    QCOMPARE(Wire::processStreamLine("data: [DONE]", output), std::nullopt);
    QCOMPARE(output, "ab");
    // Cuts the line feed, because the line functions are given one line without its end.
    const QByteArray line = deltaLine("cde").chopped(1);
    // The return value is the whole text so far, not just what this line added.
    QCOMPARE(Wire::processStreamLine(line, output), std::optional<QString>("abcde"));
    QCOMPARE(output, "abcde");
}

// An answer ends with a [DONE] payload, or with a finish reason that is a non-empty string in the
// first choice. Text and end mark are independent: one line may bring both, either or neither.
void TestOpenAICompatibleWire::streamLineEndsAnswer_data() {
    using Line = Wire::StreamLine;
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<Line>("read");
    const std::optional<QString> none;

    QTest::newRow("done") << QByteArray("data: [DONE]") << Line{none, true};
    QTest::newRow("done, no blank, carriage return")
        << QByteArray("data:[DONE] \r") << Line{none, true};
    QTest::newRow("upper-case field") << QByteArray("DATA: [DONE]") << Line{none, false};
    QTest::newRow("done in a comment") << QByteArray(": [DONE]") << Line{none, false};
    QTest::newRow("finish reason, no text")
        << QByteArray(R"(data: {"choices":[{"delta":{},"finish_reason":"stop"}]})")
        << Line{none, true};
    QTest::newRow("finish reason with the last text")
        << QByteArray(R"(data: {"choices":[{"delta":{"content":"b"},"finish_reason":"length"}]})")
        << Line{QString("b"), true};
    QTest::newRow("null finish reason")
        << QByteArray(R"(data: {"choices":[{"delta":{"content":"b"},"finish_reason":null}]})")
        << Line{QString("b"), false};
    QTest::newRow("empty finish reason")
        << QByteArray(R"(data: {"choices":[{"delta":{},"finish_reason":""}]})")
        << Line{none, false};
    // Not a member the chunk is read by: the wrong type neither ends it nor spoils its text.
    QTest::newRow("finish reason of the wrong type")
        << QByteArray(R"(data: {"choices":[{"delta":{"content":"b"},"finish_reason":1}]})")
        << Line{QString("b"), false};
    QTest::newRow("finish reason only in the second choice")
        << QByteArray(R"(data: {"choices":[{"delta":{}},{"delta":{},"finish_reason":"stop"}]})")
        << Line{none, false};
    // The chunk has to decode first. Content of the wrong type discards it whole, and its finish
    // reason goes with it.
    QTest::newRow("finish reason in a chunk that does not decode")
        << QByteArray(R"(data: {"choices":[{"delta":{"content":5},"finish_reason":"stop"}]})")
        << Line{none, false};
}

void TestOpenAICompatibleWire::streamLineEndsAnswer() {
    QFETCH(QByteArray, line);
    QFETCH(Wire::StreamLine, read);
    const Wire::StreamLine actual = Wire::readStreamLine(line);
    QCOMPARE(actual.text, read.text);
    QCOMPARE(actual.endsAnswer, read.endsAnswer);
}

void TestOpenAICompatibleWire::streamReader_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("partials");
    QTest::addColumn<std::optional<QString>>("finalText");
    QTest::addColumn<bool>("sawAnswerEnd");
    // The line feed stands in a literal of its own because a raw string would keep \n as two
    // characters.
    const QByteArray stop = R"(data: {"choices":[{"delta":{},"finish_reason":"stop"}]})"
                            "\n";

    // Each partial is the complete text so far, so a receiver can replace what it shows instead of
    // appending.
    QTest::newRow("two deltas and done")
        << deltaLine("ab") + deltaLine("cde") + "data: [DONE]\n"
        << QStringList{"ab", "abcde"} << std::optional<QString>("abcde") << true;
    QTest::newRow("two deltas and a finish reason")
        << deltaLine("ab") + deltaLine("cde") + stop << QStringList{"ab", "abcde"}
        << std::optional<QString>("abcde") << true;
    // The reader gets the carriage returns, blank lines and other fields of an event stream, and
    // none of them causes a callback. Two callbacks for two deltas are all that is expected.
    QTest::newRow("events with blank lines, CRLF and comments")
        << ": hello\r\n\r\n" + deltaLine("a").replace("\n", "\r\n") + "\r\nevent: x\n" +
               deltaLine("b") + "\n"
        << QStringList{"a", "ab"} << std::optional<QString>("ab") << false;
    // The end mark is only noted. Text that arrives after it is still added, and the mark stays
    // set.
    QTest::newRow("done does not end reading")
        << deltaLine("a") + "data: [DONE]\n" + deltaLine("b") << QStringList{"a", "ab"}
        << std::optional<QString>("ab") << true;
    // A line counts once its line feed has arrived. What remains in the buffer at the end of the
    // body is not read, whether it is an end mark or text.
    QTest::newRow("unfinished done line is no end")
        << deltaLine("a") + "data: [DONE]" << QStringList{"a"} << std::optional<QString>("a")
        << false;
    QTest::newRow("unfinished last line is dropped")
        << deltaLine("a") + deltaLine("b").chopped(1) << QStringList{"a"}
        << std::optional<QString>("a") << false;
    QTest::newRow("only an unfinished line")
        << deltaLine("a").chopped(1) << QStringList{} << std::optional<QString>() << false;
    QTest::newRow("partials untrimmed, final trimmed")
        << deltaLine("\n  Hi") + deltaLine(" there \n") << QStringList{"\n  Hi", "\n  Hi there \n"}
        << std::optional<QString>("Hi there") << false;
    // The final text is trimmed, and if nothing is left there is no final text, although both
    // partials were reported.
    QTest::newRow("only white space")
        << deltaLine(" \n") + deltaLine("\t") << QStringList{" \n", " \n\t"}
        << std::optional<QString>() << false;
    QTest::newRow("multi-byte text split anywhere")
        << deltaLine(QString::fromUtf8("\xF0\x9F\x98\x80\xC3\xA9")) + deltaLine("!")
        << QStringList{QString::fromUtf8("\xF0\x9F\x98\x80\xC3\xA9"),
                       QString::fromUtf8("\xF0\x9F\x98\x80\xC3\xA9!")}
        << std::optional<QString>(QString::fromUtf8("\xF0\x9F\x98\x80\xC3\xA9!")) << false;
    QTest::newRow("empty body") << QByteArray() << QStringList{} << std::optional<QString>()
                                << false;

    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    const QString replacement(QChar::ReplacementCharacter);
    // The first line ends in a high surrogate, so only "a" is reported and the half is held. The
    // ignored line in between must not drop it. The next chunk starts with the low half, and the
    // two are joined into one emoji.
    QTest::newRow("surrogate pair cut between chunks")
        << rawDeltaLine("a\\ud83d") + "data: hello\n" + rawDeltaLine("\\ude00b")
        << QStringList{"a", "a" + emoji + "b"} << std::optional<QString>("a" + emoji + "b")
        << false;
    // The second chunk adds nothing that can be shown yet, so three chunks cause only two
    // callbacks.
    QTest::newRow("chunk of only a high surrogate waits for its other half")
        << rawDeltaLine("a") + rawDeltaLine("\\uD83D") + rawDeltaLine("\\uDE00")
        << QStringList{"a", "a" + emoji} << std::optional<QString>("a" + emoji) << false;
    // No partial is sent for the held half, not even on [DONE]. It becomes a replacement character
    // when the final text is asked for.
    QTest::newRow("high surrogate still alone at the end")
        << rawDeltaLine("a\\ud83d") + "data: [DONE]\n"
        << QStringList{"a"} << std::optional<QString>("a" + replacement) << true;
    // A low half with nothing before it and a high half followed by "b" are replaced at once. The
    // high half after "c" is held until "d" shows that no partner is coming, so its replacement
    // first appears in the third partial.
    QTest::newRow("lone surrogates inside and between chunks")
        << rawDeltaLine("\\ude00a\\ud83db") + rawDeltaLine("c\\ud83d") + rawDeltaLine("d")
        << QStringList{replacement + "a" + replacement + "b",
                       replacement + "a" + replacement + "bc",
                       replacement + "a" + replacement + "bc" + replacement + "d"}
        << std::optional<QString>(replacement + "a" + replacement + "bc" + replacement + "d")
        << false;
}

void TestOpenAICompatibleWire::streamReader() {
    QFETCH(QByteArray, body);
    QFETCH(QStringList, partials);
    QFETCH(std::optional<QString>, finalText);
    QFETCH(bool, sawAnswerEnd);
    // The same stream in one piece, byte by byte and in pieces of three bytes.
    for (qsizetype piece : {0, 1, 3}) {
        // Single bytes and threes cut through field names, CRLF pairs, escapes and multi-byte
        // characters; where the cuts fall must not change the outcome.
        const ReadOutcome outcome = readStream(body, piece);
        // Even after an end mark the result is Reading. A caller learns of the end from
        // sawAnswerEnd().
        QCOMPARE(outcome.result, CompletionStreamReader::Result::Reading);
        QCOMPARE(outcome.partials, partials);
        QCOMPARE(outcome.finalText, finalText);
        QCOMPARE(outcome.sawAnswerEnd, sawAnswerEnd);
    }
}

void TestOpenAICompatibleWire::streamTextLimit() {
    const QString half(Wire::responseByteLimit / 2, 'a');
    // Together exactly the limit in text, while the body is longer because of the JSON around it:
    // the limit counts decoded text.
    const QByteArray exact = deltaLine(half) + deltaLine(half);
    for (qsizetype piece : {0, 1}) {
        const ReadOutcome atLimit = readStream(exact, piece);
        QCOMPARE(atLimit.result, CompletionStreamReader::Result::Reading);
        QCOMPARE(atLimit.partials.size(), 2);
        QCOMPARE(atLimit.finalText->size(), Wire::responseByteLimit);

        // One byte more fails at that line; the partials before it stand, nothing after is read.
        const ReadOutcome over = readStream(exact + deltaLine("b") + deltaLine("c"), piece);
        QCOMPARE(over.result, CompletionStreamReader::Result::TooLarge);
        QCOMPARE(over.partials.size(), 2);
    }
    // Counted in UTF-8: 262144 two-byte characters are the whole limit.
    const QString twoByte(Wire::responseByteLimit / 4, QChar(0xE9));
    // Each line holds a quarter of the limit in characters, which is half of it in bytes. Counting
    // UTF-16 units would accept the extra "a" in the second check.
    QCOMPARE(readStream(deltaLine(twoByte) + deltaLine(twoByte), 0).result,
             CompletionStreamReader::Result::Reading);
    QCOMPARE(readStream(deltaLine(twoByte) + deltaLine(twoByte) + deltaLine("a"), 0).result,
             CompletionStreamReader::Result::TooLarge);
}

void TestOpenAICompatibleWire::streamLineLimit_data() {
    using Result = CompletionStreamReader::Result;
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<Result>("result");
    QTest::addColumn<int>("finalLength");
    // A comment line of exactly the permitted length, counting the colon and blank but not the
    // line feed.
    const QByteArray longest = ": " + QByteArray(Wire::streamLineByteLimit - 2, 'x');
    // A line is longer than the text it carries: the cap on lines must not refuse a text
    // within the text limit, however the server escapes it.
    QTest::newRow("text at the limit in one line")
        << deltaLine(QString(Wire::responseByteLimit, 'a')) << Result::Reading
        << int(Wire::responseByteLimit);
    QTest::newRow("text at the limit in one line, every byte escaped")
        << deltaLine(QString(Wire::responseByteLimit, QChar(0x01))) << Result::Reading
        << int(Wire::responseByteLimit);
    // Longer than the text limit, but a comment adds no text, so the "a" after it is still read.
    QTest::newRow("comment of 600000 bytes is ignored")
        << ": " + QByteArray(600000, 'x') + "\n" + deltaLine("a") << Result::Reading << 1;
    QTest::newRow("line at the limit") << longest + "\n" + deltaLine("a") << Result::Reading << 1;
    QTest::newRow("line over the limit")
        << longest + "x\n" + deltaLine("a") << Result::TooLarge << 0;
    // The fault this guards against: a server that never sends a line feed.
    QTest::newRow("no line feed at all") << longest + "x" << Result::TooLarge << 0;
}

void TestOpenAICompatibleWire::streamLineLimit() {
    QFETCH(QByteArray, body);
    QFETCH(CompletionStreamReader::Result, result);
    QFETCH(int, finalLength);
    for (qsizetype piece : {0, 1, 4096}) {
        const ReadOutcome outcome = readStream(body, piece);
        QCOMPARE(outcome.result, result);
        // For rows that end in TooLarge the expected length is just a filler and is not compared.
        if (result == CompletionStreamReader::Result::Reading)
            QCOMPARE(outcome.finalText.value_or(QString()).size(), finalLength);
    }
}

void TestOpenAICompatibleWire::readerStopsWhenAsked() {
    CompletionStreamReader reader;
    int calls = 0;
    // Counts its calls and asks to stop at the first one.
    const auto stopAtOnce = [&](const QString&) {
        ++calls;
        return false;
    };
    // Both lines arrive in one call, so the reader must also leave the second one unread within
    // the same piece.
    QCOMPARE(reader.feed(deltaLine("a") + deltaLine("b"), stopAtOnce),
             CompletionStreamReader::Result::Stopped);
    // Stopping is final for this reader: a later call returns Stopped at once, without a callback
    // and without adding to the text. The "a" was already added when the callback was asked.
    QCOMPARE(reader.feed(deltaLine("c"), stopAtOnce), CompletionStreamReader::Result::Stopped);
    QCOMPARE(calls, 1);
    QCOMPARE(reader.text(), "a");
}

void TestOpenAICompatibleWire::modelList_data() {
    using Result = std::variant<QStringList, ProviderConnectionFailure>;
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<Result>("expected");
    // Two failures are kept apart: a body without the expected shape is invalid, while a
    // well-formed list with no chat model left in it is empty.
    const Result invalid = ProviderConnectionFailure::invalidResponse();

    QTest::newRow("filtered and sorted")
        << QByteArray(R"({"data":[{"id":"b"},{"id":"a"},{"id":"text-embedding-3-small"}]})")
        << Result(QStringList{"a", "b"});
    // The order goes by code point: Z (U+005A), a (U+0061), U+FFFD, then the emoji U+1F600.
    // Comparing QStrings by UTF-16 unit would put the emoji before U+FFFD, since its first unit is
    // 0xD83D.
    QTest::newRow("scalar order, case-sensitive, duplicates kept")
        << QByteArray(R"({"object":"list","data":[{"id":"a","owned_by":"x"},{"id":"Z"},)"
                      R"({"id":"\ud83d\ude00"},{"id":"\ufffd"},{"id":"a"}]})")
        << Result(QStringList{"Z", "a", "a", QString(QChar(0xFFFD)),
                              QString::fromUtf8("\xF0\x9F\x98\x80")});
    QTest::newRow("empty data") << QByteArray(R"({"data":[]})")
                                << Result(ProviderConnectionFailure::emptyModels());
    QTest::newRow("only non-chat models")
        << QByteArray(R"({"data":[{"id":"whisper-1"},{"id":"dall-e-3"}]})")
        << Result(ProviderConnectionFailure::emptyModels());
    QTest::newRow("no data") << QByteArray(R"({"models":[]})") << invalid;
    QTest::newRow("null data") << QByteArray(R"({"data":null})") << invalid;
    // One bad element rejects the whole list; the good id before it is not returned by itself.
    QTest::newRow("element without id")
        << QByteArray(R"({"data":[{"id":"a"},{"name":"b"}]})") << invalid;
    QTest::newRow("id not a string") << QByteArray(R"({"data":[{"id":1}]})") << invalid;
    QTest::newRow("id with a lone surrogate")
        << QByteArray(R"({"data":[{"id":"a"},{"id":"b\ud83d"}]})") << invalid;
    QTest::newRow("element not an object") << QByteArray(R"({"data":["a"]})") << invalid;
    QTest::newRow("not JSON") << QByteArray("<html>") << invalid;
    QTest::newRow("array at the top") << QByteArray(R"([{"id":"a"}])") << invalid;
}

void TestOpenAICompatibleWire::modelList() {
    using Result = std::variant<QStringList, ProviderConnectionFailure>;
    QFETCH(QByteArray, body);
    QFETCH(Result, expected);
    QCOMPARE(Wire::decodeModelList(body), expected);
}

void TestOpenAICompatibleWire::bodyLimits() {
    // A length of -1 is accepted, so a response without a known length is not refused up front;
    // appendLimited() then has to hold the limit as the bytes come in.
    QVERIFY(Wire::acceptsAnnouncedLength(-1));
    QVERIFY(Wire::acceptsAnnouncedLength(Wire::responseByteLimit));
    QVERIFY(!Wire::acceptsAnnouncedLength(Wire::responseByteLimit + 1));

    // Leaves room for exactly one chunk. The steps below work on the same body, so their order
    // matters.
    QByteArray body(Wire::responseByteLimit - Wire::readChunkSize, 'x');
    const QByteArray chunk(Wire::readChunkSize, 'y');
    // One byte more than fits. The append is all or nothing: the body keeps its size instead of
    // taking the part that would fit.
    QVERIFY(!Wire::appendLimited(chunk + "z", body));
    QCOMPARE(body.size(), Wire::responseByteLimit - Wire::readChunkSize);
    QVERIFY(Wire::appendLimited(chunk, body));
    QCOMPARE(body.size(), Wire::responseByteLimit);
    QVERIFY(!Wire::appendLimited("z", body));
    QCOMPARE(body.size(), Wire::responseByteLimit);
    // Adding nothing to a full body succeeds, as the limit is not passed.
    QVERIFY(Wire::appendLimited(QByteArrayView(), body));

    QCOMPARE(Wire::responseTooLargeText(*ProviderEndpoint::builtIn("groq")),
             "Groq response was too large");
}

void TestOpenAICompatibleWire::utf8Length_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QString();
    QTest::newRow("ASCII") << QString("hello");
    // One character of each width: 2 + 3 + 4 = 9 bytes from 4 UTF-16 units, so counting units
    // would be caught.
    QTest::newRow("two, three and four bytes")
        << QString::fromUtf8("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    QTest::newRow("lone high surrogate") << QString(QChar(0xD83D)) + "a";
    QTest::newRow("lone low surrogate") << "a" + QString(QChar(0xDE00));
    QTest::newRow("high surrogate at the end") << "a" + QString(QChar(0xD83D));
}

void TestOpenAICompatibleWire::utf8Length() {
    QFETCH(QString, text);
    // Qt's own encoder sets the expected length, which also covers what it writes in place of a
    // lone surrogate. The two must agree, because a limit counted otherwise would not match the
    // bytes really produced.
    QCOMPARE(Wire::utf8Length(text), text.toUtf8().size());
}

// Runs the tests with a QCoreApplication, so no display is needed. The include that follows brings
// in the meta-object code, which has to be compiled here because the Q_OBJECT class is declared in
// a .cpp file.
QTEST_GUILESS_MAIN(TestOpenAICompatibleWire)
#include "tst_openai_compatible_wire.moc"
