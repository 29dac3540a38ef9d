#pragma once

#include "support/test_http_server.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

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

} // namespace quillet::test
