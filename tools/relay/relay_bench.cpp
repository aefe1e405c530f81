// devidaz-relay under load on this machine, over loopback, with a real
// redis-server: events/s ingested (batched and one per POST), the latency
// from publish to each of V SSE viewers (p50/p95/p99), and resume: every
// viewer drops once mid-run and comes back with Last-Event-ID, and must end
// with every seq exactly once. Prints figures; asserts nothing but the
// resume count it reports.
//   relay_bench [viewers=200] [events=400]
#include "relay/relay_server.h"
#include "relay_rig.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
const std::string TOKEN = "bench-publish-token-0123456789";

// Resident memory of this process, in KB (Linux).
long rss_kb()
{
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f)
        return 0;
    char line[256];
    long kb = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmRSS: %ld kB", &kb) == 1)
            break;
    std::fclose(f);
    return kb;
}

double now_s()
{
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

int open_viewer(unsigned short port, const std::string& last)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    std::string req = "GET /e/bench/events?lang=es HTTP/1.1\r\nHost: x\r\n";
    if (!last.empty())
        req += "Last-Event-ID: " + last + "\r\n";
    req += "\r\n";
    ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    return fd;
}

struct Viewer {
    int fd = -1;
    std::string buf;
    std::vector<std::uint64_t> seqs;
    bool dropped = false;
};

std::string event_line(std::uint64_t seq, double t, const char* lang = "es")
{
    return nlohmann::json{
               {"seq", seq}, {"lang", lang}, {"text", "caption line " + std::to_string(seq)}, {"t", t}}
               .dump()
        + "\n";
}

} // namespace

int main(int argc, char** argv)
{
    const std::size_t viewers = argc > 1 ? std::stoul(argv[1]) : 200;
    const std::uint64_t events = argc > 2 ? std::stoull(argv[2]) : 400;
    RedisProcess redis;
    if (!redis.ready()) {
        std::fprintf(stderr, "redis-server did not start\n");
        return 1;
    }
    relay::RelayConfig config;
    config.listen_address = "127.0.0.1";
    config.port = 0;
    config.redis_port = redis.port();
    config.per_address = viewers + 64;
    config.events["bench"] = TOKEN;
    config.events["ingest"] = TOKEN;
    relay::RelayServer server(config);
    if (const auto e = server.start()) {
        std::fprintf(stderr, "relay: %s\n", e->c_str());
        return 1;
    }
    const unsigned short port = server.port();

    // Ingest: batches of 100 (Spanish), then one event per POST (German).
    for (const std::size_t batch : {std::size_t{100}, std::size_t{1}}) {
        const std::uint64_t total = batch == 1 ? 2000 : 20000;
        const auto start = Clock::now();
        std::uint64_t seq = 0;
        while (seq < total) {
            std::string body;
            for (std::size_t i = 0; i < batch; ++i)
                body += event_line(++seq, 0, batch == 1 ? "de" : "es");
            if (http_request(port, "POST", "/e/ingest/publish", body, TOKEN).status != 200) {
                std::fprintf(stderr, "publish failed\n");
                return 1;
            }
        }
        const double s = std::chrono::duration<double>(Clock::now() - start).count();
        std::printf("ingest, %3zu events per POST: %8.0f events/s (%llu events in %.2f s)\n", batch,
            static_cast<double>(total) / s, static_cast<unsigned long long>(total), s);
    }

    // Fan-out: the language must exist before viewers come.
    http_request(port, "POST", "/e/bench/publish", event_line(1, now_s()), TOKEN);
    const long rss_before = rss_kb();
    std::vector<Viewer> vs(viewers);
    for (auto& v : vs)
        v.fd = open_viewer(port, {});
    std::vector<double> latency;
    latency.reserve(viewers * events);
    std::atomic<bool> publishing{true};
    std::thread publisher([&] {
        // One event every 10 ms, one per POST, as a publisher sends them.
        for (std::uint64_t seq = 2; seq <= events; ++seq) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            http_request(port, "POST", "/e/bench/publish", event_line(seq, now_s()), TOKEN);
        }
        publishing = false;
    });
    const auto deadline = Clock::now() + std::chrono::seconds(30) + std::chrono::milliseconds(10 * events);
    std::size_t done = 0;
    std::vector<pollfd> fds(viewers);
    while (done < viewers && Clock::now() < deadline) {
        for (std::size_t i = 0; i < viewers; ++i)
            fds[i] = pollfd{vs[i].fd, POLLIN, 0};
        if (::poll(fds.data(), fds.size(), 200) <= 0)
            continue;
        for (std::size_t i = 0; i < viewers; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP)))
                continue;
            Viewer& v = vs[i];
            char b[65536];
            const ssize_t n = ::recv(v.fd, b, sizeof b, 0);
            if (n <= 0)
                continue;
            v.buf.append(b, static_cast<std::size_t>(n));
            const double at = now_s();
            std::size_t pos;
            while ((pos = v.buf.find("\n\n")) != std::string::npos) {
                const std::string block = v.buf.substr(0, pos);
                v.buf.erase(0, pos + 2);
                const auto d = block.find("data: ");
                if (d == std::string::npos)
                    continue;
                const auto j = nlohmann::json::parse(block.substr(d + 6), nullptr, false);
                if (!j.is_object())
                    continue;
                const std::uint64_t seq = j["seq"].get<std::uint64_t>();
                v.seqs.push_back(seq);
                if (seq > 1 && !v.dropped)
                    latency.push_back(at - j["t"].get<double>());
                if (seq == events)
                    ++done;
                // Half-way, every viewer drops and resumes from its last id.
                if (!v.dropped && seq == events / 2) {
                    v.dropped = true;
                    ::close(v.fd);
                    v.buf.clear();
                    v.fd = open_viewer(port, std::to_string(seq));
                    break;
                }
            }
        }
    }
    publisher.join();
    const long rss_after = rss_kb();
    std::sort(latency.begin(), latency.end());
    auto pct = [&](double p) {
        return latency.empty()
            ? 0.0
            : latency[std::min(latency.size() - 1, static_cast<std::size_t>(p * latency.size()))] * 1000;
    };
    std::printf("fan-out to %zu SSE viewers, %llu events at 100/s: publish->viewer p50 %.2f ms, p95 %.2f ms, "
                "p99 %.2f ms, max %.2f ms (%zu samples)\n",
        viewers, static_cast<unsigned long long>(events), pct(0.50), pct(0.95), pct(0.99), pct(1.0),
        latency.size());
    std::size_t exact = 0;
    for (const auto& v : vs) {
        bool ok = v.seqs.size() == events;
        for (std::size_t i = 0; ok && i < v.seqs.size(); ++i)
            ok = v.seqs[i] == i + 1;
        exact += ok ? 1 : 0;
        ::close(v.fd);
    }
    std::printf(
        "memory: %.1f KB more resident per viewer (relay and these viewers' own buffers together; an upper "
        "bound for the relay)\n",
        static_cast<double>(rss_after - rss_before) / static_cast<double>(viewers));
    std::printf(
        "resume: %zu of %zu viewers, each dropped once half-way, saw seq 1..%llu exactly once in order\n",
        exact, viewers, static_cast<unsigned long long>(events));
    server.stop();
    return exact == viewers ? 0 : 1;
}
