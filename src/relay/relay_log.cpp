#include "relay/relay_log.h"

Q_LOGGING_CATEGORY(relay_log, "dz.relay", QtInfoMsg)
