#pragma once

// While alive, the process's standard error goes to the null device. Used
// around PortAudio calls that probe host APIs and print their findings.
// Nested and concurrent holders share one redirection.
class QuietStderr {
public:
    QuietStderr();
    ~QuietStderr();
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

private:
    // Whether this holder takes part in the redirection, decided once: the
    // switches that turn it off may change while it is alive.
    bool active_;
};
