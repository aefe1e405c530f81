#include "audio/quiet_stderr.h"

#include "audio/stderr_redirect.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {
std::mutex quiet_mutex;
int quiet_depth = 0;
int saved_fd = -1;

bool debugging()
{
    // DZ_AUDIO_DEBUG=1 keeps the library's diagnostics visible.
    const char* value = std::getenv("DZ_AUDIO_DEBUG");
    return value != nullptr && value[0] == '1';
}
} // namespace

QuietStderr::QuietStderr()
{
    if (debugging())
        return;
    std::lock_guard lock(quiet_mutex);
    if (quiet_depth++ > 0)
        return;
    std::fflush(stderr);
    saved_fd = stderr_redirect::to_null();
}

QuietStderr::~QuietStderr()
{
    if (debugging())
        return;
    std::lock_guard lock(quiet_mutex);
    if (--quiet_depth > 0)
        return;
    std::fflush(stderr);
    stderr_redirect::restore(saved_fd);
    saved_fd = -1;
}
