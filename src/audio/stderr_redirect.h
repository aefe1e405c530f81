#pragma once

// Points the process's standard error (descriptor 2 of the C runtime) at the
// null device and back again. Not thread-safe: QuietStderr serialises the
// calls. stderr_redirect_posix.cpp and stderr_redirect_win.cpp hold the two
// versions; CMake builds one.
namespace stderr_redirect {

// Sends standard error to the null device. Returns a duplicate of what it
// was, for restore, or -1 when it could not be kept.
int to_null();
// Makes `saved` (from to_null) standard error again and closes it; does
// nothing for -1.
void restore(int saved);

} // namespace stderr_redirect
