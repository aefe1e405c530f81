#include "outputs/self_hosted_relay.h"

#include "base/threads/owned_thread.h"
#include "base/ui_message.h"
#include "outputs/http_call.h"
#include "outputs/outputs_log.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QTimer>
#include <QUrl>

// Lives on the publisher thread. A pass posts what the relay has not
// confirmed; a change, the end of a request and the end of a failure's pause
// start the next one. Nothing here waits: the token comes back from the
// keychain's thread as an event, so the loop ends at once when asked.
struct SelfHostedRelay::Worker : QObject {
    enum class Failure { None, NoAnswer, Refused };

    Worker(std::shared_ptr<Shared> shared, long long gen, const Target& target)
        : shared_(std::move(shared))
        , gen_(gen)
        , publish_url_(publish_url(target))
        , host_(QUrl(target.address).host())
        , token_(target.token.toUtf8())
        , token_ready_(!shared_->token_source)
    {
        spacing_->setSingleShot(true);
        QObject::connect(spacing_, &QTimer::timeout, this, &Worker::pass);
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
        if (in_flight_ || paused_ || reading_ || spacing_->isActive())
            return;
        if (!token_ready_)
            return read_token();
        if (!nam_)
            nam_ = new QNetworkAccessManager(this);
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
        started_.start();
        // The first request only asks where the relay stands, so that this
        // run's seqs continue after what it holds.
        http_call(nam_, request, asked_ ? "POST" : "GET", QByteArray::fromStdString(body),
            shared_->timings.request_timeout, [this](HttpOutcome outcome) { answered(outcome); });
    }

    void read_token()
    {
        reading_ = true;
        shared_->token_source(this, [this](std::optional<QString> token) {
            token_ = token.value_or(QString()).toUtf8();
            token_ready_ = true;
            reading_ = false;
            // Queued: a source may answer inside the call.
            QMetaObject::invokeMethod(this, &Worker::pass, Qt::QueuedConnection);
        });
    }

    void answered(const HttpOutcome& outcome)
    {
        in_flight_ = false;
        const auto last = outcome.completed && outcome.status == 200
            ? RelayPublishLog::parse_ack(std::string_view(outcome.body.constData(), outcome.body.size()))
            : std::nullopt;
        if (!last) {
            const bool refused = outcome.completed && (outcome.status == 401 || outcome.status == 403);
            fail(refused ? Failure::Refused : Failure::NoAnswer,
                outcome.completed ? QString::number(outcome.status) : outcome.error);
            if (refused && shared_->token_source)
                token_ready_ = false; // it may have been corrected meanwhile
            return pause(refused ? shared_->timings.refused_pause : shared_->timings.failure_pause);
        }
        {
            std::lock_guard lock(shared_->mutex);
            shared_->log.acked(*last);
        }
        asked_ = true;
        shared_->refused = false;
        if (shared_->failing.exchange(false))
            note(QString());
        failure_ = Failure::None;
        ++shared_->answered;
        const auto since = std::chrono::milliseconds(started_.elapsed());
        if (since < shared_->timings.min_gap)
            spacing_->start(shared_->timings.min_gap - since);
        else
            pass();
    }

    void fail(Failure failure, const QString& why)
    {
        shared_->refused = failure == Failure::Refused;
        shared_->failing = true;
        if (failure == failure_)
            return;
        failure_ = failure;
        qCWarning(outputs_log) << "self-hosted relay failed:" << why;
        note(failure == Failure::Refused ? self_relay_notes::refused(host_)
                                         : self_relay_notes::not_answering(host_));
    }

    void note(const QString& text)
    {
        if (shared_->notes)
            shared_->notes->push(ui_message::Note{QString(ui_message::NOTE_SELF_RELAY), text});
    }

    void pause(std::chrono::milliseconds how_long)
    {
        paused_ = true;
        QTimer::singleShot(how_long, this, [this] {
            paused_ = false;
            pass();
        });
    }

    const std::shared_ptr<Shared> shared_;
    const long long gen_;
    const QString publish_url_;
    const QString host_;
    QByteArray token_;
    bool token_ready_;
    bool reading_ = false;
    QNetworkAccessManager* nam_ = nullptr;
    bool in_flight_ = false;
    QElapsedTimer started_; // of the request in flight, or the last one
    QTimer* spacing_ = new QTimer(this); // until the next request may start; moves with its worker
    bool paused_ = false;
    bool asked_ = false;
    Failure failure_ = Failure::None;
};

QString SelfHostedRelay::publish_url(const Target& target)
{
    return target.address + QStringLiteral("/e/") + QString::fromLatin1(QUrl::toPercentEncoding(target.event))
        + QStringLiteral("/publish");
}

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

SelfHostedRelay::SelfHostedRelay(UiQueue& notes, TokenSource token_source, Timings timings)
    : SelfHostedRelay(timings, &notes, std::move(token_source))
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
    shared_->refused = false;
    const long long gen = shared_->generation.fetch_add(1) + 1;
    thread_ = std::make_unique<OwnedThread>(QStringLiteral("relay publish"));
    auto* worker = thread_->host(std::make_unique<Worker>(shared_, gen, target));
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
    // Its destructor quits the loop and waits for it, which takes no time:
    // the worker never blocks (the token is read on the keychain's thread);
    // requests in flight are let go.
    thread_.reset();
    // The thread has ended: no note of it can follow this one.
    shared_->refused = false;
    if (shared_->failing.exchange(false) && shared_->notes)
        shared_->notes->push(ui_message::Note{QString(ui_message::NOTE_SELF_RELAY), QString()});
}

CaptionSink& SelfHostedRelay::lane_sink(int lane)
{
    return *sinks_.at(static_cast<std::size_t>(lane));
}
