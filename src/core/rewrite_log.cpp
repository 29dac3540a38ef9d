/*
 * Defines the channel and writes ready-made lines to it.
 */
#include "core/rewrite_log.h"

Q_LOGGING_CATEGORY(lcRewrite, "com.quillet.app.rewrite", QtInfoMsg)

namespace quillet {

void logDebug(const QString& message) {
    // Without noquote a QString would appear quoted and escaped.
    qCDebug(lcRewrite).noquote() << message;
}

} // namespace quillet
