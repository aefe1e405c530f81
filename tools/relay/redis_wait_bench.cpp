// What `WAIT 1 100` after a publish's XADDs would cost the relay: the
// round trip of one publish batch (5 XADDs, as for five languages) to a
// primary with a replica on loopback, without and with WAIT in the same
// pipeline. Prints the median and the 99th percentile.
#include "relay_rig.h"

#include <hiredis/hiredis.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

// Microseconds per batch, `rounds` times.
std::vector<double> time_batches(redisContext* c, int rounds, bool wait, long long& seq)
{
    std::vector<double> out;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        ++seq;
        for (int lang = 0; lang < 5; ++lang)
            redisAppendCommand(c, "XADD bench:%d MAXLEN ~ 500 %lld-0 text %s", lang, seq,
                "a caption line of some fifty characters, as people say");
        if (wait)
            redisAppendCommand(c, "WAIT 1 100");
        for (int r = 0; r < (wait ? 6 : 5); ++r) {
            void* reply = nullptr;
            if (redisGetReply(c, &reply) != REDIS_OK)
                return {};
            freeReplyObject(reply);
        }
        out.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5000;
    RedisProcess primary;
    RedisProcess replica(RedisProcess::Options{.replica_of = primary.port()});
    if (!primary.ready() || !replica.ready()) {
        std::fprintf(stderr, "redis-server did not start\n");
        return 1;
    }
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    for (;;) {
        const auto info = redis_query(replica.port(), {"INFO", "replication"});
        if (info && !info->empty() && info->front().find("master_link_status:up") != std::string::npos)
            break;
        if (Clock::now() > deadline) {
            std::fprintf(stderr, "the replica did not sync\n");
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    redisContext* c = redisConnect("127.0.0.1", primary.port());
    if (!c || c->err)
        return 1;
    long long seq = 0;
    time_batches(c, 200, false, seq); // warm up
    const auto plain = time_batches(c, rounds, false, seq);
    const auto waited = time_batches(c, rounds, true, seq);
    redisFree(c);
    if (plain.empty() || waited.empty())
        return 1;
    std::printf("publish batch of 5 XADDs, %d rounds, primary + replica on loopback\n", rounds);
    std::printf(
        "  without WAIT:      p50 %6.0f us  p99 %6.0f us\n", percentile(plain, 0.5), percentile(plain, 0.99));
    std::printf("  with WAIT 1 100:   p50 %6.0f us  p99 %6.0f us\n", percentile(waited, 0.5),
        percentile(waited, 0.99));
    return 0;
}
