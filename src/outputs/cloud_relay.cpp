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

#include <algorithm>
#include <atomic>

struct CloudRelay::Shared {
    Shared(CredentialSource credential_source, Timings timings)
        : credential_source(std::move(credential_source))
        , timings(timings)
    {
    }

    CredentialSource credential_source;
    const Timings timings;
    std::atomic<long long> _cloud_overlay_gen{0};

    mutable std::mutex mutex; // guards the fields below
    QString latest; // the reported caption as last told
    std::vector<QObject*> workers; // each removes itself as it goes

    QString caption() const
    {
        std::lock_guard lock(mutex);
        return latest;
    }
};

// Lives on its own relay thread. A pass posts the newest caption when it
// differs from the one delivered; a change, a stop and the end of a request
// start the next pass, so nothing waits on a timer but a failure's pause.
struct CloudRelay::Worker : QObject {
    Worker(std::shared_ptr<Shared> relay, long long gen, QString address)
        : relay_(std::move(relay))
        , gen_(gen)
        , address_(std::move(address))
    {
        std::lock_guard lock(relay_->mutex);
        relay_->workers.push_back(this);
    }

    ~Worker() override
    {
        std::lock_guard lock(relay_->mutex);
        std::erase(relay_->workers, this);
    }

    void pass()
    {
        if (relay_->_cloud_overlay_gen.load() != gen_) {
            QThread::currentThread()->quit();
            return;
        }
        if (in_flight_ || paused_)
            return; // the request's end or the pause's end looks again
        if (!nam_)
            nam_ = new QNetworkAccessManager(this);
        const QString caption = relay_->caption();
        if (last_delivered_ && *last_delivered_ == caption)
            return;
        // Read once per relay thread (a settings change starts a new one)
        // and after a failed post, never per caption: the keychain is not
        // asked several times a second.
        if (!credential_ || credential_->isEmpty()) {
            credential_ = relay_->credential_source ? relay_->credential_source() : std::nullopt;
            if (credential_)
                *credential_ = credential_->trimmed();
        }
        const std::optional<QString>& credential = credential_;
        if (!credential || credential->isEmpty()) {
            if (!said_no_credential_)
                qCDebug(outputs_log) << "relay has no credential; nothing is posted";
            said_no_credential_ = true;
            return pause(relay_->timings.failure_pause); // a credential saved meanwhile is found
        }
        said_no_credential_ = false;

        QNetworkRequest request{QUrl(address_)};
        request.setRawHeader("Authorization", "Bearer " + credential->toUtf8());
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        in_flight_ = true;
        http_call(nam_, request, "POST", QByteArray::fromStdString(caption_json(caption)),
            relay_->timings.request_timeout, [this, caption](HttpOutcome outcome) {
                in_flight_ = false;
                // Any reply counts as delivered, a rejected credential
                // included: it is not retried until the caption changes.
                if (outcome.completed) {
                    last_delivered_ = caption;
                    pass();
                } else {
                    credential_.reset(); // read afresh at the next try, seconds later
                    pause(relay_->timings.failure_pause);
                }
            });
    }

    void pause(std::chrono::milliseconds wait)
    {
        paused_ = true;
        QTimer::singleShot(wait, this, [this] {
            paused_ = false;
            pass();
        });
    }

    const std::shared_ptr<Shared> relay_;
    const long long gen_;
    const QString address_;
    QNetworkAccessManager* nam_ = nullptr;
    std::optional<QString> last_delivered_;
    std::optional<QString> credential_;
    bool in_flight_ = false;
    bool paused_ = false;
    bool said_no_credential_ = false;
};

CloudRelay::CloudRelay(CredentialSource credential_source)
    : CloudRelay(std::move(credential_source), Timings{})
{
}

CloudRelay::CloudRelay(CredentialSource credential_source, Timings timings)
    : shared_(std::make_shared<Shared>(std::move(credential_source), timings))
{
}

void CloudRelay::caption_changed(const QString& text)
{
    {
        std::lock_guard lock(shared_->mutex);
        shared_->latest = text;
    }
    wake_workers();
}

void CloudRelay::caption_cleared()
{
    caption_changed(QString());
}

void CloudRelay::wake_workers()
{
    // Under the lock: a worker removes itself under it before it goes, so
    // each one woken here still exists.
    std::lock_guard lock(shared_->mutex);
    for (QObject* worker : shared_->workers)
        QMetaObject::invokeMethod(
            worker, [worker] { static_cast<Worker*>(worker)->pass(); }, Qt::QueuedConnection);
}

CloudRelay::~CloudRelay()
{
    stop_cloud_overlay();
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
    wake_workers(); // older workers see that they are stale and end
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
    wake_workers();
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
