#pragma once

#include "base/concurrent_queue.h"

#include <QString>

// The UI message queue: caption text, "[ERROR]…", "[STATUS]…" or "[OK]".
// Any thread posts; only the UI thread's drain takes.
using TextQueue = ConcurrentQueue<QString>;
