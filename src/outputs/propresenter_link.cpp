#include "outputs/propresenter_link.h"

#include "outputs/http_call.h"
#include "outputs/outputs_log.h"
#include "outputs/propresenter_protocol.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QUrl>

#include <utility>

namespace {

// A uuid the ProPresenter answer gave, as one segment of a request path: a
// reply that held "/" or "?" must not steer the request elsewhere.
QString path_segment(const QString& text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

// One connection pool per operation: a slow request never holds a later
// caption back behind the manager's per-host connection limit.
QNetworkAccessManager* new_manager(QObject* parent)
{
    auto* nam = new QNetworkAccessManager(parent);
    nam->setProxy(QNetworkProxy::NoProxy); // ProPresenter sits on the local network
    return nam;
}

QNetworkRequest request_for(const QString& url)
{
    QNetworkRequest request{QUrl(url)};
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    return request;
}

// Counts one discovery or update as ended when it goes out of scope, after
// what it found is stored and its note posted.
class EndsOnExit {
public:
    explicit EndsOnExit(std::atomic<int>& unfinished)
        : unfinished_(unfinished)
    {
    }
    ~EndsOnExit() { --unfinished_; }
    EndsOnExit(const EndsOnExit&) = delete;
    EndsOnExit& operator=(const EndsOnExit&) = delete;

private:
    std::atomic<int>& unfinished_;
};

} // namespace

ProPresenterLink::ProPresenterLink(UiQueue& text_queue)
    : ProPresenterLink(text_queue, Timeouts{})
{
}

ProPresenterLink::ProPresenterLink(UiQueue& text_queue, Timeouts timeouts)
    : text_queue_(text_queue)
    , timeouts_(timeouts)
{
    context_ = thread_.host(std::make_unique<QObject>());
    layout_ = thread_.host(std::make_unique<captions::layout::LayoutSink>(
        [this](const captions::layout::Shown& shown) { lines_shown(shown.lines); }));
    thread_.start();
}

ProPresenterLink::~ProPresenterLink() = default;

void ProPresenterLink::post(const QString& text)
{
    fault_shown_ = true;
    text_queue_.push(
        ui_message::Note{QString(ui_message::NOTE_PROPRESENTER), QStringLiteral("🟡 ") + text});
}

void ProPresenterLink::answered()
{
    if (fault_shown_.exchange(false))
        text_queue_.push(ui_message::Note{QString(ui_message::NOTE_PROPRESENTER), QString()});
}

std::optional<QString> ProPresenterLink::pp_message_uuid() const
{
    std::lock_guard lock(mutex_);
    return pp_message_uuid_;
}

std::optional<QString> ProPresenterLink::pp_token_name() const
{
    std::lock_guard lock(mutex_);
    return pp_token_name_;
}

void ProPresenterLink::setup_propresenter(const Json& cfg, PpTargets only)
{
    PpTargets targets = pp_targets(settings::pp_target(cfg));
    targets.to_stage = targets.to_stage && only.to_stage;
    targets.to_audience = targets.to_audience && only.to_audience;
    const bool enabled = settings::pp_enabled(cfg) && (only.to_stage || only.to_audience);
    // The paging limit serves every output, so it is taken even when the
    // link is off.
    const int max_chars = settings::pp_max_chars(cfg);

    std::optional<QString> base;
    long long gen = 0;
    {
        std::lock_guard lock(mutex_);
        gen = ++setup_gen_;
        last_sent_.reset();
        pp_message_uuid_.reset();
        pp_token_name_.reset();
        if (enabled) {
            pp_base_ = QStringLiteral("http://%1:%2").arg(settings::pp_host(cfg), settings::pp_port(cfg));
            base = pp_base_;
        }
    }
    pp_enabled_.store(enabled);
    pp_max_chars_.store(max_chars);
    const bool lines = settings::pp_layout(cfg) == QLatin1String("lines");
    pp_lines_.store(lines);
    // Two lines of 42, scrolling: what a stage screen or a Message box holds.
    const auto style
        = lines ? std::optional(captions::layout::paced({}, timeouts_.layout_pace)) : std::nullopt;
    QMetaObject::invokeMethod(
        layout_, [this, style] { layout_->set_style(style); }, Qt::QueuedConnection);
    pp_to_stage_.store(targets.to_stage);
    pp_to_audience_.store(targets.to_audience);

    qCDebug(outputs_log) << "ProPresenter link" << (base ? *base : QStringLiteral("off"));
    if (base && only.to_audience)
        _pp_discover_message(*base, gen);
}

void ProPresenterLink::_pp_discover_message(const QString& base, long long gen)
{
    const auto timeout = timeouts_.list;
    ++unfinished_;
    QMetaObject::invokeMethod(
        context_,
        [this, base, gen, timeout] {
            QNetworkAccessManager* nam = new_manager(context_);
            http_call(nam, request_for(base + QStringLiteral("/v1/messages")), "GET", {}, timeout,
                [this, nam, gen](HttpOutcome outcome) {
                    const EndsOnExit ends(unfinished_);
                    nam->deleteLater();
                    QString error = outcome.error;
                    PpDiscovery found;
                    if (outcome.completed && (outcome.status < 200 || outcome.status >= 300)) {
                        error = QStringLiteral("HTTP status %1").arg(outcome.status);
                    } else if (outcome.completed) {
                        found = pp_find_translation_message(outcome.body);
                        if (found.error)
                            error = *found.error;
                    }
                    if (!error.isEmpty())
                        qCDebug(outputs_log) << "ProPresenter messages not listed:" << error;
                    else if (found.message_uuid)
                        qCDebug(outputs_log) << "ProPresenter Message" << *found.message_uuid << "token"
                                             << found.token_name.value_or(QString());
                    else
                        qCDebug(outputs_log) << "ProPresenter has no usable Message named Translation";
                    std::lock_guard lock(mutex_);
                    if (gen != setup_gen_)
                        return; // a later setup owns the link now
                    if (!error.isEmpty()) {
                        post(QStringLiteral("ProPresenter: could not list messages (%1)").arg(error));
                        return;
                    }
                    answered();
                    pp_message_uuid_ = found.message_uuid;
                    pp_token_name_ = found.token_name;
                });
        },
        Qt::QueuedConnection);
}

std::optional<ProPresenterLink::Target> ProPresenterLink::target() const
{
    std::lock_guard lock(mutex_);
    if (!pp_base_)
        return std::nullopt;
    return Target{*pp_base_, pp_message_uuid_, pp_token_name_, pp_to_stage_.load(), pp_to_audience_.load()};
}

void ProPresenterLink::caption_changed(const QString& text)
{
    if (!pp_enabled_.load() || pp_lines_.load())
        return;
    {
        std::lock_guard lock(mutex_);
        if (last_sent_ == text)
            return;
        last_sent_ = text;
    }
    pp_send(text);
}

void ProPresenterLink::caption_ended(const QString& text)
{
    if (pp_lines_.load())
        layout_->caption_ended(text);
    else
        caption_changed(text);
}

void ProPresenterLink::text_added(const QString& text)
{
    if (pp_lines_.load())
        layout_->text_added(text);
}

void ProPresenterLink::captions_reset()
{
    if (pp_lines_.load())
        layout_->captions_reset();
}

void ProPresenterLink::lines_shown(const QStringList& lines)
{
    // A blank after a blank (Clear, then the engine's own) sends nothing.
    if (!pp_lines_.load() || (lines.isEmpty() && !std::exchange(lines_on_screen_, false)))
        return;
    if (lines.isEmpty())
        return _clear_propresenter();
    lines_on_screen_ = true;
    pp_send(lines.join(u'\n'));
}

void ProPresenterLink::pp_send(const QString& text)
{
    if (!pp_enabled_.load() || !target())
        return;
    ++unfinished_;
    QMetaObject::invokeMethod(
        context_, [this, text] { submit(Update{text}); }, Qt::QueuedConnection);
}

void ProPresenterLink::_clear_propresenter()
{
    if (!target())
        return;
    ++unfinished_;
    QMetaObject::invokeMethod(
        context_, [this] { submit(Update{}); }, Qt::QueuedConnection);
}

void ProPresenterLink::submit(Update update)
{
    if (busy_) {
        if (waiting_)
            --unfinished_; // superseded
        waiting_ = std::move(update); // the newest wins
        return;
    }
    run(update);
}

void ProPresenterLink::update_done()
{
    busy_ = false;
    --unfinished_;
    if (waiting_) {
        const Update next = *std::exchange(waiting_, std::nullopt);
        run(next);
    }
}

void ProPresenterLink::run(const Update& update)
{
    // The target as it is now: a setup since the update was asked for wins.
    const std::optional<Target> t = target();
    if (!t)
        return update_done();
    busy_ = true;
    if (update.text)
        send_now(*t, *update.text);
    else
        clear_now(*t);
}

void ProPresenterLink::send_now(const Target& t, const QString& text)
{
    const bool audience = t.to_audience && t.uuid && t.token;
    if (!pp_enabled_.load() || (!t.to_stage && !audience))
        return update_done();
    const auto timeout = timeouts_.action;
    QNetworkAccessManager* nam = new_manager(context_);
    auto fail = [this, nam](const QString& e) {
        nam->deleteLater();
        post(QStringLiteral("ProPresenter send failed: %1").arg(e));
        update_done();
    };
    auto send_audience = [this, nam, t, text, audience, timeout, fail] {
        if (!audience) {
            nam->deleteLater();
            return update_done();
        }
        http_call(nam,
            request_for(
                t.base + QStringLiteral("/v1/message/") + path_segment(*t.uuid) + QStringLiteral("/trigger")),
            "POST", pp_trigger_body(*t.token, text), timeout, [this, nam, fail](HttpOutcome outcome) {
                if (!outcome.completed)
                    return fail(outcome.error);
                answered();
                nam->deleteLater();
                update_done();
            });
    };
    if (!t.to_stage)
        return send_audience();
    http_call(nam, request_for(t.base + QStringLiteral("/v1/stage/message")), "PUT", pp_stage_body(text),
        timeout, [this, send_audience, fail](HttpOutcome outcome) {
            if (!outcome.completed)
                return fail(outcome.error);
            answered();
            send_audience();
        });
}

void ProPresenterLink::clear_now(const Target& t)
{
    const auto timeout = timeouts_.action;
    QNetworkAccessManager* nam = new_manager(context_);
    auto fail = [this, nam](const QString& e) {
        nam->deleteLater();
        post(QStringLiteral("ProPresenter clear failed: %1").arg(e));
        update_done();
    };
    http_call(nam, request_for(t.base + QStringLiteral("/v1/stage/message")), "DELETE", {}, timeout,
        [this, nam, t, timeout, fail](HttpOutcome outcome) {
            if (!outcome.completed)
                return fail(outcome.error);
            if (!t.uuid) {
                nam->deleteLater();
                return update_done();
            }
            http_call(nam,
                request_for(t.base + QStringLiteral("/v1/message/") + path_segment(*t.uuid)
                    + QStringLiteral("/clear")),
                "GET", {}, timeout, [this, nam, fail](HttpOutcome second) {
                    if (!second.completed)
                        return fail(second.error);
                    nam->deleteLater();
                    update_done();
                });
        });
}
