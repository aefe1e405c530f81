#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

// A loopback HTTP peer for tests and demos: it records every request and
// answers from a script per method and path (default 204, no body). It can
// answer slowly or not at all, to stand in for a slow, hung or hostile
// ProPresenter, caption relay or caption ingestion endpoint.
class RecordingHttpServer {
public:
    struct Request {
        std::string method;
        std::string path;
        std::string body;
        std::string content_type;
        std::string authorization;
        std::chrono::steady_clock::time_point at;
        std::string target = {}; // as sent, before the path is decoded
    };
    struct Reply {
        int status = 204;
        std::string body;
        std::string content_type = "application/json";
        std::chrono::milliseconds delay{0};
        bool hang = false; // never answer (until the server stops)
        bool drop = false; // the status line, then the connection closes before the body ends
    };

    // Listens on 127.0.0.1 at a free port.
    RecordingHttpServer();
    ~RecordingHttpServer();

    int port() const { return port_; }
    std::string base_url() const;

    // Any thread.
    void set_reply(const std::string& method, const std::string& path, Reply reply);
    void set_default_reply(Reply reply);
    // The next requests, whatever their method and path, get these in turn;
    // then the replies set above again.
    void queue_replies(std::vector<Reply> replies);
    std::vector<Request> requests() const;
    std::size_t count() const;
    void clear();
    // Waits until at least `n` requests were recorded.
    bool wait_for(std::size_t n, std::chrono::milliseconds timeout) const;

private:
    Reply reply_for(const std::string& method, const std::string& path) const;

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    std::vector<Request> requests_;
    std::map<std::pair<std::string, std::string>, Reply> replies_;
    Reply default_reply_;
    std::deque<Reply> queued_;
    bool stopping_ = false;
};

// The ProPresenter /v1/messages body with one Message per (name, tokens).
std::string propresenter_messages_json(
    const std::vector<std::pair<std::string, std::vector<std::string>>>& messages);
