#include "outputs/relay_publish_log.h"

#include "base/bounded_json.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <vector>

void RelayPublishLog::add(const std::string& lang, std::string text, double t, Clock::time_point now)
{
    Language& l = languages_[lang];
    l.events.push_back({l.next++, std::move(text), t, now});
    for (auto& [code, other] : languages_) {
        while (!other.events.empty()
            && (other.events.size() > limits_.max_per_language
                || now - other.events.front().at > limits_.keep))
            other.events.pop_front();
    }
}

void RelayPublishLog::acked(const std::map<std::string, std::uint64_t>& last)
{
    // A language the relay does not name is one it holds nothing of (its
    // Redis was replaced by an empty one).
    for (auto& [lang, l] : languages_)
        if (!last.contains(lang))
            l.relay_last = 0;
    for (const auto& [lang, seq] : last) {
        Language& l = languages_[lang];
        l.relay_last = seq;
        if (l.events.empty())
            l.next = std::max(l.next, seq + 1);
    }
}

std::string RelayPublishLog::pending_body(std::size_t max_bytes) const
{
    // Oldest first across languages, so that a cut body sends what waited
    // longest.
    struct Ref {
        const std::string* lang;
        const Event* event;
    };
    std::vector<Ref> refs;
    for (const auto& [lang, l] : languages_)
        for (const auto& e : l.events)
            if (e.seq > l.relay_last)
                refs.push_back({&lang, &e});
    std::stable_sort(
        refs.begin(), refs.end(), [](const Ref& a, const Ref& b) { return a.event->at < b.event->at; });
    std::string body;
    for (const Ref& r : refs) {
        const std::string line = nlohmann::json{{"seq", r.event->seq}, {"lang", *r.lang},
                                     {"text", r.event->text}, {"t", r.event->t}}
                                     .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
            + "\n";
        if (!body.empty() && body.size() + line.size() > max_bytes)
            break;
        body += line;
    }
    return body;
}

std::optional<std::map<std::string, std::uint64_t>> RelayPublishLog::parse_ack(std::string_view body)
{
    const auto j = parse_bounded_json<nlohmann::json>(body.data(), body.data() + body.size(), 4);
    if (!j.is_object() || !j.contains("last") || !j["last"].is_object())
        return std::nullopt;
    std::map<std::string, std::uint64_t> last;
    for (const auto& [lang, seq] : j["last"].items()) {
        if (!seq.is_number_unsigned())
            return std::nullopt;
        last[lang] = seq.get<std::uint64_t>();
    }
    return last;
}

std::size_t RelayPublishLog::held() const
{
    std::size_t n = 0;
    for (const auto& [lang, l] : languages_)
        n += l.events.size();
    return n;
}

std::uint64_t RelayPublishLog::next_seq(const std::string& lang) const
{
    const auto it = languages_.find(lang);
    return it == languages_.end() ? 1 : it->second.next;
}
