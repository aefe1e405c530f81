#include "audio/quiet_stderr.h"

#include "audio/audio_log.h"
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
    // DZ_AUDIO_DEBUG=1 keeps the library's diagnostics visible, and so does
    // the dz.audio debug category: someone chasing an audio fault wants the
    // library's words too, and no line of ours may vanish meanwhile.
    if (audio_log().isDebugEnabled())
        return true;
    const char* value = std::getenv("DZ_AUDIO_DEBUG");
    return value != nullptr && value[0] == '1';
}
} // namespace

QuietStderr::QuietStderr()
    : active_(!debugging())
{
    if (!active_)
        return;
    std::lock_guard lock(quiet_mutex);
    if (quiet_depth++ > 0)
        return;
    std::fflush(stderr);
    saved_fd = stderr_redirect::to_null();
}

QuietStderr::~QuietStderr()
{
    if (!active_)
        return;
    std::lock_guard lock(quiet_mutex);
    if (--quiet_depth > 0)
        return;
    std::fflush(stderr);
    stderr_redirect::restore(saved_fd);
    saved_fd = -1;
}
