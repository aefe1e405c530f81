// Drives the caption server class directly over loopback and prints the
// figures of its targets:
//   1. N event-stream clients, the caption changing twice a second: delay
//      from the change to each client's receipt (p50/p99/max), CPU of the
//      server's I/O thread, growth of the process's resident memory;
//   2. 1,000 idle connections held open, then /caption latency;
//   3. 20 and 500 clients that send half a request line and stall, then
//      /caption latency;
//   4. one other address holding 2,100 event streams: /caption from this
//      computer (the OBS page) and from a third address (a phone), answered
//      within 200 ms, and whether a stream from this computer still gets
//      the next caption;
//   5. a stream client that sends 64 KB/s after its head: how soon it is
//      closed, and /caption latency for others meanwhile.
// Usage: caption_server_bench [clients=1000] [seconds=20]
#include "bench_support.h"
#include "outputs/overlay_server.h"

#include <QCoreApplication>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The blank line ends the request head, so whatever a client sends after this string lies beyond
// the request, as the flood in part 5 does.
const std::string EVENTS_REQUEST = "GET /events HTTP/1.1\r\nHost: localhost\r\n\r\n";

// /caption from `source` (none: 127.0.0.1): its latency in ms, or a negative
// number when it was not answered 200.
double caption_latency_ms(int port, const char* source = nullptr)
{
    const auto start = Clock::now();
    const int fd = connect_to(port, 0, source);
    const std::string req = "GET /caption HTTP/1.1\r\nHost: localhost\r\n\r\n";
    ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    std::string answer;
    char buf[1024];
    // Reads until the server closes the connection or recv fails; the figure therefore covers the
    // whole answer and the close, not just the first byte.
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
        answer.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    // Only a status line at the very start of the answer counts; an empty or other answer gives
    // -1, which within() leaves out.
    return answer.rfind("HTTP/1.1 200", 0) == 0 ? ms : -1;
}

// How many of `latencies` were answered within `limit_ms`.
int within(const std::vector<double>& latencies, double limit_ms)
{
    return static_cast<int>(std::count_if(
        latencies.begin(), latencies.end(), [&](double ms) { return ms >= 0 && ms <= limit_ms; }));
}

// `p` is a fraction from 0 to 1. The samples are taken by value because sorting would otherwise
// reorder the caller's list; with no samples the result is 0.
double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    // With 20 samples, 0.5 picks index 10; 1.0 would give index 20, one past the end, so it is
    // clamped to 19, the largest.
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int clients = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 20;

    OverlayServer server;
    Config config;
    config.set("obs_port", 0);
    if (auto started = server.start_obs_server(config); !started) {
        std::fprintf(stderr, "%s\n", started.error().toUtf8().constData());
        return 1;
    }
    const int port = server.port();
    // The name must equal what the thread's comm file holds, since thread_cpu_ms() matches it
    // exactly and returns 0 when no thread has it.
    const std::string io_thread = "dz-caption-io";

    // 1. Event streams.
    const long rss_before = rss_kb();
    const int ep = ::epoll_create1(0);
    std::vector<int> fds;
    for (int i = 0; i < clients; ++i) {
        const int fd = connect_to(port);
        ::send(fd, EVENTS_REQUEST.data(), EVENTS_REQUEST.size(), MSG_NOSIGNAL);
        epoll_event e{};
        // Level-triggered: data left over after one recv is reported again by the next epoll_wait.
        e.events = EPOLLIN;
        e.data.fd = fd;
        ::epoll_ctl(ep, EPOLL_CTL_ADD, fd, &e);
        fds.push_back(fd);
    }
    // Written by this thread and read by the reader, both under sent_mutex. `delays` belongs to
    // the reader until it is joined.
    std::map<int, Clock::time_point> sent; // caption number -> when it was set
    std::mutex sent_mutex;
    std::vector<double> delays;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        std::vector<epoll_event> events(256);
        char buf[8192];
        while (!done) {
            // The 100 ms limit lets the loop notice `done` even when no caption arrives.
            const int n = ::epoll_wait(ep, events.data(), static_cast<int>(events.size()), 100);
            const auto now = Clock::now();
            for (int i = 0; i < n; ++i) {
                const ssize_t got = ::recv(events[i].data.fd, buf, sizeof buf, 0);
                if (got <= 0)
                    continue;
                const std::string chunk(buf, static_cast<std::size_t>(got));
                for (auto at = chunk.find("caption "); at != std::string::npos;
                     at = chunk.find("caption ", at + 1)) {
                    // Skips the 8 characters of "caption " and reads up to the first non-digit:
                    // "caption 12 of" gives 12. Text with no number gives 0, which matches
                    // nothing, as changes count from 1.
                    const int number = std::atoi(chunk.c_str() + at + 8);
                    std::lock_guard lock(sent_mutex);
                    if (auto it = sent.find(number); it != sent.end())
                        delays.push_back(std::chrono::duration<double, std::milli>(now - it->second).count());
                }
            }
        }
    });
    std::this_thread::sleep_for(std::chrono::seconds(1)); // every stream open
    // The clients live in the same process as the server, so these figures include the benchmark's
    // own buffers and lists.
    const long rss_open = rss_kb();
    const double cpu_before = thread_cpu_ms(io_thread);
    const auto run_start = Clock::now();
    for (int change = 1; change <= seconds * 2; ++change) {
        {
            std::lock_guard lock(sent_mutex);
            // Recorded before the caption is handed over, or a fast client could receive a number
            // the reader cannot find and the delivery would go uncounted.
            sent[change] = Clock::now();
        }
        server.caption_changed(QStringLiteral("caption %1 of a talkative speaker").arg(change));
        // Waits for a point counted from run_start, not for a fixed pause, so time spent in
        // caption_changed() does not add up: change 40 ends at 20,000 ms.
        std::this_thread::sleep_until(run_start + std::chrono::milliseconds(500 * change));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const double cpu_ms = thread_cpu_ms(io_thread) - cpu_before;
    const double wall_ms = std::chrono::duration<double, std::milli>(Clock::now() - run_start).count();
    done = true;
    reader.join();
    const long rss_after = rss_kb();
    std::printf(
        "%d event streams, %d changes: %zu deliveries of %d, delay p50 %.2f ms, p99 %.2f ms, max %.2f ms\n",
        clients, seconds * 2, delays.size(), clients * seconds * 2, percentile(delays, 0.5),
        percentile(delays, 0.99), percentile(delays, 1.0));
    std::printf(
        "  I/O thread CPU %.2f %% of a core; RSS %ld kB before, %ld kB with streams open, %ld kB after "
        "(growth %ld kB)\n",
        100.0 * cpu_ms / wall_ms, rss_before, rss_open, rss_after, rss_after - rss_before);
    for (const int fd : fds)
        ::close(fd);
    ::close(ep);

    // 2. Idle connections.
    std::vector<int> idle;
    for (int i = 0; i < 1000; ++i)
        idle.push_back(connect_to(port));
    std::vector<double> idle_lat;
    for (int i = 0; i < 20; ++i)
        idle_lat.push_back(caption_latency_ms(port));
    std::printf("1000 idle connections: /caption p50 %.2f ms, max %.2f ms\n", percentile(idle_lat, 0.5),
        percentile(idle_lat, 1.0));
    for (const int fd : idle)
        ::close(fd);

    // 3. Stallers.
    for (const int count : {20, 500}) {
        std::vector<int> stalled;
        for (int i = 0; i < count; ++i) {
            // "GET /capt" has no line end, so the request line stays incomplete for as long as the
            // socket is open.
            const int fd = connect_to(port);
            ::send(fd, "GET /capt", 9, MSG_NOSIGNAL);
            stalled.push_back(fd);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::vector<double> lat;
        for (int i = 0; i < 20; ++i)
            lat.push_back(caption_latency_ms(port));
        std::printf("%d stalled half requests: /caption p50 %.2f ms, max %.2f ms\n", count,
            percentile(lat, 0.5), percentile(lat, 1.0));
        for (const int fd : stalled)
            ::close(fd);
    }
    // 4. One other address takes every stream it can.
    {
        rlimit files{};
        ::getrlimit(RLIMIT_NOFILE, &files);
        // Each stream costs two descriptors here, the client's and the server's, so 2,100 need at
        // least 4,200. Raising the soft limit up to the hard one needs no privilege.
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
        std::vector<int> hog;
        for (int i = 0; i < 2100; ++i) {
            // The whole 127 block is loopback on Linux, so the client can bind to another address
            // in it without any set-up.
            const int fd = connect_to(port, 0, "127.0.0.2");
            ::send(fd, EVENTS_REQUEST.data(), EVENTS_REQUEST.size(), MSG_NOSIGNAL);
            hog.push_back(fd);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        // Opened only after the flood, so it has to get in while the other address holds its
        // streams.
        const int obs = connect_to(port);
        ::send(obs, EVENTS_REQUEST.data(), EVENTS_REQUEST.size(), MSG_NOSIGNAL);
        std::vector<double> local;
        std::vector<double> phone;
        for (int i = 0; i < 50; ++i) {
            local.push_back(caption_latency_ms(port));
            phone.push_back(caption_latency_ms(port, "127.0.0.3"));
        }
        server.caption_changed(QStringLiteral("after the flood"));
        std::string seen;
        const auto deadline = Clock::now() + std::chrono::seconds(2);
        // recv gives up after 100 ms, so the loop checks its deadline even if nothing arrives.
        timeval wait{0, 100000};
        ::setsockopt(obs, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        char buf[4096];
        // Searches everything gathered so far, since the text may be split over two reads.
        while (seen.find("after the flood") == std::string::npos && Clock::now() < deadline) {
            const ssize_t n = ::recv(obs, buf, sizeof buf, 0);
            if (n > 0)
                seen.append(buf, static_cast<std::size_t>(n));
        }
        std::printf("one address holding 2100 streams: /caption within 200 ms from this computer %d/50 (max "
                    "%.2f ms), "
                    "from a third address %d/50 (max %.2f ms); a stream from this computer got the next "
                    "caption: %s\n",
            within(local, 200), percentile(local, 1.0), within(phone, 200), percentile(phone, 1.0),
            seen.find("after the flood") != std::string::npos ? "yes" : "no");
        ::close(obs);
        for (const int fd : hog)
            ::close(fd);
    }

    // 5. A stream client that keeps sending.
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::vector<double> before;
        for (int i = 0; i < 20; ++i)
            before.push_back(caption_latency_ms(port));
        const int chatty = connect_to(port, 0, "127.0.0.4");
        ::send(chatty, EVENTS_REQUEST.data(), EVENTS_REQUEST.size(), MSG_NOSIGNAL);
        const auto start = Clock::now();
        std::atomic<bool> closed{false};
        std::thread sender([&] {
            const std::string piece(4096, 'x'); // 16 a second: 64 KB/s
            // 4096 bytes x 16 = 65,536 bytes a second, a piece every 62,500 microseconds; 160
            // pieces fill the ten seconds the loop below watches.
            for (int i = 0; !closed && i < 16 * 10; ++i) {
                // MSG_NOSIGNAL turns a write to a closed connection into an error return instead
                // of a SIGPIPE that would end the benchmark.
                if (::send(chatty, piece.data(), piece.size(), MSG_NOSIGNAL) < 0)
                    break;
                std::this_thread::sleep_until(start + std::chrono::microseconds(62500 * (i + 1)));
            }
        });
        std::vector<double> during;
        // Stays -1, and is printed so, when the connection outlives the ten seconds.
        double closed_after = -1;
        timeval wait{0, 20000};
        ::setsockopt(chatty, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        char buf[4096];
        while (Clock::now() < start + std::chrono::seconds(10)) {
            const ssize_t n = ::recv(chatty, buf, sizeof buf, 0);
            // 0 is an orderly close, and other errors, such as a reset, count as closed too.
            // EAGAIN only means that the 20 ms timeout passed without data.
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                closed_after = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                break;
            }
            during.push_back(caption_latency_ms(port));
        }
        // The sender must end before the descriptor is closed; otherwise its next send could reach
        // an unrelated socket that got the same number.
        closed = true;
        sender.join();
        ::close(chatty);
        std::printf("a stream client sending 64 KB/s: closed after %.0f ms; /caption p50 %.2f ms before, "
                    "%.2f ms while it sent\n",
            closed_after, percentile(before, 0.5), percentile(during, 0.5));
    }
    server.stop_obs_server();
    return 0;
}
