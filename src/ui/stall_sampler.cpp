#include "ui/stall_sampler.h"

#if defined(__GLIBC__)
#include <execinfo.h>
#include <pthread.h>
#include <signal.h>
#define DZ_CAN_SAMPLE 1
#else
#define DZ_CAN_SAMPLE 0
#endif

#include <array>

namespace {

// Most samples kept: a long stall sampled every few ms must not grow memory
// without end.
constexpr std::size_t MAX_SAMPLES = 4000;
constexpr auto WATCH_INTERVAL = std::chrono::milliseconds(3);

#if DZ_CAN_SAMPLE
// Filled by the signal handler on the sampled thread, read by the watcher
// once `captured` is set; one sample at a time.
constexpr int MAX_FRAMES = 64;
std::array<void*, MAX_FRAMES> frames{};
std::atomic<int> frame_count{0};
std::atomic<bool> captured{false};

void on_sample_signal(int)
{
    frame_count.store(backtrace(frames.data(), MAX_FRAMES), std::memory_order_relaxed);
    captured.store(true, std::memory_order_release);
}
#endif

std::int64_t ns_of(StallSampler::Clock::time_point at)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

} // namespace

StallSampler::StallSampler(std::chrono::milliseconds grace)
    : grace_(grace)
{
#if DZ_CAN_SAMPLE
    target_ = std::uintptr_t(pthread_self());
    // The first backtrace() loads the unwinder, which must not happen inside
    // a signal handler.
    std::array<void*, 4> warm{};
    backtrace(warm.data(), int(warm.size()));
    struct sigaction action { };
    action.sa_handler = on_sample_signal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPROF, &action, nullptr);
    watcher_ = std::jthread([this](const std::stop_token& stop) { watch(stop); });
#endif
}

StallSampler::~StallSampler()
{
    watcher_ = {}; // stops and joins
}

void StallSampler::expect_by(Clock::time_point due)
{
    due_ns_.store(ns_of(due), std::memory_order_relaxed);
}

void StallSampler::checked_in()
{
    due_ns_.store(0, std::memory_order_relaxed);
}

std::vector<std::vector<std::string>> StallSampler::samples() const
{
    std::lock_guard lock(mutex_);
    return samples_;
}

void StallSampler::watch(const std::stop_token& stop)
{
    while (!stop.stop_requested()) {
        std::this_thread::sleep_for(WATCH_INTERVAL);
        const std::int64_t due = due_ns_.load(std::memory_order_relaxed);
        if (due != 0 && ns_of(Clock::now()) > due + std::chrono::nanoseconds(grace_).count())
            sample_once();
    }
}

void StallSampler::sample_once()
{
#if DZ_CAN_SAMPLE
    {
        std::lock_guard lock(mutex_);
        if (samples_.size() >= MAX_SAMPLES)
            return;
    }
    captured.store(false, std::memory_order_relaxed);
    if (pthread_kill(pthread_t(target_), SIGPROF) != 0)
        return;
    const auto give_up = Clock::now() + std::chrono::milliseconds(50);
    while (!captured.load(std::memory_order_acquire)) {
        if (Clock::now() > give_up)
            return;
        std::this_thread::yield();
    }
    const int n = frame_count.load(std::memory_order_relaxed);
    char** names = backtrace_symbols(frames.data(), n);
    if (names == nullptr)
        return;
    std::vector<std::string> sample;
    // The first frames are the handler and the signal trampoline.
    for (int i = 2; i < n; ++i)
        sample.emplace_back(names[i]);
    free(names); // NOLINT(cppcoreguidelines-no-malloc): backtrace_symbols' own allocation
    std::lock_guard lock(mutex_);
    samples_.push_back(std::move(sample));
#endif
}
