#pragma once

#include <QLoggingCategory>

// Diagnostics of this folder, category "dz.audio": device choice, streams
// opened, failed or lost, playback errors. Never sample data. Off unless
// QT_LOGGING_RULES turns them on ("dz.*.debug=true"); only debug lines are
// written to it.
Q_DECLARE_LOGGING_CATEGORY(audio_log)
