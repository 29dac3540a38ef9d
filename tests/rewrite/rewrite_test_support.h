#pragma once

#include "providers/api_key_providing.h"
#include "support/test_http_server.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

namespace quillet::test {

// One server-sent event that adds text to a streamed chat completion.
inline QByteArray sseDelta(const QString& text) {
    const QJsonObject delta{{QStringLiteral("content"), text}};
    const QJsonObject choice{{QStringLiteral("index"), 0}, {QStringLiteral("delta"), delta}};
    const QJsonObject chunk{{QStringLiteral("choices"), QJsonArray{choice}}};
    return "data: " + QJsonDocument(chunk).toJson(QJsonDocument::Compact) + "\n\n";
}

// A streamed answer made of these deltas, then the end marker.
inline ScriptedResponse sseAnswer(const QStringList& deltas, int pieceDelayMs = 0) {
    QList<QByteArray> pieces;
    for (const QString& delta : deltas)
        pieces.append(sseDelta(delta));
    pieces.append("data: [DONE]\n\n");
    return ScriptedResponse::eventStream(pieces, pieceDelayMs);
}

// Keys in memory, answering one event-loop turn later; reads can be made to fail.
class MemoryKeys : public APIKeyProviding {
public:
    QHash<QString, QString> keys;
    bool failReads = false;
    int reads = 0;

    void save(const QString& key, const QString& account, QObject* context,
              APIKeyWriteCompletion completion) override {
        keys.insert(account, key);
        later(context, [completion] { completion(std::monostate{}); });
    }
    void read(const QString& account, QObject* context, APIKeyReadCompletion completion) override {
        ++reads;
        const APIKeyReadResult result =
            failReads ? APIKeyReadResult(KeychainError::readFailed(-25308))
                      : APIKeyReadResult(keys.contains(account) ? std::optional(keys.value(account))
                                                                : std::nullopt);
        later(context, [completion, result] { completion(result); });
    }
    void deleteKey(const QString& account, QObject* context,
                   APIKeyWriteCompletion completion) override {
        keys.remove(account);
        later(context, [completion] { completion(std::monostate{}); });
    }

private:
    template <typename F> static void later(QObject* context, F f) {
        if (context)
            QTimer::singleShot(0, context, std::move(f));
        else
            QTimer::singleShot(0, std::move(f));
    }
};

} // namespace quillet::test
