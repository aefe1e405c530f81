// The scale test's load on devidaz-relay, as two programs in one:
//   relay_load publish --target HOST:PORT --event NAME --token-file FILE --langs es,de
//       [--rate 2] [--seconds 60] --final FILE
//   relay_load read --target HOST:PORT --event NAME --langs es,de --readers N
//       --sources ADDR[,ADDR...] [--threads 2] [--connect-rate 1000] --final FILE
//       [--ready FILE] [--results FILE] [--drain 30] [--max-seconds 600] [--settle 15]
//   relay_load report --results FILE[,FILE...] [--expect-reconnects N]
//       [--relay-kb-before KB --relay-kb-after KB --relay-processes N]
// tests/relay/scale_test.sh runs them in network namespaces; each prints
// its figures and exits non-zero when its check failed.
#include "load_publisher.h"
#include "load_readers.h"
#include "load_summary.h"

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

std::vector<std::string> split(const std::string& s)
{
    std::vector<std::string> parts;
    std::size_t from = 0;
    while (from <= s.size()) {
        const auto comma = s.find(',', from);
        const std::string part
            = s.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        if (!part.empty())
            parts.push_back(part);
        if (comma == std::string::npos)
            break;
        from = comma + 1;
    }
    return parts;
}

bool split_target(const std::string& target, std::string& host, unsigned short& port)
{
    const auto colon = target.rfind(':');
    if (colon == std::string::npos)
        return false;
    host = target.substr(0, colon);
    const long p = std::atol(target.c_str() + colon + 1);
    port = static_cast<unsigned short>(p);
    return p > 0 && p < 65536;
}

int usage()
{
    std::fputs("usage: relay_load publish|read --target HOST:PORT --event NAME --langs es,de ... "
               "(see the head of relay_load.cpp)\n",
        stderr);
    return 2;
}

// The readers' figures of every process as one run; fails as any of them
// would, and when fewer readers reconnected than a relay's death must make.
int report(std::map<std::string, std::string>& a)
{
    LoadSummary all;
    for (const auto& file : split(a["results"]))
        if (!LoadSummary::read(file, all)) {
            std::fprintf(stderr, "report: no results in %s\n", file.c_str());
            return 1;
        }
    const RelayMemory memory{.before_kb = std::atol(a["relay-kb-before"].c_str()),
        .after_kb = std::atol(a["relay-kb-after"].c_str()),
        .processes = std::atol(a["relay-processes"].c_str())};
    print_summary(all, memory);
    const auto expected = static_cast<std::uint64_t>(std::atoll(a["expect-reconnects"].c_str()));
    if (all.reconnected < expected) {
        std::printf("FAILED: %llu readers reconnected, at least %llu expected\n",
            static_cast<unsigned long long>(all.reconnected), static_cast<unsigned long long>(expected));
        return 1;
    }
    if (!all.correct()) {
        std::printf("FAILED: a reader lost, repeated or reordered events, or ended short of the last one\n");
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    const std::string mode = argv[1];
    std::map<std::string, std::string> a;
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (!key.starts_with("--"))
            return usage();
        a[key.substr(2)] = argv[i + 1];
    }
    const auto number
        = [&a](const char* key, double fallback) { return a.contains(key) ? std::stod(a[key]) : fallback; };
    if (mode == "report")
        return report(a);
    std::string host;
    unsigned short port = 0;
    if (!split_target(a["target"], host, port) || a["event"].empty() || split(a["langs"]).empty()
        || a["final"].empty())
        return usage();
    if (mode == "publish") {
        PublisherOptions o{.host = host,
            .port = port,
            .event = a["event"],
            .token = {},
            .languages = split(a["langs"]),
            .per_language_rate = number("rate", 2),
            .seconds = number("seconds", 60),
            .final_file = a["final"]};
        std::ifstream token_file(a["token-file"]);
        std::getline(token_file, o.token);
        if (o.token.empty()) {
            std::fputs("publish: no token in --token-file\n", stderr);
            return 2;
        }
        return run_publisher(o);
    }
    if (mode == "read") {
        ReaderOptions o{.host = host,
            .port = port,
            .event = a["event"],
            .languages = split(a["langs"]),
            .sources = split(a["sources"]),
            .readers = static_cast<std::size_t>(number("readers", 100)),
            .threads = static_cast<unsigned>(number("threads", 2)),
            .connects_per_second = number("connect-rate", 1000),
            .final_file = a["final"],
            .drain_seconds = number("drain", 30),
            .max_seconds = number("max-seconds", 600),
            .ready_file = a["ready"],
            .results_file = a["results"],
            .settle_seconds = number("settle", 15)};
        return run_readers(o);
    }
    return usage();
}
