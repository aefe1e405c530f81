#include "recording_http_server.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

RecordingHttpServer::RecordingHttpServer()
    : server_(std::make_unique<httplib::Server>())
{
    server_->set_keep_alive_max_count(1);
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
        Reply reply;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back({req.method, req.path, req.body, req.get_header_value("Content-Type"),
                req.get_header_value("Authorization"), std::chrono::steady_clock::now(), req.target});
            const auto it = replies_.find({req.method, req.path});
            reply = it != replies_.end() ? it->second : default_reply_;
            if (!queued_.empty()) {
                reply = std::move(queued_.front());
                queued_.pop_front();
            }
        }
        cv_.notify_all();
        {
            std::unique_lock lock(mutex_);
            if (reply.hang)
                cv_.wait_for(lock, std::chrono::seconds(30), [this] { return stopping_; });
            else if (reply.delay.count() > 0)
                cv_.wait_for(lock, reply.delay, [this] { return stopping_; });
        }
        res.status = reply.status;
        if (reply.drop) {
            // A chunked body that never ends: httplib closes the connection.
            res.set_chunked_content_provider("text/plain", [](std::size_t, httplib::DataSink& sink) {
                sink.write("2027", 4);
                return false;
            });
            return;
        }
        if (!reply.body.empty())
            res.set_content(reply.body, reply.content_type);
    };
    const std::string any = ".*";
    server_->Get(any, handler);
    server_->Put(any, handler);
    server_->Post(any, handler);
    server_->Delete(any, handler);
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

RecordingHttpServer::~RecordingHttpServer()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    server_->stop();
    thread_.join();
}

std::string RecordingHttpServer::base_url() const
{
    return "http://127.0.0.1:" + std::to_string(port_);
}

void RecordingHttpServer::set_reply(const std::string& method, const std::string& path, Reply reply)
{
    std::lock_guard lock(mutex_);
    replies_[{method, path}] = std::move(reply);
}

void RecordingHttpServer::set_default_reply(Reply reply)
{
    std::lock_guard lock(mutex_);
    default_reply_ = std::move(reply);
}

void RecordingHttpServer::queue_replies(std::vector<Reply> replies)
{
    std::lock_guard lock(mutex_);
    for (Reply& reply : replies)
        queued_.push_back(std::move(reply));
}

std::vector<RecordingHttpServer::Request> RecordingHttpServer::requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t RecordingHttpServer::count() const
{
    std::lock_guard lock(mutex_);
    return requests_.size();
}

void RecordingHttpServer::clear()
{
    std::lock_guard lock(mutex_);
    requests_.clear();
}

bool RecordingHttpServer::wait_for(std::size_t n, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

std::string propresenter_messages_json(
    const std::vector<std::pair<std::string, std::vector<std::string>>>& messages)
{
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    int index = 0;
    for (const auto& [name, tokens] : messages) {
        nlohmann::ordered_json m;
        m["id"] = {{"uuid", "uuid-" + std::to_string(index)}, {"name", name}, {"index", index}};
        m["message"] = "{Caption}";
        m["tokens"] = nlohmann::ordered_json::array();
        for (const auto& token : tokens) {
            if (token.empty())
                m["tokens"].push_back({{"text", {{"text", ""}}}}); // a token without a name
            else
                m["tokens"].push_back({{"name", token}, {"text", {{"text", ""}}}});
        }
        m["theme"] = {{"uuid", "theme"}, {"name", "Default"}, {"index", 0}};
        list.push_back(m);
        ++index;
    }
    return list.dump();
}
