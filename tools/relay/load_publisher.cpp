/*
 * Makes caption events at a steady pace, keeps them in a RelayPublishLog and sends what is pending
 * over short HTTP calls. run_publisher first repeats a publish until the relay answers, then
 * alternates between adding the events that are due and one publish, and finally flushes what is
 * left. Each publish takes its body from the log, sends it through call() and feeds the parsed
 * acknowledgement back to the log, so a failed call leaves its events to be sent again. The final
 * file is written last, when the seqs no longer grow.
 */
#include "load_publisher.h"

#include "outputs/relay_publish_log.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds CALL_TIMEOUT{2000};
constexpr std::size_t MAX_BODY = 48 * 1024; // under the relay's 64 KB
// After the last event, how long unconfirmed events are still sent.
constexpr std::chrono::seconds FLUSH_LIMIT{30};

// SIGTERM ends the run early (the test's script decides how long it is):
// what is held is still flushed and the last seqs written.
volatile std::sig_atomic_t g_stop = 0;
extern "C" void on_stop(int)
{
    g_stop = 1;
}

// Events carry wall time because the readers, in another process, subtract it from their own wall
// clock; pacing and timeouts use the steady clock, which does not jump.
double wall_seconds()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

struct Answer {
    int status = 0; // 0: no answer (refused, reset, timed out)
    std::string body;
};

// One request on its own connection (the relay closes after each answer),
// all of it within CALL_TIMEOUT.
Answer call(const PublisherOptions& o, const char* method, const std::string& body)
{
    // One deadline for connect, send and receive together, so a relay that trickles bytes cannot
    // stretch the call.
    const auto deadline = Clock::now() + CALL_TIMEOUT;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return {};
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(o.port);
    ::inet_pton(AF_INET, o.host.c_str(), &to.sin_addr);
    // False when the time is used up or poll reports nothing ready. Less than a whole millisecond
    // left rounds down to 0 and counts as used up.
    const auto wait = [&](short events) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{fd, events, 0};
        return ::poll(&p, 1, static_cast<int>(left.count())) == 1;
    };
    Answer a;
    std::string request = std::string(method) + " /e/" + o.event + "/publish HTTP/1.1\r\nHost: relay\r\n"
        + "Authorization: Bearer " + o.token + "\r\nContent-Type: application/x-ndjson\r\n"
        + "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    std::string in;
    // A non-blocking connect usually reports EINPROGRESS. Writable then only means the attempt has
    // ended; SO_ERROR tells whether it succeeded.
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0
        || (errno == EINPROGRESS && wait(POLLOUT) && [&] {
               int err = 0;
               socklen_t len = sizeof err;
               return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
           }());
    std::size_t sent = 0;
    // send may take just part of the request, hence the offset. MSG_NOSIGNAL turns a closed peer
    // into an error here instead of a SIGPIPE that would end the process.
    while (connected && sent < request.size() && wait(POLLOUT)) {
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += static_cast<std::size_t>(n);
    }
    // Entered only when the whole request went out. The answer ends when the relay closes, so
    // Content-Length is not looked at; 1 MB bounds what is kept.
    while (sent == request.size() && in.size() < 1024 * 1024 && wait(POLLIN)) {
        char b[16384];
        const ssize_t n = ::recv(fd, b, sizeof b, 0);
        if (n <= 0)
            break;
        in.append(b, static_cast<std::size_t>(n));
    }
    ::close(fd);
    const auto head_end = in.find("\r\n\r\n");
    // In "HTTP/1.1 200 OK" the status starts at offset 9. An answer cut off before its blank line
    // keeps status 0, the same as no answer.
    if (in.starts_with("HTTP/1.") && in.size() > 12 && head_end != std::string::npos) {
        a.status = std::atoi(in.c_str() + 9);
        a.body = in.substr(head_end + 4);
    }
    return a;
}

// Written under another name and renamed, so readers polling for the path find either no file or a
// whole one. With next_seq at 121 and 119 it holds {"en":120,"de":118}.
bool write_final(const std::string& path, const RelayPublishLog& log, const std::vector<std::string>& langs)
{
    std::string json = "{";
    for (const auto& l : langs)
        json += (json.size() > 1 ? ",\"" : "\"") + l + "\":" + std::to_string(log.next_seq(l) - 1);
    json += "}\n";
    const std::string temporary = path + ".part";
    FILE* f = std::fopen(temporary.c_str(), "w");
    if (!f)
        return false;
    const bool ok = std::fputs(json.c_str(), f) >= 0;
    // fclose comes first: it must run even after a failed fputs, and buffered write errors may
    // show only there.
    return std::fclose(f) == 0 && ok && std::rename(temporary.c_str(), path.c_str()) == 0;
}

} // namespace

int run_publisher(const PublisherOptions& o)
{
    std::signal(SIGTERM, on_stop);
    RelayPublishLog log;
    std::size_t posts = 0, failed = 0, resent = 0, lowered = 0;
    std::map<std::string, std::uint64_t> sent_up_to, acked_before;
    // One exchange with the relay. An empty body goes as a GET, which carries no events but still
    // brings back an acknowledgement. False means no answer, a status other than 200 or an
    // unreadable acknowledgement; the log is then left as it was.
    const auto publish = [&] {
        const std::string body = log.pending_body(MAX_BODY);
        const Answer a = call(o, body.empty() ? "GET" : "POST", body);
        ++posts;
        const auto last = a.status == 200 ? RelayPublishLog::parse_ack(a.body) : std::nullopt;
        if (!last) {
            ++failed;
            return false;
        }
        // What goes again after a drop, and how often the relay's `last`
        // went down (a failover that lost acknowledged entries).
        for (std::size_t pos = 0; pos < body.size();) {
            const auto end = body.find('\n', pos);
            const std::string line = body.substr(pos, end - pos);
            pos = end == std::string::npos ? body.size() : end + 1;
            const auto s = line.find("\"seq\":"), l = line.find("\"lang\":\"");
            if (s == std::string::npos || l == std::string::npos)
                continue;
            const std::string lang = line.substr(l + 8, line.find('"', l + 8) - l - 8);
            const std::uint64_t seq = std::strtoull(line.c_str() + s + 6, nullptr, 10);
            // With 10 already sent, a body carrying 8 to 12 counts 3 as resent and moves the mark
            // to 12. Failed calls do not move it.
            if (seq <= sent_up_to[lang])
                ++resent;
            sent_up_to[lang] = std::max(sent_up_to[lang], seq);
        }
        for (const auto& [lang, seq] : *last) {
            if (seq < acked_before[lang])
                ++lowered;
            // The lower value is stored too, so one fall is counted once and not again at each
            // later answer.
            acked_before[lang] = seq;
        }
        log.acked(*last);
        return true;
    };
    // Where the relay stands before the first event: Redis may still be
    // coming up.
    const auto start = Clock::now();
    while (!publish()) {
        if (Clock::now() - start > std::chrono::seconds(30)) {
            std::fprintf(stderr, "publisher: the relay never answered\n");
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // At 2 events per second and 3 languages the period is about 167 ms, and taking languages in
    // turn gives each one an event every 500 ms. The rate and the number of languages must not be
    // zero.
    const auto period = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(1.0 / (o.per_language_rate * static_cast<double>(o.languages.size()))));
    const auto begin = Clock::now();
    const auto end
        = begin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.seconds));
    auto next = begin;
    std::size_t turn = 0, made = 0, max_held = 0;
    while (Clock::now() < end && !g_stop) {
        // Every event due by now, at its own time; a slow call delays
        // sending, never the events' times.
        while (next <= Clock::now() && next < end) {
            const std::string& lang = o.languages[turn++ % o.languages.size()];
            log.add(
                lang, "caption " + std::to_string(log.next_seq(lang)) + " in " + lang, wall_seconds(), next);
            ++made;
            // Stepping from the due time, not from now, keeps the total right: with a 100 ms
            // period, a call that took 1 s is followed by about ten events at once.
            next += period;
        }
        max_held = std::max(max_held, log.held());
        // The result is not needed here: after a failure the events are still pending and the next
        // turn tries again.
        if (!log.pending_body(MAX_BODY).empty())
            publish();
        std::this_thread::sleep_until(std::min(next, end));
    }
    const auto flush_end = Clock::now() + FLUSH_LIMIT;
    bool confirmed = false;
    // The assignment comes before the time check, so confirmed is up to date whichever of the two
    // ends the loop. One body holds at most MAX_BODY, so a long backlog takes several calls, with
    // a pause only after a failed one.
    while (!(confirmed = log.pending_body(MAX_BODY).empty()) && Clock::now() < flush_end)
        if (!publish())
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Written even when the flush ran out of time, so the readers still learn where to stop and
    // can count what is missing.
    if (!write_final(o.final_file, log, o.languages)) {
        std::fprintf(stderr, "publisher: cannot write %s\n", o.final_file.c_str());
        return 1;
    }
    std::printf("publisher: %zu events in %zu languages over %.0f s (with the flush); %zu calls, %zu failed; "
                "%zu events sent "
                "again after a confirmed call had carried them, the relay's last went down %zu times; at "
                "most %zu events held; %s\n",
        made, o.languages.size(), std::chrono::duration<double>(Clock::now() - begin).count(), posts, failed,
        resent, lowered, max_held, confirmed ? "every event confirmed" : "NOT every event confirmed");
    std::fflush(stdout);
    return confirmed ? 0 : 1;
}
