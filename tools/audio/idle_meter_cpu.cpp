// Measures the CPU share of the idle meter while it captures: user + system
// time of the process over a wall-clock span (default 30 s), as a percentage
// of one core. Run inside scripts/with-test-env so that an input exists.
#include "audio/idle_meter.h"
#include "base/run_flags.h"
#include "settings/config.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {
double cpu_seconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}
} // namespace

int main(int argc, char** argv)
{
    const int span_s = argc > 1 ? std::atoi(argv[1]) : 30;
    RunFlags flags;
    std::atomic<double> mic_gain{1.5};
    std::atomic<double> audio_level{0.0};
    const Config config;
    IdleMeter meter(flags, mic_gain, audio_level, config);
    for (int i = 0; i < 100 && !meter.capturing(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!meter.capturing()) {
        std::puts("no input stream opened");
        return 1;
    }
    // Past the stream's start-up.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const double cpu_before = cpu_seconds();
    const auto wall_before = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(span_s));
    const double cpu = cpu_seconds() - cpu_before;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
    std::printf("idle meter capturing: %.3f s CPU over %.1f s wall = %.2f %% of one core\n", cpu, wall,
        100.0 * cpu / wall);
    return 0;
}
