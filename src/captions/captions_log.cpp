#include "captions/captions_log.h"

// Warnings and above by default: debug and info lines cost one flag test.
Q_LOGGING_CATEGORY(captions_log, "dz.captions", QtWarningMsg)
