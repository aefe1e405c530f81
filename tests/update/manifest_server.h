/*
 * Binds a free loopback port, serves it from a second thread and lets the constructor return only
 * once the server runs, so a request to base() can follow at once.
 */
#pragma once

#include <httplib.h>

#include <QString>

#include <chrono>
#include <string>
#include <thread>

// A loopback web service that answers GET /version.json with a fixed status and body.
class ManifestServer {
public:
    explicit ManifestServer(std::string body, int status = 200)
    {
        // Captured by value, because the handler runs after the constructor's parameters are gone.
        server_.Get("/version.json", [status, body](const httplib::Request&, httplib::Response& res) {
            res.status = status;
            res.set_content(body, "application/json");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~ManifestServer()
    {
        // Ends listen_after_bind on the other thread; without it the join would never return.
        server_.stop();
        thread_.join();
    }
    ManifestServer(const ManifestServer&) = delete;
    ManifestServer& operator=(const ManifestServer&) = delete;

    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};
