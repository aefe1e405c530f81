/*
 * Takes HTTP connections and gives each request one answer or a server-sent event stream fed from
 * Redis. A session reads a request, routes it and hands Redis work to the store, whose job posts
 * its result back to the I/O context. Published events do not go straight to viewers: XADD puts
 * them into Redis, and on_batch receives what the reader got, fills a ring per event and language,
 * and pushes to the viewers. A stream is primed once it was read from the start; sessions that ask
 * sooner wait on it. Sessions and streams are changed without a lock, so that work belongs on the
 * I/O thread.
 */
#include "relay/relay_hub.h"

#include "net/accept_loop.h"
#include "net/http_answer.h"
#include "net/listen_socket.h"
#include "net/tcp_listener.h"
#include "relay/relay_log.h"
#include "relay/viewer_page.h"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace relay {
namespace {

// Serves as the parser's header limit and, added to MAX_PUBLISH_BODY, as the size buffer_ may grow
// to; passing either is answered with 431.
constexpr std::size_t MAX_HEAD_BYTES = 8192;
// Bytes waiting for one slow viewer; past it, what waits is dropped for
// the newest event alone.
constexpr std::size_t MAX_OUTBOX = 64 * 1024;
// How long a stream without viewers or waiting sessions is kept, so that a viewer who reconnects,
// or a client polling for the caption, finds the ring still filled.
constexpr std::chrono::seconds STREAM_IDLE{30};
constexpr std::size_t MAX_LANGUAGES = 16;
// What store_events answers for a batch that would pass MAX_LANGUAGES.
constexpr std::string_view TOO_MANY_LANGUAGES = "too many languages";
// The step of housekeeping, and so about how late a keepalive can come: with an interval of 15 s,
// a quiet viewer is written to after 15 to 16 s.
constexpr std::chrono::milliseconds TICK{1000};

std::string json_answer(int status, const std::string& body, std::string_view extra = {})
{
    return net::http_answer(
        {.status = status, .content_type = "application/json", .body = body, .extra_headers = extra});
}

// Callers pass `extra` as whole header lines, each ended by \r\n.
std::string error_answer(int status, std::string_view why, std::string_view extra = {})
{
    return json_answer(status, nlohmann::json{{"error", why}}.dump(), extra);
}

} // namespace

// One connection: a request, then an answer, or an event stream for as
// long as the viewer stays. I/O thread.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(std::shared_ptr<Hub> hub, tcp::socket socket, tcp::endpoint peer)
        : hub_(std::move(hub))
        , stream_(std::move(socket))
        , peer_(peer.address())
    {
    }

    void start()
    {
        parser_.emplace();
        parser_->header_limit(MAX_HEAD_BYTES);
        parser_->body_limit(MAX_PUBLISH_BODY);
        // One deadline for the whole request, body included. It is not renewed as bytes arrive, so
        // a client that trickles its request is cut off once head_timeout has passed.
        stream_.expires_after(hub_->config().head_timeout);
        http::async_read(stream_, buffer_, *parser_,
            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_request(ec); });
    }

    // The stream's content is here (primed), or Redis is down.
    void stream_ready(Stream* s)
    {
        if (closed_)
            return;
        if (!s) {
            answer(error_answer(503, "storage unavailable", "Retry-After: 2\r\n"));
            return;
        }
        // A caption request wants the newest entry alone. With an empty ring it still gets a 200,
        // holding an empty text, so a client need not treat an event that has not begun as an
        // error.
        if (route_.kind == RouteKind::Caption) {
            answer(
                json_answer(200, s->ring.empty() ? event_json({}, route_.lang, "", 0) : s->ring.back().json));
            return;
        }
        std::string out = net::event_stream_head();
        // The ring is in ascending order, so this sends what the viewer missed: with 5-0 to 9-0 in
        // the ring and last_sent_ at 7-0, it gets 8-0 and 9-0. Without a resume point last_sent_
        // is zero and the whole ring goes out. The head is sent even when no entry follows it.
        for (const auto& e : s->ring)
            if (e.id > last_sent_) {
                out += e.frame;
                last_sent_ = e.id;
            }
        // The stream holds a plain pointer, so viewing_ must be set along with it: close() looks
        // at that flag to take the pointer out again before the session is gone.
        s->viewers.insert(this);
        viewing_ = true;
        send(std::move(out));
        watch_for_close();
    }

    // A new entry of the viewed stream.
    void push(const Stream::Entry& e)
    {
        // Ids sent from the ring in stream_ready count too, so an entry reaches a viewer once at
        // most.
        if (closed_ || e.id <= last_sent_)
            return;
        last_sent_ = e.id;
        // Only the waiting bytes are dropped. in_flight_ is left alone, and outbox_ holds whole
        // frames, so the viewer does not see a frame cut in half.
        if (outbox_.size() > MAX_OUTBOX)
            outbox_.clear(); // a slow viewer goes on from the newest event
        send(std::string(e.frame));
    }

    void keepalive(std::chrono::steady_clock::time_point now)
    {
        // A line that starts with a colon is a comment in an event stream, which clients ignore. A
        // write under way shows activity by itself, and send() renews last_write_, so the next
        // keepalive is a full interval off.
        if (viewing_ && !writing_ && now - last_write_ >= hub_->config().keepalive_interval)
            send(": \n\n");
    }

    void close()
    {
        // Read, write and shutdown paths can each end here, for one session more than once; the
        // flag lets the pointers and the address be given back a single time.
        if (closed_)
            return;
        closed_ = true;
        if (viewing_)
            hub_->forget_viewer(key_, this);
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.socket().close(ignored);
        // Uses the address kept from the accept, because a closed socket can no longer name its
        // peer.
        hub_->release(this, peer_);
    }

private:
    void on_request(beast::error_code ec)
    {
        // The order matters: requests over a limit get their own status, a client that left or ran
        // out of time gets no answer, and what remains is a malformed request.
        if (ec == http::error::body_limit)
            return answer(error_answer(413, "body too large"));
        if (ec == http::error::header_limit || ec == http::error::buffer_overflow)
            return answer(error_answer(431, "request head too large"));
        if (ec == beast::error::timeout || ec == http::error::end_of_stream || ec == asio::error::eof
            || ec == asio::error::operation_aborted)
            return close();
        if (ec)
            return answer(error_answer(400, "bad request"));
        route(parser_->get());
    }

    void route(const http::request<http::string_body>& req)
    {
        // Kept in a member because the language check, follow() and stream_ready() use it after
        // this call has returned.
        route_ = parse_target(std::string_view(req.target().data(), req.target().size()));
        if (route_.kind == RouteKind::Unknown)
            return answer(error_answer(404, "no such page"));
        const auto token = hub_->config().events.find(route_.event);
        if (token == hub_->config().events.end())
            return answer(error_answer(404, "unknown event"));
        const bool is_get = req.method() == http::verb::get;
        if (route_.kind == RouteKind::Publish) {
            if (!is_get && req.method() != http::verb::post)
                return answer(error_answer(405, "GET or POST", "Allow: GET, POST\r\n"));
            const auto auth = req.find(http::field::authorization);
            const auto given = auth == req.end()
                ? std::nullopt
                : bearer_token(std::string_view(auth->value().data(), auth->value().size()));
            // No usable token is 401 and a token that does not match the event's is 403, so a
            // publisher can tell a missing header from a wrong token file.
            if (!given)
                return answer(error_answer(401, "publish token required", "WWW-Authenticate: Bearer\r\n"));
            if (!tokens_equal(*given, token->second))
                return answer(error_answer(403, "wrong publish token"));
            // A GET with the token runs the publish path with no events: nothing is stored, and
            // the answer gives the last seq of every language, which tells a publisher where to go
            // on.
            if (is_get)
                return publish({});
            auto events = parse_publish_body(req.body(), hub_->config().primary_language);
            if (!events)
                return answer(error_answer(400, "bad publish body"));
            return publish(std::move(*events));
        }
        if (!is_get)
            return answer(error_answer(405, "GET only", "Allow: GET\r\n"));
        // Publish has been dealt with above. Events and Caption leave the switch and share the
        // language and stream steps below.
        switch (route_.kind) {
        case RouteKind::Page:
            return answer(
                net::http_answer({.content_type = "text/html; charset=utf-8", .body = viewer_page()}));
        case RouteKind::Languages:
            return languages();
        case RouteKind::Events:
        case RouteKind::Caption:
            break;
        default:
            return answer(error_answer(404, "no such page"));
        }
        if (!valid_language(route_.lang))
            return answer(error_answer(400, "lang= wants a language code"));
        std::optional<StreamId> after;
        // The header wins over the target's own resume point, since a browser that reconnects
        // sends the newer id there. A header that does not parse does not fall back to the target:
        // the viewer then starts from the oldest entry in the ring.
        if (const auto h = req.find("Last-Event-ID"); h != req.end())
            after = parse_stream_id(std::string_view(h->value().data(), h->value().size()));
        else if (route_.after)
            after = parse_stream_id(*route_.after);
        last_sent_ = after.value_or(StreamId{});
        // Must be set before follow() or the language check, as both find the stream by it, and
        // close() later uses it to leave the stream.
        key_ = stream_key(route_.event, route_.lang);
        if (hub_->language_known(key_))
            return follow();
        // Once per language and process: is it one of the event's?
        const bool queued = hub_->store().submit([self = shared_from_this(),
                                                     lkey = languages_key(route_.event),
                                                     lang = route_.lang](redisContext* c) {
            // Three outcomes travel back as a number: -1 becomes 503, 0 becomes 404, and 1 lets
            // the viewer in. An odd reply type counts as -1 too, so that a Redis error is not
            // reported as an unknown language.
            int known = -1; // Redis down
            if (c) {
                if (const auto r = command(c, {"SISMEMBER", lkey, lang}); r && r->type == REDIS_REPLY_INTEGER)
                    known = r->integer ? 1 : 0;
            }
            auto& io = self->hub_->io();
            asio::post(io, [self = std::move(self), known] { self->on_language(known); });
        });
        if (!queued)
            answer(error_answer(503, "busy", "Retry-After: 2\r\n"));
    }

    void on_language(int known)
    {
        // The session can be closed, as by close_all, while the job is in the store's queue.
        if (closed_)
            return;
        if (known < 0)
            return answer(error_answer(503, "storage unavailable", "Retry-After: 2\r\n"));
        if (known == 0)
            return answer(error_answer(404, "unknown language"));
        // Only a yes is remembered. A language refused now is looked up again on the next request,
        // so one published later is found.
        hub_->remember_language(key_);
        follow();
    }

    void follow()
    {
        Stream& s = hub_->stream(key_, route_.lang);
        if (s.primed)
            return stream_ready(&s);
        // While it waits, the session has no read or write pending, so this shared pointer is what
        // keeps it alive. on_batch or on_redis_down ends the wait.
        s.waiting.push_back(shared_from_this());
    }

    void publish(std::vector<PublishEvent> events)
    {
        // The job takes its own copies of event name and stream length, and the answer is made
        // back on the I/O context, where closed_ and the socket are handled.
        const bool queued = hub_->store().submit(
            [self = shared_from_this(), events = std::move(events), event = route_.event,
                maxlen = std::to_string(hub_->config().stream_length)](redisContext* c) {
                std::string body = store_events(c, event, events, maxlen);
                auto& io = self->hub_->io();
                asio::post(io, [self = std::move(self), body = std::move(body)] {
                    if (body.empty())
                        self->answer(error_answer(503, "storage unavailable", "Retry-After: 2\r\n"));
                    else if (body == TOO_MANY_LANGUAGES)
                        self->answer(error_answer(409, "too many languages for one event"));
                    else
                        self->answer(json_answer(200, body));
                });
            });
        if (!queued)
            answer(error_answer(503, "busy", "Retry-After: 2\r\n"));
    }

    // Store thread: XADD each event (an ID not above the stream's last is
    // a resend and skipped; a gap is held back once, see gap_rule), then
    // the last seq of every language, which the publisher resends from
    // after a drop. Empty when Redis failed.
    static std::string store_events(redisContext* c, const std::string& event,
        const std::vector<PublishEvent>& events, const std::string& maxlen)
    {
        if (!c)
            return {};
        std::set<std::string> langs;
        for (const auto& e : events)
            langs.insert(e.lang);
        const std::string lkey = languages_key(event);
        // A publisher may not make streams without end: an event has at most
        // MAX_LANGUAGES (the application publishes five at most).
        {
            const auto known = command(c, {"SMEMBERS", lkey});
            if (!known || known->type != REDIS_REPLY_ARRAY)
                return {};
            // The limit is on known and new languages together, counted once each, and checked
            // before anything is written: 14 known and 2 new pass, 14 known and 3 new refuse the
            // whole batch.
            std::set<std::string> all = langs;
            for (std::size_t i = 0; i < known->elements; ++i)
                all.emplace(known->element[i]->str, known->element[i]->len);
            if (all.size() > MAX_LANGUAGES)
                return std::string(TOO_MANY_LANGUAGES);
        }
        // Where each language's stream stands, and its gap refused before:
        // one round trip.
        std::map<std::string, std::uint64_t> first_new; // the lowest seq above the stream's last
        // Two commands per language, in the set's order. The loop over `seen` takes the replies
        // two at a time in that same order, so both loops must change together.
        std::vector<std::vector<std::string>> looks;
        for (const auto& l : langs) {
            looks.push_back({"XREVRANGE", stream_key(event, l), "+", "-", "COUNT", "1"});
            looks.push_back({"GET", gap_key(event, l)});
        }
        const auto seen = pipeline(c, looks);
        std::map<std::string, std::uint64_t> top;
        std::map<std::string, std::optional<std::uint64_t>> held_before;
        {
            std::size_t i = 0;
            for (const auto& l : langs) {
                const auto& r = seen[i++];
                const auto& gap = seen[i++];
                // A gap key that is not there gives a nil reply, not a null one, and simply leaves
                // held_before without an entry; a null reply means the round trip failed.
                if (!r || r->type != REDIS_REPLY_ARRAY || !gap)
                    return {};
                top[l] = newest_seq(r.get());
                if (gap->type == REDIS_REPLY_STRING)
                    if (const auto id = parse_stream_id(std::string_view(gap->str, gap->len)))
                        held_before[l] = id->ms;
            }
        }
        // With the stream at 7 and a batch of 6, 9, 10, first_new is 9: 6 is a resend and says
        // nothing about a gap. Events with seq 0 do not pass the test, so unnumbered ones take no
        // part in gap checks.
        for (const auto& e : events)
            if (e.seq > top[e.lang] && (!first_new.contains(e.lang) || e.seq < first_new[e.lang]))
                first_new[e.lang] = e.seq;
        std::set<std::string> held_back;
        std::vector<std::vector<std::string>> writes;
        for (const auto& [lang, seq] : first_new) {
            // Continuing the example, 8 is missing. Held back, 9 is noted in the gap key, none of
            // the batch's events for this language are written, and the answer's last stays 7, so
            // the publisher can send 8 again. If the gap is taken instead, the log names 8 to 8 as
            // lost.
            switch (gap_rule(top[lang], seq, held_before[lang])) {
            case GapRule::Store:
                break;
            case GapRule::TakeGap:
                qCWarning(relay_log).nospace()
                    << "event " << event.c_str() << ", " << lang.c_str() << ": seq " << top[lang] + 1
                    << " to " << seq - 1 << " are lost (the publisher no longer holds them)";
                break;
            case GapRule::HoldBack:
                held_back.insert(lang);
                // The note expires after 300 seconds, so an old refusal does not count against a
                // gap met much later.
                writes.push_back({"SET", gap_key(event, lang), std::to_string(seq), "EX", "300"});
                break;
            }
        }
        // Replies are told apart by position: with one SET and three XADDs, index 0 is the SET, 1
        // to 3 are the XADDs, and the SADDs follow. New commands must keep the XADDs in one run.
        const std::size_t first_xadd = writes.size();
        std::size_t xadds = 0;
        for (const auto& e : events) {
            if (held_back.contains(e.lang))
                continue;
            // A numbered event gets its seq as the first half of the id, so 9 becomes 9-0 and
            // Redis itself refuses it a second time. For seq 0 the star lets Redis choose the id.
            const std::string id = e.seq == 0 ? "*" : std::to_string(e.seq) + "-0";
            writes.push_back({"XADD", stream_key(event, e.lang), "MAXLEN", "~", maxlen, id, "text", e.text,
                "t", std::to_string(e.t)});
            ++xadds;
        }
        // Held-back languages are added as well, so that they appear in the answer's `last` and
        // the publisher learns where to resend from.
        for (const auto& l : langs)
            writes.push_back({"SADD", lkey, l});
        std::size_t stored = 0, skipped = 0;
        const auto written = pipeline(c, writes);
        for (std::size_t i = 0; i < written.size(); ++i) {
            const auto& r = written[i];
            // Some writes may already have been done when this gives up. Numbered events that were
            // stored are then counted as skipped when the batch is sent again.
            if (!r)
                return {};
            const bool xadd = i >= first_xadd && i < first_xadd + xadds;
            if (r->type != REDIS_REPLY_ERROR) {
                stored += xadd ? 1 : 0;
                continue;
            }
            // An ID not above the stream's last: a resend, skipped.
            if (!xadd || std::string_view(r->str, r->len).find("equal or smaller") == std::string_view::npos)
                return {};
            ++skipped;
        }
        // Read after the writes, so `last` tells what Redis holds now and not what the batch asked
        // for. It covers every language of the event, also those this batch did not name.
        const auto members = command(c, {"SMEMBERS", lkey});
        if (!members || members->type != REDIS_REPLY_ARRAY)
            return {};
        std::vector<std::string> names;
        std::vector<std::vector<std::string>> reads;
        for (std::size_t i = 0; i < members->elements; ++i) {
            names.emplace_back(members->element[i]->str, members->element[i]->len);
            reads.push_back({"XREVRANGE", stream_key(event, names.back()), "+", "-", "COUNT", "1"});
        }
        const auto newest = pipeline(c, reads);
        nlohmann::json last = nlohmann::json::object();
        for (std::size_t i = 0; i < names.size(); ++i) {
            const std::string& lang = names[i];
            const auto& r = newest[i];
            if (!r || r->type != REDIS_REPLY_ARRAY)
                return {};
            last[lang] = newest_seq(r.get());
        }
        return nlohmann::json{{"stored", stored}, {"skipped", skipped}, {"last", last}}.dump();
    }

    // The seq of XREVRANGE … COUNT 1's one entry; 0 for an empty stream.
    static std::uint64_t newest_seq(const redisReply* r)
    {
        if (r->type == REDIS_REPLY_ARRAY && r->elements == 1 && r->element[0]->type == REDIS_REPLY_ARRAY
            && r->element[0]->elements == 2 && r->element[0]->element[0]->type == REDIS_REPLY_STRING) {
            const redisReply* id = r->element[0]->element[0];
            if (const auto sid = parse_stream_id(std::string_view(id->str, id->len)))
                return sid->ms;
        }
        return 0;
    }

    void languages()
    {
        const bool queued = hub_->store().submit(
            [self = shared_from_this(), event = route_.event](redisContext* c) {
                std::string body;
                if (c) {
                    if (const auto r = command(c, {"SMEMBERS", languages_key(event)});
                        r && r->type == REDIS_REPLY_ARRAY) {
                        std::set<std::string> sorted;
                        for (std::size_t i = 0; i < r->elements; ++i)
                            sorted.emplace(r->element[i]->str, r->element[i]->len);
                        // The std::set gives the names in a steady order, which SMEMBERS does not
                        // promise. An event without languages still makes a non-empty body, so an
                        // empty one can stand for a Redis failure.
                        body = nlohmann::json{{"event", event}, {"languages", sorted}}.dump();
                    }
                }
                auto& io = self->hub_->io();
                asio::post(io, [self = std::move(self), body = std::move(body)] {
                    self->answer(body.empty() ? error_answer(503, "storage unavailable", "Retry-After: 2\r\n")
                                              : json_answer(200, body));
                });
            });
        if (!queued)
            answer(error_answer(503, "busy", "Retry-After: 2\r\n"));
    }

    // Writes a whole answer, then lets the client close first, so that
    // unread request bytes do not reset the answer away.
    void answer(std::string bytes)
    {
        if (closed_)
            return;
        // Used before a stream has begun, so no other write can be under way. The clear below is
        // needed because the swap leaves the old contents of in_flight_ in outbox_.
        outbox_ = std::move(bytes);
        in_flight_.swap(outbox_);
        outbox_.clear();
        writing_ = true;
        stream_.expires_after(hub_->config().write_timeout);
        asio::async_write(stream_, asio::buffer(in_flight_),
            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                self->writing_ = false;
                if (ec)
                    return self->close();
                beast::error_code ignored;
                // Closes the sending side alone: the client sees the end of the answer, while
                // drain() goes on reading until it closes, sends too much, or the one second is
                // over.
                self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
                self->stream_.expires_after(std::chrono::seconds(1));
                self->drain();
            });
    }

    void drain()
    {
        // The deadline set before the first read holds for the whole chain of reads; it is not
        // renewed here, so a client that keeps sending cannot stretch it.
        stream_.async_read_some(
            asio::buffer(sink_), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                self->after_request_ += n;
                if (ec || self->after_request_ > net::MAX_BYTES_AFTER_REQUEST)
                    return self->close();
                self->drain();
            });
    }

    void send(std::string bytes)
    {
        // One write at a time: bytes that come during a write gather here, and the completion
        // handler sends them together through send({}). in_flight_ must not change until then,
        // because async_write reads from it.
        outbox_ += bytes;
        if (writing_)
            return;
        in_flight_.swap(outbox_);
        outbox_.clear();
        writing_ = true;
        last_write_ = std::chrono::steady_clock::now();
        stream_.expires_after(hub_->config().write_timeout);
        asio::async_write(stream_, asio::buffer(in_flight_),
            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                self->writing_ = false;
                if (ec || self->closed_)
                    return self->close();
                // Lifts the write deadline, since a viewer may be quiet for as long as there are
                // no events.
                self->stream_.expires_never();
                if (!self->outbox_.empty())
                    self->send({});
            });
    }

    // A viewer sends nothing after its request; what it does send is read
    // (up to a bound) only to learn when it goes.
    void watch_for_close()
    {
        // Reads from the socket itself and not through stream_, so the write deadlines set on
        // stream_ do not apply to a viewer that rightly sends nothing.
        stream_.socket().async_read_some(
            asio::buffer(sink_), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                self->after_request_ += n;
                if (ec || self->after_request_ > net::MAX_BYTES_AFTER_REQUEST)
                    return self->close();
                self->watch_for_close();
            });
    }

    std::shared_ptr<Hub> hub_;
    beast::tcp_stream stream_;
    const asio::ip::address peer_;
    beast::flat_buffer buffer_{MAX_HEAD_BYTES + MAX_PUBLISH_BODY};
    std::optional<http::request_parser<http::string_body>> parser_;
    Route route_;
    std::string key_;
    // The highest id this viewer was sent or said it had; ring entries and pushes at or below it
    // are left out.
    StreamId last_sent_{};
    // Bytes not yet handed to a write; in_flight_ holds those of the current one.
    std::string outbox_;
    std::string in_flight_;
    bool writing_ = false;
    bool viewing_ = false;
    bool closed_ = false;
    std::size_t after_request_ = 0;
    std::chrono::steady_clock::time_point last_write_{};
    // Where bytes after the request land, unread. A session either drains or watches, so the two
    // do not share it at the same time.
    std::array<char, 1024> sink_{};
};

Hub::Hub(asio::io_context& io, tcp::acceptor acceptor, const RelayConfig& config, RedisStore& store,
    StreamReader& reader)
    : io_(io)
    , acceptor_(std::move(acceptor))
    , accept_pause_(io)
    , tick_(io)
    , config_(config)
    , store_(store)
    , reader_(reader)
    , ledger_(net::ConnectionLimits{
          .max_connections = config.max_connections, .per_address = config.per_address, .kept_for_local = 0})
{
}

// Both calls use shared_from_this(), so a shared_ptr must already own the hub; that rules out
// doing this in the constructor.
void Hub::start()
{
    accept();
    housekeeping();
}

void Hub::accept()
{
    static const std::string busy = error_answer(503, "too many connections", "Retry-After: 5\r\n");
    net::accept_connections(shared_from_this(), acceptor_, accept_pause_, ledger_, busy,
        [this](tcp::socket socket, const tcp::endpoint& peer) {
            net::set_connection_options(static_cast<net::NativeSocket>(socket.native_handle()));
            auto s = std::make_shared<Session>(shared_from_this(), std::move(socket), peer);
            // A plain pointer: the session is owned by its pending handlers, and close() takes it
            // out of the set through release().
            sessions_.insert(s.get());
            connection_count_ = sessions_.size();
            s->start();
        });
}

void Hub::release(Session* s, const asio::ip::address& peer)
{
    // The place in the ledger is given back only if the session was still in the set, so a second
    // call cannot free it twice.
    if (sessions_.erase(s))
        ledger_.release(peer);
    connection_count_ = sessions_.size();
}

Stream& Hub::stream(const std::string& key, const std::string& lang)
{
    auto [it, added] = streams_.try_emplace(key);
    // Renewed on every request, so a client that polls for the caption keeps the stream from going
    // idle.
    it->second.used = std::chrono::steady_clock::now();
    if (added) {
        it->second.lang = lang;
        // Has to come before the unblock below, or the reader could start its next read without
        // the new key.
        reader_.watch(key);
        // The reader is likely blocked in XREAD on the streams it had; end
        // that read so the new stream's first viewers do not wait for it.
        if (const long long id = reader_.client_id())
            store_.submit([id](redisContext* c) {
                if (c)
                    command(c, {"CLIENT", "UNBLOCK", std::to_string(id)});
            });
    }
    return it->second;
}

void Hub::forget_viewer(const std::string& key, Session* s)
{
    if (const auto it = streams_.find(key); it != streams_.end()) {
        it->second.viewers.erase(s);
        // The idle time counts from when a viewer leaves, not from when it came.
        it->second.used = std::chrono::steady_clock::now();
    }
}

void Hub::on_batch(ReadBatch batch)
{
    const auto read_from_start = [&batch](const std::string& key) {
        return std::find(batch.from_start.begin(), batch.from_start.end(), key) != batch.from_start.end();
    };
    for (auto& [key, entries] : batch.entries) {
        const auto it = streams_.find(key);
        // Before its first read from the start, a stream takes nothing: what
        // comes is from an earlier watch and would leave a hole before it.
        if (it == streams_.end() || (!it->second.primed && !read_from_start(key)))
            continue;
        Stream& s = it->second;
        for (auto& e : entries) {
            // Keeps the ring strictly ascending when a read brings entries a second time;
            // stream_ready and push rely on that order.
            if (!s.ring.empty() && e.id <= s.ring.back().id)
                continue;
            std::string json = event_json(e.id, s.lang, e.text, e.t);
            std::string frame = sse_frame(e.id, json);
            s.ring.push_back({e.id, std::move(json), std::move(frame)});
            if (s.ring.size() > ring_capacity())
                s.ring.pop_front();
            // Before priming, entries only fill the ring; the waiting sessions get them in one
            // piece from stream_ready below. Pushing starts an asynchronous write and does not
            // close a session on the spot, so the set is not changed during the loop.
            if (s.primed)
                for (Session* v : s.viewers)
                    v->push(s.ring.back());
        }
    }
    // Runs after the entries are in the rings, so a waiting session sees what this first read
    // brought. An empty stream is named here as well, and its waiting sessions are answered
    // instead of waiting for a first event.
    for (const auto& key : batch.from_start) {
        const auto it = streams_.find(key);
        if (it == streams_.end() || it->second.primed)
            continue;
        it->second.primed = true;
        auto waiting = std::move(it->second.waiting);
        for (auto& s : waiting)
            s->stream_ready(&it->second);
    }
}

void Hub::on_redis_down()
{
    // Viewers already following keep their stream (from the ring) and get
    // what comes once Redis is back; those still waiting for a first read
    // are told to come back.
    for (auto& [key, s] : streams_) {
        // The list is moved out so that the sessions are let go here. The stream stays unprimed,
        // and the next request for it waits for a read from the start.
        auto waiting = std::move(s.waiting);
        for (auto& session : waiting)
            session->stream_ready(nullptr);
    }
}

void Hub::housekeeping()
{
    tick_.expires_after(TICK);
    tick_.async_wait([self = shared_from_this()](beast::error_code ec) {
        // A cancelled wait comes with an error, and returning here ends the loop and lets go of
        // the hub.
        if (ec)
            return;
        const auto now = std::chrono::steady_clock::now();
        for (auto it = self->streams_.begin(); it != self->streams_.end();) {
            Stream& s = it->second;
            for (Session* v : s.viewers)
                v->keepalive(now);
            // Sessions that wait count as use, whatever the time: dropping their stream would drop
            // the pointer that keeps them alive.
            if (s.viewers.empty() && s.waiting.empty() && now - s.used > STREAM_IDLE) {
                // Comes before the erase, which destroys the key it is given.
                self->reader_.unwatch(it->first);
                it = self->streams_.erase(it);
            } else {
                ++it;
            }
        }
        self->housekeeping();
    });
}

void Hub::close_all()
{
    beast::error_code ignored;
    acceptor_.close(ignored);
    accept_pause_.cancel();
    tick_.cancel();
    // A copy, because each close() calls release(), which erases from sessions_ and would upset a
    // loop over it.
    const auto sessions = sessions_;
    for (Session* s : sessions)
        s->close();
    // Last on purpose: a stream's waiting list may be the sole owner of a session, which has to be
    // alive when the loop above closes it.
    streams_.clear();
}

} // namespace relay
