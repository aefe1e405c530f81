#include "relay/redis_link.h"

#include "base/threads/thread_name.h"

#include <charconv>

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

} // namespace

RedisContext connect_redis(const std::string& host, unsigned short port, std::chrono::milliseconds timeout)
{
    const timeval tv = to_timeval(timeout);
    RedisContext c(redisConnectWithTimeout(host.c_str(), port, tv));
    if (!c || c->err)
        return nullptr;
    if (redisSetTimeout(c.get(), tv) != REDIS_OK)
        return nullptr;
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
    return RedisReply(static_cast<redisReply*>(
        redisCommandArgv(c, static_cast<int>(args.size()), argv.data(), lens.data())));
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
    return replies;
}

RedisStore::RedisStore(std::string host, unsigned short port)
    : host_(std::move(host))
    , port_(port)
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
        if (!c)
            c = connect_redis(host_, port_, std::chrono::milliseconds(1000));
        job(c.get());
        // A job that met a broken connection leaves it marked; the next job
        // connects again.
        if (c && c->err)
            c.reset();
    }
}

StreamReader::StreamReader(std::string host, unsigned short port, Deliver deliver, Down down)
    : host_(std::move(host))
    , port_(port)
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
        if (!c) {
            c = connect_redis(host_, port_, BLOCK + std::chrono::milliseconds(2000));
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
