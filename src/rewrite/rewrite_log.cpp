/*
 * Defines the category behind lcRewrite, with info messages as its lowest default level.
 */
#include "rewrite/rewrite_log.h"

Q_LOGGING_CATEGORY(lcRewrite, "com.quillet.app.rewrite", QtInfoMsg)
