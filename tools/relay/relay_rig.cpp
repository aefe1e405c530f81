#include "relay_rig.h"

#include <hiredis/hiredis.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

int connect_loopback(unsigned short port, const char* source = nullptr, int receive_buffer = 0)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receive_buffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    if (source) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, source, &from.sin_addr);
        ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void send_all(int fd, const std::string& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += static_cast<std::size_t>(n);
    }
}

} // namespace

unsigned short free_port()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

RedisProcess::RedisProcess()
    : RedisProcess(free_port())
{
}

RedisProcess::RedisProcess(unsigned short port)
    : RedisProcess(Options{.port = port})
{
}

RedisProcess::RedisProcess(const Options& options)
    : port_(options.port ? options.port : free_port())
{
    char tmpl[] = "/tmp/dz-relay-redis.XXXXXX";
    if (::mkdtemp(tmpl))
        dir_ = tmpl;
    start(options);
}

void RedisProcess::start(const Options& options)
{
    const std::string port = std::to_string(port_);
    std::vector<std::string> args;
    if (options.sentinel_for) {
        // Sentinel rewrites its config file as it learns: one of its own.
        const std::string config = dir_ + "/sentinel.conf";
        if (FILE* f = std::fopen(config.c_str(), "w")) {
            std::fprintf(f,
                "port %u\nbind 127.0.0.1\ndir %s\n"
                "sentinel monitor devidaz 127.0.0.1 %u 2\n"
                "sentinel down-after-milliseconds devidaz 500\n"
                "sentinel failover-timeout devidaz 3000\n",
                port_, dir_.c_str(), options.sentinel_for);
            std::fclose(f);
        }
        args = {"redis-sentinel", config};
    } else {
        // No wait before a replica's first sync (Redis waits 5 s for more).
        args = {"redis-server", "--port", port, "--bind", "127.0.0.1", "--save", "", "--appendonly", "no",
            "--dir", dir_, "--loglevel", "warning", "--repl-diskless-sync-delay", "0"};
        if (options.replica_of) {
            args.insert(args.end(), {"--replicaof", "127.0.0.1", std::to_string(options.replica_of)});
        }
    }
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
        // A test that dies takes its servers with it, rather than leave them
        // holding its output open.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Its start-up notes are no part of a test's output.
        if (const int null = ::open("/dev/null", O_WRONLY); null >= 0) {
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
        }
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (const int fd = connect_loopback(port_); fd >= 0) {
            send_all(fd, "PING\r\n");
            pollfd p{fd, POLLIN, 0};
            char buf[16] = {};
            const bool pong = ::poll(&p, 1, 1000) == 1 && ::recv(fd, buf, sizeof buf, 0) > 0
                && std::string(buf).starts_with("+PONG");
            ::close(fd);
            if (pong) {
                ready_ = true;
                return;
            }
        }
        // The server is starting: try again shortly (waiting for it, with
        // the deadline above).
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void RedisProcess::kill()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    ready_ = false;
}

void RedisProcess::pause()
{
    if (pid_ > 0)
        ::kill(pid_, SIGSTOP);
}

void RedisProcess::resume()
{
    if (pid_ > 0)
        ::kill(pid_, SIGCONT);
}

RedisProcess::~RedisProcess()
{
    kill();
    if (!dir_.empty())
        std::system(("rm -rf '" + dir_ + "'").c_str());
}

namespace {

void flatten(const redisReply* r, std::vector<std::string>& out)
{
    switch (r->type) {
    case REDIS_REPLY_STRING:
    case REDIS_REPLY_STATUS:
        out.emplace_back(r->str, r->len);
        break;
    case REDIS_REPLY_INTEGER:
        out.push_back(std::to_string(r->integer));
        break;
    case REDIS_REPLY_ARRAY:
        for (std::size_t i = 0; i < r->elements; ++i)
            flatten(r->element[i], out);
        break;
    default:
        break;
    }
}

// The value after `field` in a flat field/value list.
std::string field_of(const std::vector<std::string>& list, const std::string& field)
{
    for (std::size_t i = 0; i + 1 < list.size(); i += 2)
        if (list[i] == field)
            return list[i + 1];
    return {};
}

// Polls `done` until it says yes or `timeout` passes.
template <class F> bool poll_until(std::chrono::milliseconds timeout, F done)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

} // namespace

std::optional<std::vector<std::string>> redis_query(unsigned short port, const std::vector<std::string>& args)
{
    const timeval tv{1, 0};
    redisContext* c = redisConnectWithTimeout("127.0.0.1", port, tv);
    if (!c || c->err) {
        redisFree(c);
        return std::nullopt;
    }
    redisSetTimeout(c, tv);
    std::vector<const char*> argv;
    std::vector<std::size_t> lens;
    for (const auto& a : args) {
        argv.push_back(a.data());
        lens.push_back(a.size());
    }
    auto* r = static_cast<redisReply*>(
        redisCommandArgv(c, static_cast<int>(args.size()), argv.data(), lens.data()));
    std::optional<std::vector<std::string>> out;
    if (r && r->type != REDIS_REPLY_ERROR) {
        out.emplace();
        flatten(r, *out);
    }
    freeReplyObject(r);
    redisFree(c);
    return out;
}

SentinelRig::SentinelRig()
    : replica_(RedisProcess::Options{.replica_of = primary_.port()})
{
}

std::optional<std::string> SentinelRig::settle(std::chrono::milliseconds timeout)
{
    if (!primary_.ready() || !replica_.ready())
        return "redis-server did not start";
    // The replica in sync first: a Sentinel learns of replicas from the
    // primary's INFO, asked at once and then every 10 s.
    if (!poll_until(timeout, [this] {
            const auto info = redis_query(replica_.port(), {"INFO", "replication"});
            return info && !info->empty() && info->front().find("master_link_status:up") != std::string::npos;
        }))
        return "the replica did not sync";
    for (int i = 0; i < 3; ++i) {
        sentinels_.push_back(
            std::make_unique<RedisProcess>(RedisProcess::Options{.sentinel_for = primary_.port()}));
        if (!sentinels_.back()->ready())
            return "redis-sentinel did not start";
    }
    // They find each other through the primary, every 2 s.
    if (!poll_until(timeout, [this] {
            for (const auto& s : sentinels_) {
                const auto m = redis_query(s->port(), {"SENTINEL", "master", "devidaz"});
                if (!m || field_of(*m, "num-slaves") != "1" || field_of(*m, "num-other-sentinels") != "2"
                    || field_of(*m, "flags") != "master")
                    return false;
            }
            return true;
        }))
        return "the Sentinels did not learn of the replica and of each other";
    return std::nullopt;
}

std::string SentinelRig::sentinel_list() const
{
    std::string out;
    for (const auto& s : sentinels_)
        out += (out.empty() ? "" : ",") + std::string("127.0.0.1:") + std::to_string(s->port());
    return out;
}

bool SentinelRig::primary_is(unsigned short port, std::chrono::milliseconds timeout)
{
    return poll_until(timeout, [&] {
        for (const auto& s : sentinels_) {
            const auto a = redis_query(s->port(), {"SENTINEL", "get-master-addr-by-name", "devidaz"});
            if (!a || a->size() != 2 || (*a)[1] != std::to_string(port))
                return false;
        }
        const auto role = redis_query(port, {"ROLE"});
        return role && !role->empty() && role->front() == "master";
    });
}

SseReader::SseReader(unsigned short port, const std::string& target, const std::string& last_event_id)
    : SseReader(port, target, Options{.last_event_id = last_event_id})
{
}

SseReader::SseReader(unsigned short port, const std::string& target, const Options& options)
    : fd_(connect_loopback(port, options.source, options.receive_buffer))
{
    std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n";
    if (!options.last_event_id.empty())
        req += "Last-Event-ID: " + options.last_event_id + "\r\n";
    req += "\r\n";
    if (fd_ >= 0)
        send_all(fd_, req);
}

SseReader::~SseReader()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool SseReader::fill(std::chrono::steady_clock::time_point deadline)
{
    if (fd_ < 0)
        return false;
    const auto left
        = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
        return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) != 1)
        return false;
    char buf[65536];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0)
        return false;
    buffer_.append(buf, static_cast<std::size_t>(n));
    return true;
}

std::string SseReader::status(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!head_done_) {
        const auto end = buffer_.find("\r\n\r\n");
        if (end != std::string::npos) {
            status_ = buffer_.substr(0, buffer_.find("\r\n"));
            buffer_.erase(0, end + 4);
            head_done_ = true;
            break;
        }
        if (!fill(deadline))
            return {};
    }
    return status_;
}

std::optional<SseReader::Event> SseReader::next(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    if (status(timeout).empty())
        return std::nullopt;
    for (;;) {
        const auto end = buffer_.find("\n\n");
        if (end != std::string::npos) {
            const std::string block = buffer_.substr(0, end);
            buffer_.erase(0, end + 2);
            Event e;
            std::size_t pos = 0;
            while (pos <= block.size()) {
                const auto nl = block.find('\n', pos);
                const std::string line
                    = block.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
                if (line.starts_with("id: "))
                    e.id = line.substr(4);
                else if (line.starts_with("data: "))
                    e.data = line.substr(6);
                if (nl == std::string::npos)
                    break;
                pos = nl + 1;
            }
            if (!e.data.empty())
                return e;
            continue;
        }
        if (!fill(deadline))
            return std::nullopt;
    }
}

std::vector<SseReader::Event> SseReader::take(std::size_t count, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<Event> out;
    while (out.size() < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        auto e = next(left);
        if (!e)
            break;
        out.push_back(std::move(*e));
    }
    return out;
}

HttpResult http_request(unsigned short port, const std::string& method, const std::string& target,
    const std::string& body, const std::string& token)
{
    HttpResult r;
    const int fd = connect_loopback(port);
    if (fd < 0)
        return r;
    std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!token.empty())
        req += "Authorization: Bearer " + token + "\r\n";
    if (method == "POST")
        req += "Content-Type: application/x-ndjson\r\nContent-Length: " + std::to_string(body.size())
            + "\r\n";
    req += "\r\n" + body;
    send_all(fd, req);
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 1000) != 1)
            continue;
        char buf[65536];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (out.size() > 12)
        r.status = std::atoi(out.c_str() + 9);
    if (const auto end = out.find("\r\n\r\n"); end != std::string::npos)
        r.body = out.substr(end + 4);
    return r;
}

RelayProcess::RelayProcess(const std::string& binary, unsigned short port, unsigned short redis_port,
    const std::string& event, const std::string& token, const std::vector<std::string>& flags)
{
    char tmpl[] = "/tmp/dz-relay-conf.XXXXXX";
    if (!::mkdtemp(tmpl))
        return;
    dir_ = tmpl;
    const std::string token_file = dir_ + "/" + event + ".token";
    const std::string config_file = dir_ + "/relay.conf";
    if (FILE* f = std::fopen(token_file.c_str(), "w")) {
        std::fprintf(f, "%s\n", token.c_str());
        std::fclose(f);
    }
    if (FILE* f = std::fopen(config_file.c_str(), "w")) {
        std::fprintf(f, "# written by the test\nlisten = 127.0.0.1\nport = %u\nevent = %s %s\n", port,
            event.c_str(), token_file.c_str());
        if (redis_port)
            std::fprintf(f, "redis = 127.0.0.1:%u\n", redis_port);
        std::fclose(f);
    }
    std::vector<std::string> args{binary, "--config", config_file};
    args.insert(args.end(), flags.begin(), flags.end());
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (const int fd = connect_loopback(port); fd >= 0) {
            ::close(fd);
            ready_ = true;
            return;
        }
        // Starting: try again shortly, within the deadline.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

int RelayProcess::stop()
{
    if (pid_ <= 0)
        return -1;
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return -1;
}

RelayProcess::~RelayProcess()
{
    stop();
    if (!dir_.empty())
        std::system(("rm -rf '" + dir_ + "'").c_str());
}
