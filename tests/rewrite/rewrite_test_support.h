#pragma once

#include "providers/api_key_providing.h"
#include "support/memory_api_keys.h"
#include "support/sse_answer.h"
#include "support/test_http_server.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QLoggingCategory>
#include <QPair>
#include <QTimer>

namespace quillet::test {

// Keys in memory, answering one event-loop turn later; reads can be made to fail.
using MemoryKeys = MemoryAPIKeys;

// What the rewrite log channel writes while this lives, debug lines included.
class RewriteLogCapture {
public:
    using Line = QPair<QtMsgType, QString>;

    RewriteLogCapture() {
        s_lines = &m_lines;
        QLoggingCategory::setFilterRules(QStringLiteral("com.quillet.app.rewrite.debug=true"));
        m_previous = qInstallMessageHandler(&RewriteLogCapture::handle);
    }
    ~RewriteLogCapture() {
        qInstallMessageHandler(m_previous);
        QLoggingCategory::setFilterRules(QString());
        s_lines = nullptr;
    }
    RewriteLogCapture(const RewriteLogCapture&) = delete;
    RewriteLogCapture& operator=(const RewriteLogCapture&) = delete;

    const QList<Line>& lines() const { return m_lines; }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (s_lines && qstrcmp(context.category, "com.quillet.app.rewrite") == 0)
            s_lines->append({type, text});
    }

    static inline QList<Line>* s_lines = nullptr;
    QList<Line> m_lines;
    QtMessageHandler m_previous = nullptr;
};

} // namespace quillet::test
