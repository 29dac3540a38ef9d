#pragma once

#include <QLoggingCategory>

// The rewrite log channel. Debug lines carry lengths and ids only, never keys or the
// user's text; debug output is off unless enabled with QT_LOGGING_RULES.
Q_DECLARE_LOGGING_CATEGORY(lcRewrite)
