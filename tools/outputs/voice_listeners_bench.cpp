// Drives the caption server's voice streams over loopback and prints the
// figures of their targets: three languages live with speech every second,
// first without listeners, then with N phones on one language plus one on
// each other, idle connections, and one listener that stops reading.
//   - CPU of the server's I/O thread (share of one core) and the process's
//     resident memory, without and with listeners;
//   - per listener: the share of the stream's bytes received, whole frames
//     back to back (in order), its bitrate;
//   - the gaps between arrivals at the listeners (p95), before and while a
//     listener stalls, and what becomes of the stalled one.
// Usage: voice_listeners_bench [listeners=300] [seconds=20] [stall_seconds=60]
#include "bench_support.h"
#include "outputs/overlay_server.h"

#include <QCoreApplication>

#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

int listen_to(int port, const std::string& lang, int receive_buffer = 0)
{
    const int fd = connect_to(port, receive_buffer);
    const std::string request = "GET /listen?lang=" + lang + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    return fd;
}

QByteArray speech_second()
{
    QByteArray pcm;
    for (int i = 0; i < VoiceLanes::RATE; ++i) {
        const auto s = std::int16_t(6000 * std::sin(2 * 3.14159265 * 330 * i / VoiceLanes::RATE));
        pcm.append(reinterpret_cast<const char*>(&s), 2);
    }
    return pcm;
}

// One listener as the reader sees it: its bytes after the head, checked as
// MP3 frames as they arrive.
struct Listener {
    int fd = -1;
    bool head_done = false;
    std::string pending; // bytes not yet a whole frame
    std::size_t body_bytes = 0;
    std::size_t frames = 0;
    bool out_of_order = false; // bytes that are not a frame where one should start
    bool closed = false;
    Clock::time_point last_arrival{};
    std::vector<double> gaps_ms;

    void take(const char* data, std::size_t n)
    {
        const auto now = Clock::now();
        if (head_done && last_arrival != Clock::time_point{})
            gaps_ms.push_back(std::chrono::duration<double, std::milli>(now - last_arrival).count());
        last_arrival = now;
        pending.append(data, n);
        if (!head_done) {
            const auto end = pending.find("\r\n\r\n");
            if (end == std::string::npos)
                return;
            pending.erase(0, end + 4);
            head_done = true;
        }
        body_bytes += pending.size();
        std::size_t at = 0;
        while (pending.size() - at >= 4) {
            const auto b = [&](std::size_t i) { return static_cast<unsigned char>(pending[at + i]); };
            if (b(0) != 0xFF || (b(1) & 0xFE) != 0xF2) {
                out_of_order = true;
                pending.clear();
                return;
            }
            static constexpr int KBPS[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
            const std::size_t size = std::size_t(72000 * KBPS[b(2) >> 4] / 24000 + ((b(2) >> 1) & 1));
            if (pending.size() - at < size)
                break;
            at += size;
            ++frames;
        }
        body_bytes -= pending.size() - at;
        pending.erase(0, at);
    }
};

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(p / 100 * double(v.size())))];
}

// Reads every listener for `seconds`, with epoll.
void read_for(std::vector<Listener>& listeners, std::chrono::milliseconds span)
{
    const int ep = ::epoll_create1(0);
    for (std::size_t i = 0; i < listeners.size(); ++i) {
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.u64 = i;
        ::epoll_ctl(ep, EPOLL_CTL_ADD, listeners[i].fd, &e);
    }
    std::vector<epoll_event> events(512);
    char buf[16384];
    const auto end = Clock::now() + span;
    while (Clock::now() < end) {
        const int n = ::epoll_wait(ep, events.data(), int(events.size()), 50);
        for (int k = 0; k < n; ++k) {
            Listener& l = listeners[events[std::size_t(k)].data.u64];
            const ssize_t got = ::recv(l.fd, buf, sizeof buf, 0);
            if (got <= 0) {
                l.closed = true;
                ::epoll_ctl(ep, EPOLL_CTL_DEL, l.fd, nullptr);
                continue;
            }
            l.take(buf, std::size_t(got));
        }
    }
    ::close(ep);
}

std::vector<double> all_gaps(std::vector<Listener>& listeners)
{
    std::vector<double> gaps;
    for (Listener& l : listeners) {
        gaps.insert(gaps.end(), l.gaps_ms.begin(), l.gaps_ms.end());
        l.gaps_ms.clear();
    }
    return gaps;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 300;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 20;
    const int stall_seconds = argc > 3 ? std::atoi(argv[3]) : 60;

    OverlayServer server;
    Config config;
    config.set("obs_port", 0);
    if (!server.start_obs_server(config)) {
        std::fprintf(stderr, "the server did not start\n");
        return 1;
    }
    const int port = server.port();
    server.set_languages(
        {{QStringLiteral("en"), QStringLiteral("English")}, {QStringLiteral("es"), QStringLiteral("Spanish")},
            {QStringLiteral("uk"), QStringLiteral("Ukrainian")}});
    server.set_voice_live(true);

    // The service: a second of speech into every language every second.
    std::atomic<bool> speaking{true};
    std::thread service([&] {
        const QByteArray second = speech_second();
        auto next = Clock::now();
        while (speaking) {
            for (std::size_t lane = 0; lane < 3; ++lane)
                server.speech(lane, second, VoiceLanes::RATE);
            next += 1s;
            std::this_thread::sleep_until(next);
        }
    });

    const std::string io_thread = "dz-caption-io";
    const auto measure = [&](const char* label, auto&& during) {
        const long rss0 = rss_kb();
        const double cpu0 = thread_cpu_ms(io_thread);
        const auto t0 = Clock::now();
        during();
        const double wall = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        const double cpu = 100.0 * (thread_cpu_ms(io_thread) - cpu0) / wall;
        std::printf(
            "%s: server I/O thread CPU %.2f %% of one core; RSS %ld -> %ld kB\n", label, cpu, rss0, rss_kb());
        return std::pair{cpu, rss_kb()};
    };

    const long rss_start = rss_kb();
    const auto [cpu_none, rss_none] = measure("no listeners, 3 languages live",
        [&] { std::this_thread::sleep_for(std::chrono::seconds(seconds)); });

    std::vector<Listener> listeners(std::size_t(count) + 2);
    for (int i = 0; i < count; ++i)
        listeners[std::size_t(i)].fd = listen_to(port, "en");
    listeners[std::size_t(count)].fd = listen_to(port, "es");
    listeners[std::size_t(count) + 1].fd = listen_to(port, "uk");
    std::vector<int> idle;
    for (int i = 0; i < 50; ++i)
        idle.push_back(connect_to(port)); // connected, never asking
    read_for(listeners, 1s); // the streams start
    for (Listener& l : listeners) {
        l.body_bytes = 0;
        l.frames = 0;
        l.gaps_ms.clear();
    }
    const auto [cpu_with, rss_with]
        = measure("listening", [&] { read_for(listeners, std::chrono::seconds(seconds)); });
    const double expected = double(VoiceLanes::KBPS) * 1000 / 8 * seconds;
    double worst = 1e9, sum = 0;
    int out_of_order = 0, closed = 0;
    for (const Listener& l : listeners) {
        const double share = double(l.body_bytes) / expected;
        worst = std::min(worst, share);
        sum += share;
        out_of_order += l.out_of_order;
        closed += l.closed;
    }
    std::printf("%d listeners on English, 1 each on Spanish and Ukrainian, 50 idle connections, %d s\n",
        count, seconds);
    std::printf("listeners' CPU cost: %+.2f %% of one core; RSS %+ld kB (from %ld kB at start)\n",
        cpu_with - cpu_none, rss_with - rss_none, rss_start);
    std::printf(
        "bytes received of the stream (%.0f each): mean %.2f %%, worst %.2f %%; out of order %d; closed %d\n",
        expected, 100 * sum / double(listeners.size()), 100 * worst, out_of_order, closed);
    std::printf("bitrate per listener: %.1f kbit/s\n",
        sum / double(listeners.size()) * expected * 8 / 1000 / seconds);
    const std::vector<double> before = all_gaps(listeners);

    // One more listener stops reading; the others go on.
    const int stalled = listen_to(port, "en", 4096);
    const auto stall_start = Clock::now();
    double dropped_after = -1;
    // The server's count says when it let go of the stalled one (a client
    // that does not read never sees the close: it is queued behind the
    // data it did not read).
    std::thread watch([&] {
        const std::size_t with_it = std::size_t(count) + 1;
        while (server.listeners(0) < with_it && Clock::now() - stall_start < 5s)
            std::this_thread::sleep_for(10ms);
        while (Clock::now() - stall_start < std::chrono::seconds(stall_seconds)) {
            if (server.listeners(0) < with_it) {
                dropped_after = std::chrono::duration<double>(Clock::now() - stall_start).count();
                return;
            }
            std::this_thread::sleep_for(100ms);
        }
    });
    read_for(listeners, std::chrono::seconds(stall_seconds));
    watch.join();
    const std::vector<double> during = all_gaps(listeners);
    std::printf("arrival gaps at the listeners, p95: %.1f ms before, %.1f ms while one stalls for %d s\n",
        percentile(before, 95), percentile(during, 95), stall_seconds);
    if (dropped_after >= 0)
        std::printf("the stalled listener was dropped after %.1f s\n", dropped_after);
    else
        std::printf(
            "the stalled listener was still connected after %d s (its backlog is bounded by its socket)\n",
            stall_seconds);

    speaking = false;
    service.join();
    ::close(stalled);
    for (int fd : idle)
        ::close(fd);
    for (Listener& l : listeners)
        ::close(l.fd);
    server.stop_obs_server();
    return 0;
}
