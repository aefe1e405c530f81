// What a relay reads from the network: the publish body, the request
// target, the Authorization header and a Last-Event-ID. The input's first
// byte picks the parser; what a parser accepts must hold its promises.
#include "fuzz_check.h"
#include "relay/relay_protocol.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 4) {
    case 0: {
        const auto events = relay::parse_publish_body(in, "en");
        if (!events)
            break;
        CHECK(!events->empty() && events->size() <= relay::MAX_EVENTS_PER_BATCH);
        for (const auto& e : *events) {
            CHECK(relay::valid_language(e.lang));
            CHECK(e.text.size() <= relay::MAX_TEXT_BYTES);
            // What viewers get is one SSE data line, whatever the text.
            const std::string frame
                = relay::sse_frame({e.seq, 0}, relay::event_json({e.seq, 0}, e.lang, e.text, e.t));
            CHECK(frame.find('\n') == frame.find("\ndata: "));
            CHECK(frame.find("\n\n") == frame.size() - 2);
        }
        break;
    }
    case 1: {
        const relay::Route r = relay::parse_target(in);
        if (r.kind != relay::RouteKind::Unknown) {
            CHECK(relay::valid_event_name(r.event));
            // Keys hold only what the names allow: no separator of another's.
            CHECK(relay::stream_key(r.event, "es").find(':', 5) == 5 + r.event.size());
        }
        break;
    }
    case 2:
        if (const auto t = relay::bearer_token(in)) {
            CHECK(!t->empty());
            CHECK(relay::tokens_equal(*t, *t));
        }
        break;
    default:
        if (const auto id = relay::parse_stream_id(in))
            CHECK(relay::parse_stream_id(relay::redis_id_text(*id)) == id);
        break;
    }
    return 0;
}
