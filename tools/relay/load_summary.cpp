#include "load_summary.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

struct Field {
    const char* name;
    std::uint64_t LoadSummary::*member;
};

const std::vector<Field>& fields()
{
    static const std::vector<Field> f{{"readers", &LoadSummary::readers},
        {"peak_held", &LoadSummary::peak_held}, {"sources", &LoadSummary::sources},
        {"processes", &LoadSummary::processes}, {"drained", &LoadSummary::drained},
        {"events", &LoadSummary::events}, {"duplicated", &LoadSummary::duplicated},
        {"out_of_order", &LoadSummary::out_of_order}, {"lost", &LoadSummary::lost},
        {"gaps", &LoadSummary::gaps}, {"malformed", &LoadSummary::malformed}, {"drops", &LoadSummary::drops},
        {"reconnected", &LoadSummary::reconnected}, {"caught_up", &LoadSummary::caught_up},
        {"connect_failures", &LoadSummary::connect_failures}, {"unfinished", &LoadSummary::unfinished},
        {"missing", &LoadSummary::missing}};
    return f;
}

unsigned long long u(std::uint64_t v)
{
    return static_cast<unsigned long long>(v);
}

} // namespace

void LoadSummary::merge(const LoadSummary& o)
{
    for (const Field& f : fields())
        this->*f.member += o.*f.member;
    for (const auto& [status, n] : o.refused)
        refused[status] += n;
    steady.merge(o.steady);
    live.merge(o.live);
    catch_up.merge(o.catch_up);
}

bool LoadSummary::write(const std::string& path) const
{
    std::ofstream out(path + ".part");
    for (const Field& f : fields())
        out << f.name << ' ' << this->*f.member << '\n';
    for (const auto& [status, n] : refused)
        out << "refused " << status << ' ' << n << '\n';
    for (const auto& [name, h] : {std::pair{"steady", &steady}, {"live", &live}, {"catch_up", &catch_up}})
        h->for_each_bin([&out, name](std::size_t i, std::uint64_t n) {
            out << "bin " << name << ' ' << i << ' ' << n << '\n';
        });
    out.close();
    return out && std::rename((path + ".part").c_str(), path.c_str()) == 0;
}

bool LoadSummary::read(const std::string& path, LoadSummary& into)
{
    std::ifstream in(path);
    if (!in)
        return false;
    LoadSummary s;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        if (key == "refused") {
            int status = 0;
            std::uint64_t n = 0;
            words >> status >> n;
            s.refused[status] += n;
        } else if (key == "bin") {
            std::string name;
            std::size_t i = 0;
            std::uint64_t n = 0;
            words >> name >> i >> n;
            (name == "steady" ? s.steady : name == "live" ? s.live : s.catch_up).add_bin(i, n);
        } else {
            for (const Field& f : fields())
                if (key == f.name)
                    words >> s.*f.member;
        }
    }
    into.merge(s);
    return true;
}

bool LoadSummary::correct() const
{
    return lost == 0 && duplicated == 0 && out_of_order == 0 && malformed == 0 && unfinished == 0
        && drained == processes;
}

void print_summary(const LoadSummary& s, const RelayMemory& memory)
{
    std::string refusals;
    for (const auto& [status, n] : s.refused) {
        refusals += ' ';
        refusals += std::to_string(status);
        refusals += " x";
        refusals += std::to_string(n);
    }
    std::printf("readers: %llu asked, %llu held at peak, over %llu source addresses in %llu processes; "
                "%llu of %llu processes ended with every reader at the publisher's last event\n",
        u(s.readers), u(s.peak_held), u(s.sources), u(s.processes), u(s.drained), u(s.processes));
    std::printf(
        "events: %llu received; lost %llu (%llu gaps), duplicated %llu, out of order %llu, malformed %llu; "
        "%llu readers short of the last event by %llu events at the end\n",
        u(s.events), u(s.lost), u(s.gaps), u(s.duplicated), u(s.out_of_order), u(s.malformed),
        u(s.unfinished), u(s.missing));
    std::printf("latency publish->reader, steady state: p50 %.1f ms, p99 %.1f ms (%llu samples); "
                "every live event: p99 %.1f ms, max %.1f ms\n",
        s.steady.percentile(0.5), s.steady.percentile(0.99), u(s.steady.count()), s.live.percentile(0.99),
        s.live.percentile(1.0));
    std::printf(
        "reconnects: %llu readers dropped (%llu drops), %llu caught up again: p50 %.0f ms, p99 %.0f ms, "
        "max %.0f ms; %llu connection attempts failed; answers other than 200:%s\n",
        u(s.reconnected), u(s.drops), u(s.caught_up), s.catch_up.percentile(0.5), s.catch_up.percentile(0.99),
        s.catch_up.percentile(1.0), u(s.connect_failures), refusals.empty() ? " none" : refusals.c_str());
    if (memory.processes > 0 && s.readers > 0)
        std::printf("relay memory (VmRSS of %ld processes): %ld KB before the readers, %ld KB with them: "
                    "%.1f KB per reader\n",
            memory.processes, memory.before_kb, memory.after_kb,
            static_cast<double>(memory.after_kb - memory.before_kb) / static_cast<double>(s.readers));
    std::fflush(stdout);
}
