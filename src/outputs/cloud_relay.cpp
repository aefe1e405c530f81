#include "outputs/cloud_relay.h"

#include "base/clear_text_rule.h"
#include "base/product.h"
#include "base/threads/owned_thread.h"
#include "outputs/ascii_json.h"
#include "outputs/http_call.h"
#include "outputs/outputs_log.h"
#include "settings/settings_keys.h"

#include <QNetworkAccessManager>
#include <QTimer>
#include <QUrl>

#include <atomic>

struct CloudRelay::Shared {
    CaptionSource caption_source;
    CredentialSource credential_source;
    const Timings timings;
    std::atomic<long long> _cloud_overlay_gen{0};
};

// Lives on its own relay thread; runs passes until its generation is no
// longer the current one.
struct CloudRelay::Worker : QObject {
    Worker(std::shared_ptr<const Shared> relay, long long gen, QString address)
        : relay_(std::move(relay))
        , gen_(gen)
        , address_(std::move(address))
    {
    }

    void pass()
    {
        if (relay_->_cloud_overlay_gen.load() != gen_) {
            QThread::currentThread()->quit();
            return;
        }
        if (!nam_)
            nam_ = new QNetworkAccessManager(this);
        const QString caption = relay_->caption_source();
        if (last_delivered_ && *last_delivered_ == caption)
            return again(relay_->timings.poll);
        std::optional<QString> credential
            = relay_->credential_source ? relay_->credential_source() : std::nullopt;
        if (credential)
            *credential = credential->trimmed();
        if (!credential || credential->isEmpty()) {
            if (!said_no_credential_)
                qCDebug(outputs_log) << "relay has no credential; nothing is posted";
            said_no_credential_ = true;
            return again(relay_->timings.poll);
        }
        said_no_credential_ = false;

        QNetworkRequest request{QUrl(address_)};
        request.setRawHeader("Authorization", "Bearer " + credential->toUtf8());
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        http_call(nam_, request, "POST", QByteArray::fromStdString(caption_json(caption)),
            relay_->timings.request_timeout, [this, caption](HttpOutcome outcome) {
                // Any reply counts as delivered, a rejected credential
                // included: it is not retried until the caption changes.
                if (outcome.completed) {
                    last_delivered_ = caption;
                    again(relay_->timings.poll);
                } else {
                    again(relay_->timings.failure_pause + relay_->timings.poll);
                }
            });
    }

    void again(std::chrono::milliseconds wait) { QTimer::singleShot(wait, this, &Worker::pass); }

    const std::shared_ptr<const Shared> relay_;
    const long long gen_;
    const QString address_;
    QNetworkAccessManager* nam_ = nullptr;
    std::optional<QString> last_delivered_;
    bool said_no_credential_ = false;
};

CloudRelay::CloudRelay(CaptionSource caption_source, CredentialSource credential_source)
    : CloudRelay(std::move(caption_source), std::move(credential_source), Timings{})
{
}

CloudRelay::CloudRelay(CaptionSource caption_source, CredentialSource credential_source, Timings timings)
    : shared_(std::make_shared<Shared>(std::move(caption_source), std::move(credential_source), timings))
{
}

CloudRelay::~CloudRelay()
{
    shared_->_cloud_overlay_gen.fetch_add(1);
    threads_.clear();
}

long long CloudRelay::generation() const
{
    return shared_->_cloud_overlay_gen.load();
}

std::optional<QString> CloudRelay::relay_address(const Config& config)
{
    const QString address = settings::relay_url(config);
    if (credential_may_travel_to(QUrl(address), QLatin1StringView("https"), QLatin1StringView("http")))
        return address;
    return std::nullopt;
}

void CloudRelay::start_cloud_overlay(const Config& config)
{
    reap();
    const long long gen = shared_->_cloud_overlay_gen.fetch_add(1) + 1;
    const std::optional<QString> address = relay_address(config);
    if (!address) {
        qCDebug(outputs_log) << "relay address refused: neither https nor plain http to this machine";
        return;
    }
    qCDebug(outputs_log) << "relay posts to" << QUrl(*address).host();
    auto thread = std::make_unique<OwnedThread>(QStringLiteral("cloud relay"));
    auto* worker = thread->host(std::make_unique<Worker>(shared_, gen, *address));
    QObject::connect(thread->thread(), &QThread::started, worker, &Worker::pass);
    thread->start();
    threads_.push_back(std::move(thread));
}

void CloudRelay::stop_cloud_overlay()
{
    shared_->_cloud_overlay_gen.fetch_add(1);
}

void CloudRelay::restart_cloud_overlay(const Config& config)
{
    stop_cloud_overlay();
    if (settings::cloud_overlay_enabled(config))
        start_cloud_overlay(config);
}

int CloudRelay::live_workers()
{
    reap();
    return static_cast<int>(threads_.size());
}

void CloudRelay::reap()
{
    std::erase_if(threads_, [](const std::unique_ptr<OwnedThread>& t) { return t->finished(); });
}
