/*
 * Swaps what descriptor 2 refers to, so output written by C libraries is silenced too.
 */
#include "audio/stderr_redirect.h"

#include <fcntl.h>
#include <unistd.h>

namespace stderr_redirect {

int to_null()
{
    const int saved = ::dup(STDERR_FILENO);
    // Close-on-exec covers only this descriptor; the copy dup2 makes does not inherit it.
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd >= 0) {
        ::dup2(null_fd, STDERR_FILENO);
        ::close(null_fd);
    }
    return saved;
}

void restore(int saved)
{
    if (saved < 0)
        return;
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
}

} // namespace stderr_redirect
