#pragma once

#include <QLoggingCategory>

// Diagnostics of this folder, category "dz.outputs": overlay server start,
// stop and port; ProPresenter and relay request failures and statuses. Never a
// credential or a header. Off unless QT_LOGGING_RULES turns them on
// ("dz.*.debug=true"); only debug lines are written to it.
Q_DECLARE_LOGGING_CATEGORY(outputs_log)
