#include "outputs/obs_stream_captions.h"

#include "captions/layout_sink.h"
#include "outputs/cea608_text.h"
#include "outputs/obs_websocket_protocol.h"
#include "outputs/outputs_log.h"
#include "settings/settings_keys.h"

#include <QNetworkProxy>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

#include <algorithm>
#include <utility>

using Clock = std::chrono::steady_clock;

namespace {
constexpr quint64 MAX_MESSAGE_BYTES = 64 * 1024;
} // namespace

// The connection to OBS and the captions waiting for it. Output thread only.
class ObsStreamCaptions::Client : public QObject {
public:
    Client(UiQueue& text_queue, PasswordReader password, Timings timings)
        : text_queue_(text_queue)
        , password_reader_(std::move(password))
        , timings_(timings)
        , socket_(new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this))
    {
        socket_->setProxy(QNetworkProxy::NoProxy); // OBS is on this computer or the local network
        // OBS answers in a few hundred bytes; a peer that sends more is no OBS.
        socket_->setMaxAllowedIncomingMessageSize(MAX_MESSAGE_BYTES);
        socket_->setMaxAllowedIncomingFrameSize(MAX_MESSAGE_BYTES);
        for (QTimer* timer : {&retry_timer_, &gap_timer_, &answer_timer_})
            timer->setSingleShot(true);
        connect(&retry_timer_, &QTimer::timeout, this, &Client::open);
        connect(&gap_timer_, &QTimer::timeout, this, &Client::pump);
        connect(&answer_timer_, &QTimer::timeout, this, [this] {
            qCDebug(outputs_log) << "OBS did not answer in time; reconnecting";
            socket_->abort();
        });
        connect(socket_, &QWebSocket::connected, this, [this] {
            state_ = State::Identifying;
            answer_timer_.start(timings_.answer_timeout);
        });
        connect(socket_, &QWebSocket::textMessageReceived, this,
            [this](const QString& text) { on_message(obs::read_server_message(text.toUtf8())); });
        connect(socket_, &QWebSocket::stateChanged, this, [this](QAbstractSocket::SocketState state) {
            if (state == QAbstractSocket::UnconnectedState)
                on_closed();
        });
    }

    void configure(bool enabled, const QUrl& url)
    {
        ++gen_;
        enabled_ = enabled;
        url_ = url;
        password_.reset();
        password_read_ = false;
        failures_ = 0;
        waiting_.reset();
        on_screen_ = false;
        retry_timer_.stop();
        gap_timer_.stop();
        state_ = State::Idle; // the close of the old connection is not a failure
        socket_->abort();
        show(Note::None);
        qCDebug(outputs_log) << "OBS stream captions" << (enabled ? url.toString() : QStringLiteral("off"));
        if (enabled)
            open();
    }

    // The layout engine's new screen.
    void submit(const QStringList& rows)
    {
        if (!enabled_)
            return;
        const QString text = cea608::caption_text(rows);
        // A blank after a blank (Clear, then the engine's own) sends nothing.
        if (text.isEmpty() && !std::exchange(on_screen_, false))
            return;
        on_screen_ = !text.isEmpty();
        waiting_ = Waiting{text, Clock::now()};
        pump();
    }

private:
    enum class State { Idle, Connecting, Identifying, Ready };
    enum class Note { None, NotStreaming, Refused };
    struct Waiting {
        QString text;
        Clock::time_point since;
    };

    void open()
    {
        if (!enabled_ || state_ != State::Idle)
            return;
        state_ = State::Connecting;
        socket_->open(url_);
    }

    void on_closed()
    {
        answer_timer_.stop();
        in_flight_.reset();
        if (state_ == State::Idle || !enabled_)
            return;
        state_ = State::Idle;
        const int code = int(socket_->closeCode());
        if (code == obs::CLOSE_AUTHENTICATION_FAILED) {
            qCDebug(outputs_log) << "OBS refused the password";
            password_read_ = false; // read again before the next try
            show(Note::Refused, obs_notes::REFUSED);
            retry_timer_.start(timings_.refused_retry);
            return;
        }
        if (refused_pending_) { // no password saved: closed by this side
            refused_pending_ = false;
            retry_timer_.start(timings_.refused_retry);
            return;
        }
        // OBS away: quietly, and "not streaming" no longer holds.
        if (note_ == Note::NotStreaming)
            show(Note::None);
        ++failures_;
        qCDebug(outputs_log) << "OBS connection ended" << code << socket_->errorString() << "; try"
                             << failures_;
        retry_timer_.start(std::min(timings_.retry_step * failures_, timings_.retry_max));
    }

    void on_message(const obs::ServerMessage& message)
    {
        if (const auto* hello = std::get_if<obs::Hello>(&message)) {
            if (state_ == State::Identifying)
                identify(*hello);
        } else if (std::holds_alternative<obs::Identified>(message)) {
            if (state_ != State::Identifying)
                return;
            state_ = State::Ready;
            answer_timer_.stop();
            failures_ = 0;
            if (note_ == Note::Refused)
                show(Note::None);
            qCDebug(outputs_log) << "OBS identified";
            pump();
        } else if (const auto* response = std::get_if<obs::RequestResponse>(&message)) {
            if (response->request_id != in_flight_)
                return;
            in_flight_.reset();
            answer_timer_.stop();
            if (response->code == obs::STATUS_OUTPUT_NOT_RUNNING) {
                show(Note::NotStreaming, obs_notes::NOT_STREAMING);
                // Tried again about once a second while nothing newer comes
                // and it is not stale, so the stream shows it soon after it
                // starts; a blank is not worth it.
                if (!waiting_ && sent_ && !sent_->text.isEmpty())
                    waiting_ = sent_;
            } else if (response->result) {
                if (note_ == Note::NotStreaming)
                    show(Note::None);
            } else {
                qCDebug(outputs_log) << "OBS refused a caption:" << response->code << response->comment;
            }
            pump();
        } else {
            qCDebug(outputs_log) << "OBS sent what the captions do not read:"
                                 << std::get<obs::Unknown>(message).reason;
        }
    }

    void identify(const obs::Hello& hello)
    {
        if (!hello.authentication) {
            socket_->sendTextMessage(QString::fromUtf8(obs::identify(std::nullopt)));
            return;
        }
        if (password_read_)
            return answer_challenge(*hello.authentication);
        const long long gen = gen_;
        const obs::Challenge challenge = *hello.authentication;
        password_reader_(this, [this, gen, challenge](std::optional<QString> password) {
            if (gen != gen_ || state_ != State::Identifying)
                return;
            password_ = std::move(password);
            password_read_ = true;
            answer_challenge(challenge);
        });
    }

    void answer_challenge(const obs::Challenge& challenge)
    {
        if (!password_ || password_->isEmpty()) {
            show(Note::Refused, obs_notes::NO_PASSWORD);
            password_read_ = false;
            refused_pending_ = true;
            socket_->close();
            return;
        }
        socket_->sendTextMessage(
            QString::fromUtf8(obs::identify(obs::authentication_string(*password_, challenge))));
    }

    void pump()
    {
        if (state_ != State::Ready || in_flight_ || !waiting_)
            return;
        const auto now = Clock::now();
        if (!waiting_->text.isEmpty() && now - waiting_->since > timings_.stale_after) {
            waiting_.reset(); // OBS was away; the words are long past
            return;
        }
        const auto due = last_sent_ + timings_.min_gap;
        if (sent_any_ && now < due) {
            gap_timer_.start(std::chrono::ceil<std::chrono::milliseconds>(due - now));
            return;
        }
        const QString id = QString::number(++next_request_);
        socket_->sendTextMessage(QString::fromUtf8(obs::send_stream_caption(id, waiting_->text)));
        sent_ = std::exchange(waiting_, std::nullopt);
        in_flight_ = id;
        last_sent_ = now;
        sent_any_ = true;
        answer_timer_.start(timings_.answer_timeout);
    }

    void show(Note note, const QString& text = {})
    {
        if (note == note_)
            return;
        note_ = note;
        text_queue_.push(ui_message::Note{QString(ui_message::NOTE_OBS_CAPTIONS),
            text.isEmpty() ? QString() : QStringLiteral("🟡 ") + text});
    }

    UiQueue& text_queue_;
    const PasswordReader password_reader_;
    const Timings timings_;
    QWebSocket* socket_;
    QTimer retry_timer_{this};
    QTimer gap_timer_{this};
    QTimer answer_timer_{this};

    bool enabled_ = false;
    QUrl url_;
    long long gen_ = 0; // each configure; a password read for an older one is dropped
    State state_ = State::Idle;
    std::optional<QString> password_;
    bool password_read_ = false;
    bool refused_pending_ = false;
    int failures_ = 0;
    Note note_ = Note::None;
    std::optional<Waiting> waiting_;
    std::optional<QString> in_flight_; // the request id
    std::optional<Waiting> sent_; // what the last request carried
    bool on_screen_ = false; // the last caption submitted was no blank
    bool sent_any_ = false;
    Clock::time_point last_sent_;
    long long next_request_ = 0;
};

ObsStreamCaptions::ObsStreamCaptions(UiQueue& text_queue, PasswordReader password)
    : ObsStreamCaptions(text_queue, std::move(password), Timings{})
{
}

ObsStreamCaptions::ObsStreamCaptions(UiQueue& text_queue, PasswordReader password, Timings timings)
{
    client_ = thread_.host(std::make_unique<Client>(text_queue, std::move(password), timings));
    layout_ = thread_.host(std::make_unique<captions::layout::LayoutSink>(
        [this](const captions::layout::Shown& shown) { client_->submit(shown.lines); }));
    captions::layout::Style style;
    style.lines = cea608::ROWS;
    style.chars = cea608::COLUMNS;
    style.mode = captions::layout::Mode::PopOn;
    const captions::layout::Style paced = captions::layout::paced(style, timings.layout_pace);
    thread_.start();
    QMetaObject::invokeMethod(
        layout_, [this, paced] { layout_->set_style(paced); }, Qt::QueuedConnection);
}

ObsStreamCaptions::~ObsStreamCaptions() = default;

void ObsStreamCaptions::setup(const Json& settings)
{
    const bool enabled = settings::obs_captions_enabled(settings);
    enabled_ = enabled;
    QUrl url;
    url.setScheme(QStringLiteral("ws"));
    url.setHost(settings::obs_captions_host(settings));
    url.setPort(settings::obs_captions_port(settings));
    QMetaObject::invokeMethod(
        client_, [this, enabled, url] { client_->configure(enabled, url); }, Qt::QueuedConnection);
    if (!enabled)
        captions_reset(); // the next time it is on starts on a blank screen
}

void ObsStreamCaptions::caption_ended(const QString& text)
{
    if (enabled_)
        layout_->caption_ended(text);
}

void ObsStreamCaptions::text_added(const QString& text)
{
    if (enabled_)
        layout_->text_added(cea608::mapped(text));
}

void ObsStreamCaptions::captions_reset()
{
    layout_->captions_reset();
}
