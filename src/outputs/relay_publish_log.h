#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>

// What the application publishes to a self-hosted devidaz-relay: every
// caption change of every language as an event with a seq that rises per
// language, kept for a while after it is sent. The relay answers every
// publish with the last seq it holds per language; what it does not hold
// (a drop, or a Redis failover that lost the newest entries) is sent again
// from there, and the relay skips what it has. Pure state, no I/O: the
// publisher's one thread owns it.
class RelayPublishLog {
public:
    using Clock = std::chrono::steady_clock;

    struct Limits {
        std::chrono::seconds keep{120};
        std::size_t max_per_language = 2000;
    };

    RelayPublishLog() = default;
    explicit RelayPublishLog(Limits limits)
        : limits_(limits)
    {
    }

    // A caption change of `lang`; `t`: seconds on the publisher's clock,
    // passed on to viewers. Events older than `keep` are let go.
    void add(const std::string& lang, std::string text, double t, Clock::time_point now);

    // The relay's answer: the last seq it holds per language. It may be
    // lower than before (a failover), and a language it does not name it
    // holds nothing of; what follows is sent again. Before the
    // first event of a language, its seq continues after the relay's last,
    // so a new run of an event is not taken for a resend.
    void acked(const std::map<std::string, std::uint64_t>& last);

    // The next publish body: the held events the relay has not confirmed,
    // oldest first, as lines of JSON, at most `max_bytes` (at least one
    // event). Empty when there is nothing to send.
    std::string pending_body(std::size_t max_bytes) const;

    // The "last" of a publish answer; none when the body is not one.
    static std::optional<std::map<std::string, std::uint64_t>> parse_ack(std::string_view body);

    std::size_t held() const;
    // The seq the next event of `lang` gets.
    std::uint64_t next_seq(const std::string& lang) const;

private:
    struct Event {
        std::uint64_t seq;
        std::string text;
        double t;
        Clock::time_point at;
    };
    struct Language {
        std::deque<Event> events;
        std::uint64_t next = 1;
        std::uint64_t relay_last = 0;
    };

    Limits limits_;
    std::map<std::string, Language> languages_;
};
