#include "relay/redis_link.h"

#include "base/threads/thread_name.h"
#include "relay/primary_walk.h"
#include "relay/relay_log.h"

#include <charconv>
#include <cstdio>

namespace relay {
namespace {

constexpr std::chrono::milliseconds RETRY_PAUSE{300};

timeval to_timeval(std::chrono::milliseconds t)
{
    return timeval{static_cast<decltype(timeval::tv_sec)>(t.count() / 1000),
        static_cast<decltype(timeval::tv_usec)>((t.count() % 1000) * 1000)};
}

std::string_view reply_text(const redisReply* r)
{
    return std::string_view(r->str, r->len);
}

double parse_double(std::string_view s)
{
    double v = 0;
    std::from_chars(s.data(), s.data() + s.size(), v);
    return v;
}

// One stream's entries of an XREAD reply: [[id, [field, value, ...]], ...].
void read_entries(const redisReply* list, std::vector<StreamEntry>& out)
{
    if (list->type != REDIS_REPLY_ARRAY)
        return;
    for (std::size_t i = 0; i < list->elements; ++i) {
        const redisReply* e = list->element[i];
        if (e->type != REDIS_REPLY_ARRAY || e->elements != 2 || e->element[0]->type != REDIS_REPLY_STRING)
            continue;
        const auto id = parse_stream_id(reply_text(e->element[0]));
        if (!id)
            continue;
        StreamEntry entry{*id, {}, 0};
        const redisReply* fields = e->element[1];
        if (fields->type == REDIS_REPLY_ARRAY) {
            for (std::size_t f = 0; f + 1 < fields->elements; f += 2) {
                if (fields->element[f]->type != REDIS_REPLY_STRING
                    || fields->element[f + 1]->type != REDIS_REPLY_STRING)
                    continue;
                const auto name = reply_text(fields->element[f]);
                const auto value = reply_text(fields->element[f + 1]);
                if (name == "text")
                    entry.text = std::string(value);
                else if (name == "t")
                    entry.t = parse_double(value);
            }
        }
        out.push_back(std::move(entry));
    }
}

// hiredis' reply functions, the same for every reader it makes.
const redisReplyObjectFunctions* hiredis_replies = nullptr;

// An array of hiredis' own, unless it declares too many items (the count's
// type differs between hiredis versions).
template <class Count> void* capped_array(const redisReadTask* task, Count elements)
{
    if (static_cast<long long>(elements) > MAX_REPLY_ELEMENTS)
        return nullptr; // hiredis takes it for a failed allocation: a reader error
    return hiredis_replies->createArray(task, elements);
}

// Marks a connection that talks to a replica as failed (see command()).
void drop_if_demoted(redisContext* c, const redisReply* r)
{
    if (!r || r->type != REDIS_REPLY_ERROR || c->err)
        return;
    const auto text = reply_text(r);
    if (!text.starts_with("READONLY") && !text.starts_with("MASTERDOWN"))
        return;
    c->err = REDIS_ERR_OTHER;
    std::snprintf(c->errstr, sizeof c->errstr, "%s", "the server is no longer the primary");
}

std::string host_port_text(const HostPort& a)
{
    return a.host + ":" + std::to_string(a.port);
}

} // namespace

void cap_reply_arrays(redisReader* reader)
{
    static redisReplyObjectFunctions capped = [reader] {
        hiredis_replies = reader->fn;
        redisReplyObjectFunctions f = *reader->fn;
        f.createArray = &capped_array;
        return f;
    }();
    reader->fn = &capped;
}

RedisContext connect_redis(const std::string& host, unsigned short port, std::chrono::milliseconds timeout)
{
    const timeval tv = to_timeval(timeout);
    RedisContext c(redisConnectWithTimeout(host.c_str(), port, tv));
    if (!c || c->err)
        return nullptr;
    if (redisSetTimeout(c.get(), tv) != REDIS_OK)
        return nullptr;
    cap_reply_arrays(c->reader);
    return c;
}

RedisReply command(redisContext* c, const std::vector<std::string>& args)
{
    std::vector<const char*> argv;
    std::vector<std::size_t> lens;
    argv.reserve(args.size());
    lens.reserve(args.size());
    for (const auto& a : args) {
        argv.push_back(a.data());
        lens.push_back(a.size());
    }
    RedisReply r(static_cast<redisReply*>(
        redisCommandArgv(c, static_cast<int>(args.size()), argv.data(), lens.data())));
    drop_if_demoted(c, r.get());
    return r;
}

std::vector<RedisReply> pipeline(redisContext* c, const std::vector<std::vector<std::string>>& commands)
{
    std::vector<RedisReply> replies;
    replies.reserve(commands.size());
    for (const auto& args : commands) {
        std::vector<const char*> argv;
        std::vector<std::size_t> lens;
        for (const auto& a : args) {
            argv.push_back(a.data());
            lens.push_back(a.size());
        }
        redisAppendCommandArgv(c, static_cast<int>(args.size()), argv.data(), lens.data());
    }
    for (std::size_t i = 0; i < commands.size(); ++i) {
        void* reply = nullptr;
        if (c->err == 0 && redisGetReply(c, &reply) == REDIS_OK)
            replies.emplace_back(static_cast<redisReply*>(reply));
        else
            replies.emplace_back(nullptr);
    }
    for (const auto& r : replies)
        drop_if_demoted(c, r.get());
    return replies;
}

std::optional<HostPort> master_address_reply(const redisReply* r)
{
    if (!r || r->type != REDIS_REPLY_ARRAY || r->elements != 2)
        return std::nullopt;
    const redisReply* host = r->element[0];
    const redisReply* port = r->element[1];
    if (host->type != REDIS_REPLY_STRING || port->type != REDIS_REPLY_STRING || host->len == 0
        || host->len > 255)
        return std::nullopt;
    HostPort a{std::string(reply_text(host)), 0};
    const auto p = reply_text(port);
    const auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), a.port);
    if (ec != std::errc{} || end != p.data() + p.size() || a.port == 0
        || a.host.find('\0') != std::string::npos)
        return std::nullopt;
    return a;
}

bool primary_role_reply(const redisReply* r)
{
    return r && r->type == REDIS_REPLY_ARRAY && r->elements > 0 && r->element[0]->type == REDIS_REPLY_STRING
        && reply_text(r->element[0]) == "master";
}

RedisPlace RedisPlace::of(const RelayConfig& c)
{
    return RedisPlace{HostPort{c.redis_host, c.redis_port}, c.sentinels, c.sentinel_master};
}

PrimaryFinder::PrimaryFinder(RedisPlace place, std::string link)
    : place_(std::move(place))
    , link_(std::move(link))
{
}

RedisContext PrimaryFinder::connect(std::chrono::milliseconds timeout)
{
    if (place_.sentinels.empty())
        return connect_redis(place_.direct.host, place_.direct.port, timeout);
    RedisContext c = via_sentinels(timeout);
    if (!c && !lost_) {
        lost_ = true;
        qCWarning(relay_log) << link_.c_str() << "link: no Sentinel names a reachable primary"
                             << place_.master.c_str() << "(trying again)";
    }
    return c;
}

bool PrimaryFinder::moved()
{
    const auto now = std::chrono::steady_clock::now();
    if (place_.sentinels.empty() || !primary_ || lost_ || now < next_check_)
        return false;
    next_check_ = now + CHECK_EVERY;
    if (!watch_) {
        const HostPort& s = place_.sentinels[first_];
        watch_ = connect_redis(s.host, s.port, SENTINEL_TIMEOUT);
        if (!watch_) {
            // An unreachable Sentinel may cost the whole time-out: not every
            // second on a thread that has publishes to store.
            next_check_ = now + 10 * CHECK_EVERY;
            return false;
        }
    }
    const auto r = command(watch_.get(), {"SENTINEL", "get-master-addr-by-name", place_.master});
    if (watch_->err)
        watch_.reset();
    const auto named = master_address_reply(r.get());
    return named && named != primary_;
}

RedisContext PrimaryFinder::via_sentinels(std::chrono::milliseconds timeout)
{
    walk::Walk search(place_.sentinels.size(), first_);
    RedisContext c;
    for (walk::Action next = search.start();;) {
        if (const auto* ask = std::get_if<walk::AskSentinel>(&next)) {
            const HostPort& sentinel = place_.sentinels[ask->index];
            const RedisContext s = connect_redis(sentinel.host, sentinel.port, SENTINEL_TIMEOUT);
            const auto named = s
                ? master_address_reply(
                    command(s.get(), {"SENTINEL", "get-master-addr-by-name", place_.master}).get())
                : std::nullopt;
            next = named ? search.step(walk::SentinelNamed{*named}) : search.step(walk::SentinelSilent{});
        } else if (const auto* to = std::get_if<walk::ConnectTo>(&next)) {
            c = connect_redis(to->server.host, to->server.port, timeout);
            next = c ? search.step(walk::ServerRole{primary_role_reply(command(c.get(), {"ROLE"}).get())})
                     : search.step(walk::ServerUnreachable{});
        } else if (const auto* use = std::get_if<walk::Use>(&next)) {
            if (first_ != use->sentinel)
                watch_.reset();
            first_ = use->sentinel;
            if (lost_ || primary_ != use->primary) {
                qCInfo(relay_log) << link_.c_str() << "link: Redis primary"
                                  << host_port_text(use->primary).c_str() << "named by Sentinel"
                                  << host_port_text(place_.sentinels[first_]).c_str();
                primary_ = use->primary;
            }
            lost_ = false;
            return c;
        } else {
            return nullptr;
        }
    }
}

RedisStore::RedisStore(RedisPlace place)
    : finder_(std::move(place), "store")
    , thread_([this](std::stop_token s) { run(s); })
{
}

RedisStore::~RedisStore()
{
    stop();
}

bool RedisStore::submit(Job job)
{
    {
        std::lock_guard lock(mutex_);
        if (jobs_.size() >= MAX_JOBS)
            return false;
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
    return true;
}

void RedisStore::stop()
{
    thread_.request_stop();
    if (thread_.joinable())
        thread_.join();
    std::lock_guard lock(mutex_);
    jobs_.clear();
}

void RedisStore::run(std::stop_token stop)
{
    name_this_thread("relay-store");
    RedisContext c;
    while (!stop.stop_requested()) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            if (!wake_.wait(lock, stop, [this] { return !jobs_.empty(); }))
                return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        if (c && finder_.moved())
            c.reset();
        if (!c)
            c = finder_.connect(std::chrono::milliseconds(1000));
        job(c.get());
        // A job that met a broken connection, a time-out or a demoted primary
        // leaves it marked; the next job finds the primary again.
        if (c && c->err)
            c.reset();
    }
}

StreamReader::StreamReader(RedisPlace place, Deliver deliver, Down down)
    : finder_(std::move(place), "reader")
    , deliver_(std::move(deliver))
    , down_(std::move(down))
    , thread_([this](std::stop_token s) { run(s); })
{
}

StreamReader::~StreamReader()
{
    stop();
}

void StreamReader::watch(const std::string& key)
{
    {
        std::lock_guard lock(mutex_);
        watched_.try_emplace(key, Position{StreamId{0, 0}, ++watches_});
    }
    wake_.notify_one();
}

void StreamReader::unwatch(const std::string& key)
{
    std::lock_guard lock(mutex_);
    watched_.erase(key);
}

void StreamReader::stop()
{
    thread_.request_stop();
    if (thread_.joinable())
        thread_.join();
}

void StreamReader::run(std::stop_token stop)
{
    name_this_thread("relay-reader");
    RedisContext c;
    while (!stop.stop_requested()) {
        std::vector<std::string> args{
            "XREAD", "COUNT", "1000", "BLOCK", std::to_string(BLOCK.count()), "STREAMS"};
        std::vector<std::pair<std::string, Position>> read;
        {
            std::unique_lock lock(mutex_);
            if (!wake_.wait(lock, stop, [this] { return !watched_.empty(); }))
                return;
            read.assign(watched_.begin(), watched_.end());
        }
        for (const auto& [key, at] : read)
            args.push_back(key);
        for (const auto& [key, at] : read)
            args.push_back(redis_id_text(at.last));
        if (c && finder_.moved())
            c.reset();
        if (!c) {
            c = finder_.connect(BLOCK + std::chrono::milliseconds(2000));
            const RedisReply id = c ? command(c.get(), {"CLIENT", "ID"}) : nullptr;
            client_id_ = id && id->type == REDIS_REPLY_INTEGER ? id->integer : 0;
        }
        RedisReply r = c ? command(c.get(), args) : nullptr;
        if (!r || r->type == REDIS_REPLY_ERROR) {
            c.reset();
            client_id_ = 0;
            down_();
            std::unique_lock lock(mutex_);
            wake_.wait_for(lock, stop, RETRY_PAUSE, [] { return false; });
            continue;
        }
        ReadBatch batch;
        for (const auto& [key, at] : read)
            if (at.last == StreamId{})
                batch.from_start.push_back(key);
        if (r->type == REDIS_REPLY_ARRAY) {
            for (std::size_t i = 0; i < r->elements; ++i) {
                const redisReply* s = r->element[i];
                if (s->type != REDIS_REPLY_ARRAY || s->elements != 2
                    || s->element[0]->type != REDIS_REPLY_STRING)
                    continue;
                auto& list = batch.entries[std::string(reply_text(s->element[0]))];
                read_entries(s->element[1], list);
            }
        }
        {
            std::lock_guard lock(mutex_);
            for (const auto& [key, at] : read) {
                const auto it = watched_.find(key);
                const auto got = batch.entries.find(key);
                if (it == watched_.end() || it->second.watch != at.watch || got == batch.entries.end()
                    || got->second.empty())
                    continue;
                it->second.last = std::max(it->second.last, got->second.back().id);
            }
        }
        deliver_(std::move(batch));
    }
}

} // namespace relay
