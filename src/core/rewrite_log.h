#pragma once

#include <QLoggingCategory>
#include <QString>

// The rewrite log channel, shared by the whole engine. Debug lines carry lengths and ids
// only, never keys or the user's text; debug output is off unless enabled with
// QT_LOGGING_RULES="com.quillet.app.rewrite.debug=true".
Q_DECLARE_LOGGING_CATEGORY(lcRewrite)

namespace quillet {

// Writes one composed debug line ("cloud done endpoint=groq bytes=12") to the channel.
void logDebug(const QString& message);

} // namespace quillet
