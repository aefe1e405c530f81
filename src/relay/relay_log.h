#pragma once

#include <QLoggingCategory>

// The relay's log. Never a token, never a caption's text.
Q_DECLARE_LOGGING_CATEGORY(relay_log)
