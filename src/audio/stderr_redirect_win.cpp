// The Windows version of stderr_redirect.h (the C runtime's descriptors).
#include "audio/stderr_redirect.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>

namespace stderr_redirect {

int to_null()
{
    // A program without a console may have no standard error at all: then
    // there is nothing to keep, and nothing to silence.
    const int stderr_fd = ::_fileno(stderr);
    if (stderr_fd < 0)
        return -1;
    const int saved = ::_dup(stderr_fd);
    const int null_fd = ::_open("NUL", _O_WRONLY | _O_NOINHERIT);
    if (null_fd >= 0) {
        ::_dup2(null_fd, stderr_fd);
        ::_close(null_fd);
    }
    return saved;
}

void restore(int saved)
{
    if (saved < 0)
        return;
    ::_dup2(saved, ::_fileno(stderr));
    ::_close(saved);
}

} // namespace stderr_redirect
