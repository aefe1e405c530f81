#include "outputs/cloud_relay.h"

#include "outputs/ascii_json.h"
#include "outputs/http_call.h"
#include "settings/settings_keys.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QThread>
#include <QTimer>
#include <QUrl>

// Lives on its own relay thread; runs passes until its generation is no
// longer the current one.
struct CloudRelay::Worker : QObject {
    Worker(const CloudRelay& relay, long long gen, QString address)
        : relay_(relay)
        , gen_(gen)
        , address_(std::move(address))
    {
    }

    void pass()
    {
        if (relay_._cloud_overlay_gen.load() != gen_) {
            QThread::currentThread()->quit();
            return;
        }
        if (!nam_)
            nam_ = new QNetworkAccessManager(this);
        const QString caption = relay_.caption_source_();
        if (last_delivered_ && *last_delivered_ == caption)
            return again(relay_.timings_.poll);
        std::optional<QString> credential
            = relay_.credential_source_ ? relay_.credential_source_() : std::nullopt;
        if (credential)
            *credential = credential->trimmed();
        if (!credential || credential->isEmpty())
            return again(relay_.timings_.poll);

        QNetworkRequest request{QUrl(address_)};
        request.setRawHeader("Authorization", "Bearer " + credential->toUtf8());
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        http_call(nam_, request, "POST", QByteArray::fromStdString(caption_json(caption)),
            relay_.timings_.request_timeout, [this, caption](HttpOutcome outcome) {
                // Any reply counts as delivered, a rejected credential
                // included: it is not retried until the caption changes.
                if (outcome.completed) {
                    last_delivered_ = caption;
                    again(relay_.timings_.poll);
                } else {
                    again(relay_.timings_.failure_pause + relay_.timings_.poll);
                }
            });
    }

    void again(std::chrono::milliseconds wait) { QTimer::singleShot(wait, this, &Worker::pass); }

    const CloudRelay& relay_;
    const long long gen_;
    const QString address_;
    QNetworkAccessManager* nam_ = nullptr;
    std::optional<QString> last_delivered_;
};

CloudRelay::CloudRelay(CaptionSource caption_source, CredentialSource credential_source)
    : CloudRelay(std::move(caption_source), std::move(credential_source), Timings{})
{
}

CloudRelay::CloudRelay(CaptionSource caption_source, CredentialSource credential_source, Timings timings)
    : caption_source_(std::move(caption_source))
    , credential_source_(std::move(credential_source))
    , timings_(timings)
{
}

CloudRelay::~CloudRelay()
{
    _cloud_overlay_gen.fetch_add(1);
    for (auto& t : threads_) {
        t->quit();
        t->wait();
    }
}

std::optional<QString> CloudRelay::relay_address(const Config& config)
{
    const QString address = settings::relay_url(config);
    const QUrl url(address);
    if (!url.isValid())
        return std::nullopt;
    if (url.scheme() == QLatin1StringView("https"))
        return address;
    if (url.scheme() == QLatin1StringView("http")) {
        const QString host = url.host();
        if (host == QLatin1StringView("localhost") || QHostAddress(host).isLoopback())
            return address;
    }
    return std::nullopt;
}

void CloudRelay::start_cloud_overlay(const Config& config)
{
    reap();
    const long long gen = _cloud_overlay_gen.fetch_add(1) + 1;
    const std::optional<QString> address = relay_address(config);
    if (!address)
        return;
    auto thread = std::make_unique<QThread>();
    thread->setObjectName(QStringLiteral("cloud relay"));
    auto* worker = new Worker(*this, gen, *address);
    worker->moveToThread(thread.get());
    QObject::connect(thread.get(), &QThread::started, worker, &Worker::pass);
    QObject::connect(thread.get(), &QThread::finished, worker, &QObject::deleteLater);
    thread->start();
    threads_.push_back(std::move(thread));
}

void CloudRelay::stop_cloud_overlay()
{
    _cloud_overlay_gen.fetch_add(1);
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
    std::erase_if(threads_, [](const std::unique_ptr<QThread>& t) {
        if (!t->isFinished())
            return false;
        t->wait();
        return true;
    });
}
