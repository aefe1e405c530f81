#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the relay reads from and writes to the network, as pure functions
// over bytes and values, so that every outside parser has table tests and a
// fuzz target. Any thread.
namespace relay {

// The largest publish body and text of one caption; a publisher sends a
// batch every fraction of a second, far below either.
inline constexpr std::size_t MAX_PUBLISH_BODY = 64 * 1024;
inline constexpr std::size_t MAX_TEXT_BYTES = 4096;
inline constexpr std::size_t MAX_EVENTS_PER_BATCH = 256;

// Event names: [a-z0-9_-], 1 to 64 characters. Languages: BCP 47 in the
// short form the application uses ("es", "pt-BR", "zh-Hant"). Both end up in
// Redis keys and URLs, so nothing else passes.
bool valid_event_name(std::string_view name);
bool valid_language(std::string_view lang);

enum class RouteKind { Page, Events, Caption, Languages, Publish, Unknown };

struct Route {
    RouteKind kind = RouteKind::Unknown;
    std::string event;
    std::string lang; // ?lang=, empty when absent
    std::optional<std::string> after; // ?after=, a Last-Event-ID given in the address
};

// Parses a request target ("/e/<event>/events?lang=es"). Unknown when the
// path is none of the relay's or the event name is not valid.
Route parse_target(std::string_view target);

// A Redis stream entry ID ("12-0"). Events published with a sequence number
// have ID <seq>-0, so a resend is refused by Redis as not above the last.
struct StreamId {
    std::uint64_t ms = 0;
    std::uint64_t n = 0;
    auto operator<=>(const StreamId&) const = default;
};
std::optional<StreamId> parse_stream_id(std::string_view text);
// "12" for 12-0 (what viewers see as the seq), "1700000000000-1" otherwise.
std::string event_id_text(StreamId id);
// "12-0", as Redis takes it.
std::string redis_id_text(StreamId id);

struct PublishEvent {
    std::uint64_t seq = 0; // 0: none (the hosted-relay form); Redis picks the ID
    std::string lang;
    std::string text;
    double t = 0; // the publisher's clock, seconds; passed on as it came
};

// A publish body: either lines of {"seq":N,"lang":"es","text":"…","t":1.5}
// (one JSON object per line, empty lines ignored), or one {"text":"…"}, the
// hosted-relay form, which becomes an event of `primary_lang` with no seq.
// None when any line is bad: a batch is stored whole or not at all.
std::optional<std::vector<PublishEvent>> parse_publish_body(
    std::string_view body, std::string_view primary_lang);

// The token of "Authorization: Bearer <token>"; none for any other form.
std::optional<std::string_view> bearer_token(std::string_view authorization);
// Whether two tokens are equal, in time that depends only on their lengths'
// maximum, never on where they first differ.
bool tokens_equal(std::string_view a, std::string_view b);

// The JSON a viewer gets for one event (SSE data line, /caption).
std::string event_json(StreamId id, std::string_view lang, std::string_view text, double t);
// One SSE event: "id: <seq>\ndata: <json>\n\n".
std::string sse_frame(StreamId id, std::string_view json);

// Redis keys: the stream of one language of an event, and the set of the
// event's languages.
std::string stream_key(std::string_view event, std::string_view lang);
std::string languages_key(std::string_view event);
// The first seq of a language held back for the gap before it.
std::string gap_key(std::string_view event, std::string_view lang);

// A stream holds no gap: entries go in in ID order, so a seq stored above a
// missing one would shut that one out for good. After a failover that lost
// the newest entries, a publisher goes on from what the old primary
// confirmed; the relay holds that language back once and answers its real
// last, and the publisher sends the missing seqs first. The same first seq
// again means the publisher has nothing older (it keeps two minutes): the
// gap is taken.
enum class GapRule {
    Store, // `first` follows the stream's `last`
    HoldBack, // note `first` in gap_key and store none of the language
    TakeGap, // store; seq last+1 to first-1 are lost
};
// `first`: the lowest seq of the language in a publish above `last` (the
// stream's newest); `held_back`: what gap_key holds.
GapRule gap_rule(std::uint64_t last, std::uint64_t first, std::optional<std::uint64_t> held_back);

} // namespace relay
