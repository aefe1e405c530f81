#include "audio/audio_log.h"

// Warnings and above by default: debug and info lines cost one flag test.
Q_LOGGING_CATEGORY(audio_log, "dz.audio", QtWarningMsg)
