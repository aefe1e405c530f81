#include "outputs/overlay_server.h"

#include "net/io_thread.h"
#include "net/listen_socket.h"
#include "net/tcp_listener.h"
#include "outputs/lan_addresses.h"
#include "outputs/outputs_log.h"
#include "outputs/overlay_hub.h"
#include "settings/settings_keys.h"

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>

#include <stdexcept>
#include <variant>

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// Descriptors the process needs beyond the server's connections: the
// window system, audio, the other outputs, files.
constexpr std::size_t OTHER_DESCRIPTORS = 256;

} // namespace

// Member order matters: the I/O thread and its context end last. Its end
// releases the handlers that still hold connections, which hold the hub.
struct OverlayServer::Running {
    net::IoThread io{"dz-caption-io", outputs_log, "overlay server"};
    std::shared_ptr<overlay_detail::Hub> hub;
    int port = 0;
};

OverlayServer::OverlayServer()
    : OverlayServer(OverlayLimits{})
{
}

OverlayServer::OverlayServer(const OverlayLimits& limits, UiQueue* notes)
    : limits_(limits)
{
    // Captions keep flowing; the operator learns that phones hear nothing.
    if (notes) {
        voice_.on_failure = [notes, this](std::size_t lane, const QString& reason) {
            const auto languages = lanes_.languages();
            const QString name = lane < languages->codes.size()
                ? QString::fromStdString(languages->codes[lane])
                : QString::number(lane);
            notes->push(ui_message::Note{QString(ui_message::NOTE_VOICE),
                QStringLiteral("🟡 Phones cannot listen to %1: %2").arg(name, reason)});
        };
    }
    for (std::size_t i = 0; i < lane_sinks_.size(); ++i) {
        lane_sinks_[i].server = this;
        lane_sinks_[i].lane = i + 1;
    }
}

OverlayServer::~OverlayServer()
{
    stop_obs_server();
}

int OverlayServer::port() const
{
    return running_ ? running_->port : 0;
}

std::size_t OverlayServer::connection_count() const
{
    std::lock_guard lock(running_mutex_);
    return running_ ? running_->hub->connection_count() : 0;
}

tl::expected<void, QString> OverlayServer::start_obs_server(const Config& config)
{
    if (running_)
        return {};

    const long long wanted = settings::obs_port(config);
    const auto failure = [wanted](const QString& e) {
        return tl::unexpected(
            QStringLiteral("🟡 OBS server could not start on port %1: %2").arg(wanted).arg(e));
    };
    if (wanted < 0 || wanted > 65535) {
        qCDebug(outputs_log) << "overlay server not started: port" << wanted << "out of range";
        return failure(QStringLiteral("port must be 0-65535"));
    }

    auto run = std::make_unique<Running>();
    auto listening
        = net::listen(run->io.context(), asio::ip::address_v4::any(), static_cast<unsigned short>(wanted));
    if (const auto* failed = std::get_if<net::ListenFailure>(&listening)) {
        const QString reason = QString::fromLocal8Bit(failed->ec.message());
        qCDebug(outputs_log) << "overlay server could not" << failed->step << "on port" << wanted << ":"
                             << reason;
        return failure(reason);
    }
    auto& acceptor = std::get<tcp::acceptor>(listening);
    boost::system::error_code ec;
    run->port = acceptor.local_endpoint(ec).port();
    // Where the system grants fewer descriptors than asked, the server takes
    // fewer connections: past the limit a 503, not a failed accept.
    OverlayLimits limits = limits_;
    const std::size_t granted = net::raise_descriptor_limit(limits.max_connections + OTHER_DESCRIPTORS);
    limits.max_connections = std::min(limits.max_connections,
        granted > 2 * OTHER_DESCRIPTORS ? granted - OTHER_DESCRIPTORS : OTHER_DESCRIPTORS);
    if (limits.max_connections < limits_.max_connections)
        qCDebug(outputs_log) << "overlay server takes" << limits.max_connections
                             << "connections: the system grants" << granted << "descriptors";

    std::vector<asio::ip::address> own;
    for (const QString& address : lan_ipv4_addresses()) {
        boost::system::error_code bad;
        if (const auto parsed = asio::ip::make_address(address.toStdString(), bad); !bad)
            own.push_back(parsed);
    }
    run->hub = std::make_shared<overlay_detail::Hub>(
        run->io.context(), std::move(acceptor), limits, lanes_, voice_, std::move(own));
    run->hub->start_accepting();
    run->io.start();

    qCDebug(outputs_log) << "overlay server listening on port" << run->port;
    std::lock_guard lock(running_mutex_);
    running_ = std::move(run);
    return {};
}

void OverlayServer::stop_obs_server()
{
    std::unique_ptr<Running> run;
    {
        std::lock_guard lock(running_mutex_);
        run = std::move(running_);
    }
    if (!run)
        return;
    qCDebug(outputs_log) << "overlay server on port" << run->port << "stops";
    run->io.stop();
    run->hub->close_all();
}

tl::expected<void, QString> OverlayServer::restart_obs_server(const Config& config)
{
    stop_obs_server();
    if (settings::obs_enabled(config))
        return start_obs_server(config);
    return {};
}

void OverlayServer::set_languages(std::vector<CaptionLanguage> languages)
{
    for (const std::size_t lane : lanes_.set_languages(languages))
        wake_streams(lane);
}

CaptionSink& OverlayServer::lane_sink(std::size_t lane)
{
    if (lane == 0)
        return *this;
    if (lane >= MAX_LANGUAGES)
        throw std::out_of_range("caption lane past the last");
    return lane_sinks_[lane - 1];
}

void OverlayServer::caption_changed(const QString& text)
{
    publish(0, text);
}

void OverlayServer::caption_cleared()
{
    publish(0, QString());
}

void OverlayServer::publish(std::size_t lane, const QString& text)
{
    if (lanes_.board(lane).set(text))
        wake_streams(lane);
}

void OverlayServer::layout(std::size_t lane, captions::layout::Event event)
{
    // Stamped as it comes: the engine times lines by the speech, not by
    // when the server's thread gets to them.
    const double now = overlay_detail::layout_seconds(std::chrono::steady_clock::now());
    std::visit([now](auto& e) { e.t = now; }, event);
    std::lock_guard lock(running_mutex_);
    if (running_)
        running_->hub->notify_layout(lane, std::move(event));
}

void OverlayServer::set_voice_live(bool live)
{
    voice_.set_live(live);
    lanes_.set_live(live);
    std::lock_guard lock(running_mutex_);
    if (running_)
        running_->hub->notify_voice_live_changed();
}

std::vector<OverlayServer::Listening> OverlayServer::listening() const
{
    std::vector<Listening> found;
    if (!voice_.live())
        return found;
    const QStringList names = lanes_.names();
    for (qsizetype lane = 0; lane < names.size(); ++lane)
        found.push_back({names[lane], voice_.listeners(std::size_t(lane))});
    return found;
}

void OverlayServer::wake_streams(std::size_t lane)
{
    std::lock_guard lock(running_mutex_);
    if (running_)
        running_->hub->notify_caption_changed(lane);
}
