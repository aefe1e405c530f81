#include "outputs/youtube_captions.h"

#include "outputs/http_call.h"
#include "outputs/outputs_log.h"

#include <QNetworkAccessManager>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <deque>

namespace {

const QString NOTE_KEY = QString(ui_message::NOTE_YOUTUBE);
const QString NO_URL_NOTE = QStringLiteral(
    "YouTube captions: no ingestion URL is stored — paste it in ⚙ Settings → ProPresenter / OBS");
const QString BAD_URL_NOTE = QStringLiteral(
    "YouTube captions: the ingestion URL is not a web address — copy it again from YouTube Studio");
const QString NO_ANSWER_NOTE = QStringLiteral("YouTube captions: YouTube does not answer (%1) — retrying");

bool usable(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty()
        && (scheme == QLatin1String("https") || scheme == QLatin1String("http"));
}

} // namespace

// The output's thread: the queue of blocks, the one POST in flight, the pace
// and the backoff. Every method runs on that thread.
struct YoutubeCaptions::Poster : QObject {
    struct Caption {
        long long seq = 0; // given when it is first sent
        QByteArray body;
    };

    Poster(UiQueue& notes, UrlSource url_source, Timings timings, Clocks clocks,
        std::shared_ptr<std::atomic<bool>> owner_alive)
        : owner_alive_(std::move(owner_alive))
        , notes_(notes)
        , url_source_(std::move(url_source))
        , timings_(timings)
        , steady_(std::move(clocks.steady))
        , wall_(clocks.wall ? std::move(clocks.wall) : [] { return std::chrono::system_clock::now(); })
        , wake_(this)
    {
        wake_.setSingleShot(true);
        connect(&wake_, &QTimer::timeout, this, &Poster::pump);
    }

    double now() const
    {
        return steady_
            ? steady_()
            : std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }

    void set_on(bool on)
    {
        ++gen_; // an answer to a request of the earlier setup changes nothing
        // A POST in flight is abandoned with its manager: one in flight, also now.
        delete nam_;
        nam_ = nullptr;
        wake_.stop();
        in_flight_ = false;
        head_.reset();
        queue_.clear();
        failures_ = 0;
        url_.reset();
        if (!on)
            return note({});
        const std::optional<QString> stored = url_source_ ? url_source_() : std::nullopt;
        // A keychain that held the read past the end: the owner, and the
        // note queue with it, may be gone.
        if (!owner_alive_->load())
            return;
        const QString url = stored ? stored->trimmed() : QString();
        if (url.isEmpty())
            return note(NO_URL_NOTE);
        const QUrl parsed(url);
        if (!usable(parsed))
            return note(BAD_URL_NOTE);
        qCDebug(outputs_log) << "YouTube captions post to" << parsed.host()
                             << (parsed.scheme() == QLatin1String("https") ? "over TLS" : "in clear text");
        url_ = url;
        note({});
    }

    void block_shown(const QStringList& lines)
    {
        if (lines.isEmpty() || !url_)
            return;
        if (queue_.size() >= timings_.queue_limit) {
            queue_.pop_front();
            qCDebug(outputs_log) << "YouTube captions: the oldest waiting caption is dropped";
        }
        queue_.push_back({0, youtube::caption_body(wall_(), lines)});
        pump();
    }

    void pump()
    {
        if (!url_ || in_flight_ || wake_.isActive())
            return;
        if (!head_) {
            if (queue_.empty())
                return;
            head_ = queue_.front();
            queue_.pop_front();
            head_->seq = ++seq_;
        }
        const double since = now() - last_start_;
        const double pace = std::chrono::duration<double>(timings_.pace).count();
        if (last_start_ > 0.0 && since < pace) {
            wake_.start(int(std::ceil((pace - since) * 1000.0)));
            return;
        }
        send();
    }

    void send()
    {
        if (!nam_)
            nam_ = new QNetworkAccessManager(this);
        QNetworkRequest request{QUrl(youtube::post_url(*url_, head_->seq))};
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("text/plain; charset=utf-8"));
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        in_flight_ = true;
        last_start_ = now();
        const long long gen = gen_;
        http_call(nam_, request, "POST", head_->body, timings_.request_timeout,
            [this, gen](HttpOutcome outcome) { answered(gen, outcome); });
    }

    void answered(long long gen, const HttpOutcome& outcome)
    {
        if (gen != gen_)
            return;
        in_flight_ = false;
        youtube::PostVerdict verdict = youtube::classify(outcome);
        verdict.reason = without_queries(verdict.reason); // the URL's cid never shows
        switch (verdict.verdict) {
        case youtube::Verdict::Delivered:
            if (const auto theirs = youtube::parse_answer(outcome.body))
                qCDebug(outputs_log)
                    << "YouTube caption" << head_->seq << "taken; YouTube's clock is"
                    << std::chrono::duration_cast<std::chrono::milliseconds>(*theirs - wall_()).count()
                    << "ms from ours";
            head_.reset();
            failures_ = 0;
            note({});
            break;
        case youtube::Verdict::Refused:
            qCDebug(outputs_log) << "YouTube caption" << head_->seq << "refused: HTTP" << outcome.status;
            head_.reset();
            failures_ = 0;
            note(verdict.reason);
            break;
        case youtube::Verdict::Retry: {
            ++failures_;
            const std::chrono::milliseconds doubled{
                timings_.first_retry.count() * (1LL << std::min(failures_ - 1, 10))};
            const std::chrono::milliseconds wait = std::min(timings_.max_retry, doubled);
            qCDebug(outputs_log) << "YouTube caption" << head_->seq << "not taken (" << verdict.reason
                                 << "); again in" << wait.count() << "ms";
            if (failures_ >= timings_.failures_noted)
                note(NO_ANSWER_NOTE.arg(verdict.reason));
            wake_.start(wait);
            return;
        }
        }
        pump();
    }

    // An amber standing note, or none; posted only when it changes.
    void note(const QString& text)
    {
        if (text == noted_)
            return;
        noted_ = text;
        notes_.push(ui_message::Note{NOTE_KEY, text.isEmpty() ? QString() : QStringLiteral("🟡 ") + text});
    }

    const std::shared_ptr<std::atomic<bool>> owner_alive_;
    UiQueue& notes_;
    const UrlSource url_source_;
    const Timings timings_;
    const captions::layout::LayoutSink::Clock steady_;
    const WallClock wall_;
    QTimer wake_; // the pace's or the backoff's end
    QNetworkAccessManager* nam_ = nullptr;
    std::optional<QString> url_; // set while the output is on with a usable URL
    std::optional<Caption> head_; // being sent, or waiting for its retry
    std::deque<Caption> queue_;
    long long seq_ = 0; // the last seq given; rises across settings changes
    long long gen_ = 0;
    bool in_flight_ = false;
    double last_start_ = 0.0; // steady seconds of the last POST's start
    int failures_ = 0; // in a row, of the head
    QString noted_;
};

captions::layout::Style YoutubeCaptions::block_style(double pace)
{
    captions::layout::Style style;
    style.lines = 2;
    style.chars = 32;
    style.mode = captions::layout::Mode::PopOn;
    return captions::layout::paced(style, pace);
}

YoutubeCaptions::YoutubeCaptions(UiQueue& notes, UrlSource url_source)
    : YoutubeCaptions(notes, std::move(url_source), Timings{})
{
}

YoutubeCaptions::YoutubeCaptions(UiQueue& notes, UrlSource url_source, Timings timings, Clocks clocks)
    : layout_pace_(timings.layout_pace)
{
    auto steady = clocks.steady;
    poster_ = thread_.host(
        std::make_unique<Poster>(notes, std::move(url_source), timings, std::move(clocks), owner_alive_));
    layout_ = thread_.host(std::make_unique<captions::layout::LayoutSink>(
        [this](const captions::layout::Shown& shown) { poster_->block_shown(shown.lines); }, steady));
    thread_.start();
}

YoutubeCaptions::~YoutubeCaptions()
{
    owner_alive_->store(false);
}

void YoutubeCaptions::apply_settings(settings::Map settings)
{
    const bool on = settings::youtube_captions_enabled(settings);
    enabled_.store(on);
    const auto style = on ? std::optional(block_style(layout_pace_)) : std::nullopt;
    QMetaObject::invokeMethod(
        layout_,
        [this, on, style] {
            poster_->set_on(on);
            layout_->set_style(style);
        },
        Qt::QueuedConnection);
}

void YoutubeCaptions::caption_ended(const QString& text)
{
    if (enabled_.load())
        layout_->caption_ended(text);
}

void YoutubeCaptions::text_added(const QString& text)
{
    if (enabled_.load())
        layout_->text_added(text);
}

void YoutubeCaptions::captions_reset()
{
    if (enabled_.load())
        layout_->captions_reset();
}
