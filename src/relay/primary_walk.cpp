#include "relay/primary_walk.h"

#include <algorithm>

namespace relay::walk {

Walk::Walk(std::size_t sentinels, std::size_t first)
    : count_(sentinels)
    , first_(sentinels ? first % sentinels : 0)
{
}

Action Walk::start()
{
    begun_ = 0;
    passed_over_.clear();
    return next_sentinel();
}

Action Walk::next_sentinel()
{
    named_.reset();
    if (begun_ >= count_)
        return GiveUp{};
    return AskSentinel{(first_ + begun_++) % count_};
}

Action Walk::step(const Event& event)
{
    if (const auto* named = std::get_if<SentinelNamed>(&event)) {
        if (std::find(passed_over_.begin(), passed_over_.end(), named->primary) != passed_over_.end())
            return next_sentinel();
        named_ = named->primary;
        return ConnectTo{named->primary};
    }
    if (const auto* role = std::get_if<ServerRole>(&event)) {
        if (!named_)
            return GiveUp{}; // no server was asked: not a walk of ours
        if (role->primary)
            return Use{*named_, (first_ + begun_ - 1) % count_};
        passed_over_.push_back(*named_);
        return next_sentinel();
    }
    if (std::holds_alternative<ServerUnreachable>(event) && named_)
        passed_over_.push_back(*named_);
    return next_sentinel();
}

} // namespace relay::walk
