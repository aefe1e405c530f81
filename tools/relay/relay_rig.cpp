#include "relay_rig.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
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
    : port_(port)
{
    char tmpl[] = "/tmp/dz-relay-redis.XXXXXX";
    if (::mkdtemp(tmpl))
        dir_ = tmpl;
    start();
}

void RedisProcess::start()
{
    const std::string port = std::to_string(port_);
    pid_ = ::fork();
    if (pid_ == 0) {
        // Its start-up notes are no part of a test's output.
        if (const int null = ::open("/dev/null", O_WRONLY); null >= 0) {
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
        }
        ::execlp("redis-server", "redis-server", "--port", port.c_str(), "--bind", "127.0.0.1", "--save", "",
            "--appendonly", "no", "--dir", dir_.c_str(), "--loglevel", "warning",
            static_cast<char*>(nullptr));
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

RedisProcess::~RedisProcess()
{
    kill();
    if (!dir_.empty())
        std::system(("rm -rf '" + dir_ + "'").c_str());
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
    const std::string& event, const std::string& token)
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
        std::fprintf(f,
            "# written by the test\nlisten = 127.0.0.1\nport = %u\nredis = 127.0.0.1:%u\nevent = %s %s\n",
            port, redis_port, event.c_str(), token_file.c_str());
        std::fclose(f);
    }
    pid_ = ::fork();
    if (pid_ == 0) {
        ::execl(binary.c_str(), binary.c_str(), "--config", config_file.c_str(), static_cast<char*>(nullptr));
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
