#include "outputs/self_hosted_relay.h"

#include "base/threads/owned_thread.h"
#include "base/ui_message.h"
#include "outputs/http_call.h"
#include "outputs/outputs_log.h"

#include <QNetworkAccessManager>
#include <QTimer>
#include <QUrl>

// Lives on the publisher thread. A pass posts what the relay has not
// confirmed; a change, the end of a request and the end of a failure's pause
// start the next one.
struct SelfHostedRelay::Worker : QObject {
    Worker(std::shared_ptr<Shared> shared, long long gen, Target target)
        : shared_(std::move(shared))
        , gen_(gen)
        , publish_url_(target.address + QStringLiteral("/e/") + target.event + QStringLiteral("/publish"))
        , host_(QUrl(target.address).host())
        , token_(target.token.toUtf8())
    {
        std::lock_guard lock(shared_->mutex);
        shared_->worker = this;
    }

    ~Worker() override
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->worker == this)
            shared_->worker = nullptr;
    }

    void pass()
    {
        if (shared_->generation.load() != gen_) {
            QThread::currentThread()->quit();
            return;
        }
        if (in_flight_ || paused_)
            return;
        if (!nam_) {
            nam_ = new QNetworkAccessManager(this);
            if (shared_->token_source)
                token_ = shared_->token_source().toUtf8();
        }
        std::string body;
        if (asked_) {
            std::lock_guard lock(shared_->mutex);
            body = shared_->log.pending_body(60000);
            if (body.empty())
                return;
        }
        QNetworkRequest request{QUrl(publish_url_)};
        request.setRawHeader("Authorization", "Bearer " + token_);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-ndjson"));
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        in_flight_ = true;
        // The first request only asks where the relay stands, so that this
        // run's seqs continue after what it holds.
        http_call(nam_, request, asked_ ? "POST" : "GET", QByteArray::fromStdString(body),
            shared_->timings.request_timeout, [this](HttpOutcome outcome) {
                in_flight_ = false;
                const auto last = outcome.completed && outcome.status == 200 ? RelayPublishLog::parse_ack(
                                      std::string_view(outcome.body.constData(), outcome.body.size()))
                                                                             : std::nullopt;
                if (!last) {
                    if (!shared_->failing.exchange(true)) {
                        qCWarning(outputs_log)
                            << "self-hosted relay failed:"
                            << (outcome.completed ? QString::number(outcome.status) : outcome.error);
                        note(QStringLiteral(
                            "🟡 Self-hosted relay: %1 does not answer — captions elsewhere go on")
                                 .arg(host_));
                    }
                    return pause();
                }
                {
                    std::lock_guard lock(shared_->mutex);
                    shared_->log.acked(*last);
                }
                asked_ = true;
                if (shared_->failing.exchange(false))
                    note(QString());
                ++shared_->answered;
                pass();
            });
    }

    void note(const QString& text)
    {
        if (shared_->notes)
            shared_->notes->push(ui_message::Note{QString(ui_message::NOTE_SELF_RELAY), text});
    }

    void pause()
    {
        paused_ = true;
        QTimer::singleShot(shared_->timings.failure_pause, this, [this] {
            paused_ = false;
            pass();
        });
    }

    const std::shared_ptr<Shared> shared_;
    const long long gen_;
    const QString publish_url_;
    const QString host_;
    QByteArray token_;
    QNetworkAccessManager* nam_ = nullptr;
    bool in_flight_ = false;
    bool paused_ = false;
    bool asked_ = false;
};

void SelfHostedRelay::Shared::add(int lane, const QString& text)
{
    std::lock_guard lock(mutex);
    if (lane < 0 || static_cast<std::size_t>(lane) >= languages.size())
        return;
    const auto now = RelayPublishLog::Clock::now();
    log.add(languages[static_cast<std::size_t>(lane)], text.toStdString(),
        std::chrono::duration<double>(now - epoch).count(), now);
    // Under the lock: the worker clears itself under it before it goes.
    if (auto* w = static_cast<Worker*>(worker))
        QMetaObject::invokeMethod(
            w, [w] { w->pass(); }, Qt::QueuedConnection);
}

struct SelfHostedRelay::LaneSink : CaptionSink {
    LaneSink(std::shared_ptr<Shared> shared, int lane)
        : shared_(std::move(shared))
        , lane_(lane)
    {
    }
    void caption_changed(const QString& text) override { shared_->add(lane_, text); }
    void caption_cleared() override { shared_->add(lane_, QString()); }
    const std::shared_ptr<Shared> shared_;
    const int lane_;
};

SelfHostedRelay::SelfHostedRelay()
    : SelfHostedRelay(Timings{})
{
}

SelfHostedRelay::SelfHostedRelay(Timings timings)
    : SelfHostedRelay(timings, nullptr, {})
{
}

SelfHostedRelay::SelfHostedRelay(UiQueue& notes, TokenSource token_source)
    : SelfHostedRelay(Timings{}, &notes, std::move(token_source))
{
}

SelfHostedRelay::SelfHostedRelay(Timings timings, UiQueue* notes, TokenSource token_source)
    : shared_(std::make_shared<Shared>(timings, notes, std::move(token_source)))
{
    for (int lane = 0; lane < MAX_LANES; ++lane)
        sinks_.push_back(std::make_unique<LaneSink>(shared_, lane));
}

SelfHostedRelay::~SelfHostedRelay()
{
    stop();
}

void SelfHostedRelay::start(Target target, std::vector<QString> languages)
{
    stop();
    {
        std::lock_guard lock(shared_->mutex);
        shared_->log = RelayPublishLog{};
        shared_->languages.clear();
        for (const auto& l : languages)
            shared_->languages.push_back(l.toStdString());
    }
    shared_->failing = false;
    const long long gen = shared_->generation.fetch_add(1) + 1;
    thread_ = std::make_unique<OwnedThread>(QStringLiteral("relay publish"));
    auto* worker = thread_->host(std::make_unique<Worker>(shared_, gen, std::move(target)));
    QObject::connect(thread_->thread(), &QThread::started, worker, &Worker::pass);
    thread_->start();
}

void SelfHostedRelay::stop()
{
    shared_->generation.fetch_add(1);
    {
        std::lock_guard lock(shared_->mutex);
        shared_->languages.clear();
    }
    // Its destructor quits the loop and waits; requests in flight are let go.
    thread_.reset();
    // The thread has ended: no note of it can follow this one.
    if (shared_->failing.exchange(false) && shared_->notes)
        shared_->notes->push(ui_message::Note{QString(ui_message::NOTE_SELF_RELAY), QString()});
}

CaptionSink& SelfHostedRelay::lane_sink(int lane)
{
    return *sinks_.at(static_cast<std::size_t>(lane));
}
