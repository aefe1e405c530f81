#pragma once

#include "relay/relay_config.h"

#include <cstddef>
#include <optional>
#include <variant>
#include <vector>

// The search for the Redis primary through Sentinels, as a pure step from
// what a Sentinel or a server answered to what to do next. PrimaryFinder
// carries the actions out on its link's thread; everything here is plain
// data, so every order of answers can be tried in a table test.
namespace relay::walk {

// What happened.
struct SentinelSilent { }; // unreachable, or it names no primary
struct SentinelNamed {
    HostPort primary;
};
struct ServerUnreachable { };
struct ServerRole {
    bool primary = false; // ROLE says "master"
};
using Event = std::variant<SentinelSilent, SentinelNamed, ServerUnreachable, ServerRole>;

// What to do.
struct AskSentinel {
    std::size_t index;
};
struct ConnectTo { // and ask it ROLE
    HostPort server;
};
struct Use { // the connection just made
    HostPort primary;
    std::size_t sentinel; // the one that named it: asked first next time
};
struct GiveUp { }; // no Sentinel led to a primary; the link tries again later
using Action = std::variant<AskSentinel, ConnectTo, Use, GiveUp>;

// One search: each of `sentinels` Sentinels asked once at most, from
// `first` on. A server that a Sentinel named and that was no primary (a
// Sentinel not yet told of a failover names the demoted one) is not tried
// again when another Sentinel names it too.
class Walk {
public:
    Walk(std::size_t sentinels, std::size_t first);
    Action start();
    Action step(const Event& event);

private:
    Action next_sentinel();

    const std::size_t count_;
    const std::size_t first_;
    std::size_t begun_ = 0; // Sentinels asked so far
    std::optional<HostPort> named_;
    std::vector<HostPort> passed_over_;
};

} // namespace relay::walk
