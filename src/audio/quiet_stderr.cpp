#include "audio/quiet_stderr.h"

#include <fcntl.h>
#include <unistd.h>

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
    saved_fd = ::dup(STDERR_FILENO);
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd >= 0) {
        ::dup2(null_fd, STDERR_FILENO);
        ::close(null_fd);
    }
}

QuietStderr::~QuietStderr()
{
    if (debugging())
        return;
    std::lock_guard lock(quiet_mutex);
    if (--quiet_depth > 0)
        return;
    std::fflush(stderr);
    if (saved_fd >= 0) {
        ::dup2(saved_fd, STDERR_FILENO);
        ::close(saved_fd);
        saved_fd = -1;
    }
}
