#include "outputs/overlay_server.h"

#include "outputs/ascii_json.h"
#include "outputs/listen_socket.h"
#include "outputs/obs_page.h"
#include "outputs/outputs_log.h"
#include "settings/settings_keys.h"

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <deque>

namespace {

// Enough for many open pages on a 2-core machine; requests are answered
// from memory in microseconds.
constexpr std::size_t POOL_THREADS = 8;
// Accepted connections waiting for a free thread. Beyond this the accepting
// thread answers the connection itself, which pushes back on new
// connections through the kernel's listen backlog instead of queueing
// without limit.
constexpr std::size_t POOL_QUEUE = 256;
// A request arrives right after its connection on a LAN; these bound what a
// silent or slow client can hold.
constexpr time_t IDLE_TIMEOUT_S = 1;
constexpr time_t IO_TIMEOUT_S = 1;

class BoundedPool final : public httplib::TaskQueue {
public:
    BoundedPool(std::size_t threads, std::size_t max_queued)
        : max_queued_(max_queued)
    {
        for (std::size_t i = 0; i < threads; ++i)
            threads_.emplace_back([this] { work(); });
    }

    void enqueue(std::function<void()> fn) override
    {
        {
            std::unique_lock lock(mutex_);
            if (jobs_.size() < max_queued_) {
                jobs_.push_back(std::move(fn));
                lock.unlock();
                cv_.notify_one();
                return;
            }
        }
        fn();
    }

    void shutdown() override
    {
        {
            std::lock_guard lock(mutex_);
            shutdown_ = true;
        }
        cv_.notify_all();
        for (auto& t : threads_)
            t.join();
    }

private:
    void work()
    {
        for (;;) {
            std::function<void()> fn;
            {
                std::unique_lock lock(mutex_);
                cv_.wait(lock, [this] { return shutdown_ || !jobs_.empty(); });
                if (jobs_.empty())
                    return;
                fn = std::move(jobs_.front());
                jobs_.pop_front();
            }
            fn();
        }
    }

    const std::size_t max_queued_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    bool shutdown_ = false;
    std::vector<std::thread> threads_;
};

bool begins_with(const std::string& s, std::string_view prefix)
{
    return s.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

struct OverlayServer::Running {
    httplib::Server server;
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
    int port = 0;
    std::optional<listen_socket::Native> listener; // the listening socket, once made
};

OverlayServer::OverlayServer(CaptionSource caption_source)
    : caption_source_(std::move(caption_source))
{
}

OverlayServer::~OverlayServer()
{
    stop_obs_server();
    for (auto& r : retired_)
        r.thread.join();
}

int OverlayServer::port() const
{
    return running_ ? running_->port : 0;
}

std::optional<QString> OverlayServer::start_obs_server(const Config& config)
{
    if (running_)
        return std::nullopt;
    reap_finished();

    const long long wanted = settings::obs_port(config);
    const auto failure = [wanted](const QString& e) {
        return QStringLiteral("🟡 OBS server could not start on port %1: %2").arg(wanted).arg(e);
    };
    if (wanted < 0 || wanted > 65535) {
        qCDebug(outputs_log) << "overlay server not started: port" << wanted << "out of range";
        return failure(QStringLiteral("port must be 0-65535"));
    }

    auto run = std::make_unique<Running>();
    httplib::Server& server = run->server;
    server.new_task_queue = [] { return new BoundedPool(POOL_THREADS, POOL_QUEUE); };
    server.set_address_family(AF_INET);
    server.set_socket_options([listener = &run->listener](socket_t sock) {
        listen_socket::set_listen_options(static_cast<listen_socket::Native>(sock));
        *listener = static_cast<listen_socket::Native>(sock);
    });
    server.set_tcp_nodelay(true);
    server.set_keep_alive_max_count(1);
    server.set_keep_alive_timeout(IDLE_TIMEOUT_S);
    server.set_read_timeout(IO_TIMEOUT_S, 0);
    server.set_write_timeout(IO_TIMEOUT_S, 0);
    server.set_payload_max_length(4096);

    // Every request is answered here, before the library's own routing, so
    // that only GET is served and the path alone (never the query) decides.
    server.set_pre_routing_handler(
        [source = caption_source_](const httplib::Request& req, httplib::Response& res) {
            // The library would cut the body to a Range header; the overlay
            // always answers whole. Its request object is not const underneath.
            const_cast<httplib::Request&>(req).ranges.clear();
            if (req.method != "GET") {
                res.status = 501;
                return httplib::Server::HandlerResponse::Handled;
            }
            if (req.path == "/" || req.path == "/index.html") {
                res.status = 200;
                res.set_header("Cache-Control", "no-store");
                res.set_content(OBS_PAGE.data(), OBS_PAGE.size(), "text/html; charset=utf-8");
            } else if (begins_with(req.path, "/caption")) {
                res.status = 200;
                res.set_header("Cache-Control", "no-store");
                res.set_content(caption_json(source()), "application/json");
            } else {
                res.status = 404;
            }
            return httplib::Server::HandlerResponse::Handled;
        });

    listen_socket::clear_error();
    bool bound = false;
    if (wanted == 0) {
        const int p = server.bind_to_any_port("0.0.0.0");
        bound = p > 0;
        run->port = p;
    } else {
        bound = server.bind_to_port("0.0.0.0", static_cast<int>(wanted));
        run->port = static_cast<int>(wanted);
    }
    if (!bound) {
        const QString reason = listen_socket::last_error().value_or(QStringLiteral("cannot listen"));
        qCDebug(outputs_log) << "overlay server could not listen on port" << wanted << ":" << reason;
        return failure(reason);
    }

    // The library listens with a backlog of 5, which makes a burst of
    // overlay pages wait for SYN retransmits; listening again on the bound
    // socket raises it.
    if (run->listener)
        listen_socket::widen_backlog(*run->listener);

    run->thread = std::thread([&server, done = run->done] {
        server.listen_after_bind();
        done->store(true);
    });
    // stop() only closes the socket once the accept loop has begun; wait
    // for that (it takes microseconds) so a stop right after this start
    // cannot miss it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!server.is_running() && !run->done->load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(200));

    qCDebug(outputs_log) << "overlay server listening on port" << run->port;
    running_ = std::move(run);
    return std::nullopt;
}

void OverlayServer::stop_obs_server()
{
    if (!running_)
        return;
    std::shared_ptr<Running> run(std::move(running_));
    qCDebug(outputs_log) << "overlay server on port" << run->port << "stops";
    // Closes the listening socket now, on this thread: the port is free when
    // this returns. Requests in flight end on their own within the time-outs.
    run->server.stop();
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread shutdown([run, done] {
        if (run->thread.joinable())
            run->thread.join();
        done->store(true);
    });
    retired_.push_back({std::move(shutdown), done});
}

std::optional<QString> OverlayServer::restart_obs_server(const Config& config)
{
    stop_obs_server();
    if (settings::obs_enabled(config))
        return start_obs_server(config);
    return std::nullopt;
}

void OverlayServer::reap_finished()
{
    std::erase_if(retired_, [](Retired& r) {
        if (!r.done->load())
            return false;
        r.thread.join();
        return true;
    });
}
