/*
 * Lets outside controllers drive the display, through a server that answers with a status code and
 * JSON and through OSC messages that get no answer. Both end in act(), which calls the display's
 * own handlers and then refresh(), where the new state is built and given to the server. A start
 * is different: its reply waits in starts_ until the run is live, has failed or the deadline
 * passes. apply_settings() takes both listeners down and brings back those that are enabled,
 * numbering each call so that a late token cannot start the server with outdated settings.
 */
#include "app/show_control.h"

#include "app/translation_display.h"
#include "base/product.h"
#include "base/ui_message.h"
#include "control/control_token.h"
#include "control/osc_control.h"
#include "outputs/lan_addresses.h"
#include "session/language_table.h"
#include "session/target_languages.h"
#include "settings/settings_keys.h"
#include "ui/main_window.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>

using control_api::Action;

namespace {

// How long show control waits for the keychain at start.
constexpr auto KEYCHAIN_WAIT = std::chrono::seconds(10);

// The state carries a word instead of a colour value; a colour other than these three counts as
// grey.
QString colour_name(const QString& dot_colour)
{
    if (dot_colour == product::GREEN)
        return QStringLiteral("green");
    if (dot_colour == product::AMBER)
        return QStringLiteral("amber");
    if (dot_colour == product::RED)
        return QStringLiteral("red");
    return QStringLiteral("grey");
}

// The body is an object with one key, such as {"error":"unknown language: xx"}.
ControlServer::Answer refusal(int status, const QString& text)
{
    return {status, nlohmann::json{{"error", text.toStdString()}}.dump()};
}

} // namespace

ShowControl::ShowControl(TranslationDisplay& display)
    : display_(display)
    , server_(this, [this](Action action, const QString& language, ControlServer::Reply reply) {
        act(action, language, reply);
    })
{
    // One single-shot timer serves all the waiting starts together; when it fires, whoever still
    // waits is answered.
    start_deadline_.setSingleShot(true);
    start_deadline_.setInterval(START_ANSWER_WAIT_MS);
    connect(&start_deadline_, &QTimer::timeout, this, [this] { answer_starts(true); });
}

ShowControl::~ShowControl()
{
    // The listeners stop before what their actions reach goes.
    osc_.reset();
    server_.stop();
}

// Zero means that there is no OSC listener.
int ShowControl::osc_port() const
{
    return osc_ ? osc_->port() : 0;
}

void ShowControl::apply_settings()
{
    const Config& config = display_.config;
    // If two calls take the numbers 4 and 5, the token fetched for 4 finds apply_gen_ at 5 and is
    // dropped, and the one for 5 starts the server.
    const int gen = ++apply_gen_;
    const bool lan = settings::control_allow_lan(config);

    server_.stop();
    // Takes away what an earlier attempt may have reported, also when show control is now switched
    // off.
    display_.set_note(QString(ui_message::NOTE_CONTROL), QString());
    if (settings::control_enabled(config)) {
        const int port = settings::control_port(config);
        // The server starts later, in the second function, once the token has come. Port and LAN
        // choice are captured by value, so it gets the settings read in this call.
        display_.keychain_thread.run<control_api::ControlToken>(
            this, [] { return control_api::ensure_control_token(); },
            [this, gen, port, lan](control_api::ControlToken token) {
                if (gen != apply_gen_)
                    return; // newer settings are on their way
                if (!token.token) {
                    display_.set_note(QString(ui_message::NOTE_CONTROL),
                        QStringLiteral("🟡 Show control could not start on port %1: no token (%2)")
                            .arg(port)
                            .arg(token.error));
                    return;
                }
                display_.set_note(QString(ui_message::NOTE_CONTROL),
                    server_.start(port, lan, *token.token).value_or(QString()));
                publish();
            },
            std::chrono::steady_clock::now() + KEYCHAIN_WAIT);
    }

    osc_.reset();
    display_.set_note(QString(ui_message::NOTE_OSC), QString());
    if (settings::osc_enabled(config)) {
        // Each message is carried out on this thread, as a click would be.
        osc_ = std::make_unique<OscControl>([this](const OscCommand& command) {
            // The command is copied into the lambda, which runs after the OSC callback has
            // returned. act() needs a reply function, so it gets one that does nothing.
            QMetaObject::invokeMethod(
                this,
                [this, command] { act(command.action, command.language, [](ControlServer::Answer) {}); },
                Qt::QueuedConnection);
        });
        display_.set_note(
            QString(ui_message::NOTE_OSC), osc_->start(settings::osc_port(config), lan).value_or(QString()));
    }
}

// Leaves the two page addresses unset; refresh() adds them.
control_api::State ShowControl::state() const
{
    control_api::State s;
    const bool running = display_.run_flags.is_running;
    s.running = running;
    s.status = display_.status_text_var();
    s.colour = colour_name(display_.status_colour());
    s.primary = settings::target_language(display_.config);
    const QStringList run_languages = display_.run_languages();
    // During a run these are the run's own languages; otherwise those the settings would give, cut
    // to MAX_TARGET_LANGUAGES. With Spanish, French and German, extra becomes French and German.
    const QStringList languages = running
        ? run_languages
        : target_languages(s.primary, display_.config).names.mid(0, MAX_TARGET_LANGUAGES);
    s.extra = languages.mid(1);
    s.muted = display_.muted;
    s.captions_hidden = display_.captions.captions_hidden();
    const bool ready = display_._session_ready;
    for (const QString& name : languages) {
        // A language the status names is the one in trouble ("Spanish:
        // Connection lost — reconnecting…").
        const bool named = display_.status_var().contains(name + QStringLiteral(": "));
        // The order decides: a stopped run is "off" whatever the status says, and a language named
        // in the status is "reconnecting" even though the session is ready.
        const QString connection = !running ? QStringLiteral("off")
            : named                         ? QStringLiteral("reconnecting")
            : ready                         ? QStringLiteral("live")
                                            : QStringLiteral("connecting");
        s.languages.push_back({name, connection, {}});
    }
    return s;
}

void ShowControl::publish()
{
    // Without the listener nobody asks: the UI thread does no work for it.
    // A start from OSC then answers nobody at its deadline.
    if (server_.is_running())
        refresh();
}

void ShowControl::refresh()
{
    const OverlayServer& overlay = display_.overlay_server;
    const int port = overlay.is_running() ? overlay.port() : 0;
    // The network addresses are looked up again only when the port changes. A stopped overlay
    // counts as port 0, which leaves both links empty.
    if (port != overlay_port_) {
        overlay_port_ = port;
        overlay_url_.clear();
        audience_url_.clear();
        if (port != 0) {
            const QStringList lan = lan_ipv4_addresses();
            const QString host = lan.isEmpty() ? QStringLiteral("127.0.0.1") : lan.first();
            overlay_url_ = QStringLiteral("http://%1:%2/").arg(host).arg(port);
            audience_url_ = audience_page_url(host, port);
        }
    }
    control_api::State s = state();
    // tick() compares the run flag with this, and so notices a run that began or ended without a
    // publish().
    published_running_ = s.running;
    s.overlay_url = overlay_url_;
    s.audience_url = audience_url_;
    server_.set_state(s);
    // Must follow set_state(), because a waiting start is answered with the server's state JSON.
    answer_starts(false);
}

void ShowControl::tick()
{
    if (server_.is_running() && display_.run_flags.is_running != published_running_)
        publish();
}

// Answers all the waiting starts alike or leaves them all waiting. At the deadline a run that is
// neither live nor failed gets a 200 with the state as it is.
void ShowControl::answer_starts(bool deadline)
{
    if (starts_.empty())
        return;
    const bool running = display_.run_flags.is_running;
    // While the controller is still starting, neither a cleared run flag nor a red status counts
    // as failure; both may belong to the time before this start.
    const bool failed = !display_.run_controller->starting()
        && (!running || display_.status_colour() == QLatin1StringView(product::RED));
    const bool live = running && display_._session_ready;
    if (!failed && !live && !deadline)
        return;
    start_deadline_.stop();
    const ControlServer::Answer answer = failed ? refusal(409, display_.status_text_var())
                                                : ControlServer::Answer{200, server_.state_json()};
    // The list is emptied before the first reply goes out, so a reply that leads back here cannot
    // be given twice.
    for (const auto& reply : std::exchange(starts_, {}))
        reply(answer);
}

void ShowControl::act(Action action, const QString& language, const ControlServer::Reply& reply)
{
    TranslationDisplay& d = display_;
    switch (action) {
    case Action::Start:
        // With a run already on, a start changes nothing and gets the common answer at the end.
        if (!d.run_flags.is_running) {
            // Answered once the run is live or has failed.
            starts_.push_back(reply);
            // The time counts from the first waiting start; a later one does not extend it.
            if (!start_deadline_.isActive())
                start_deadline_.start();
            // The reply is already in the list here, so a start that fails at once can be answered
            // by the publish() that follows.
            d.quick_start();
            publish();
            return;
        }
        break;
    case Action::Stop:
        d.stop_translation();
        break;
    case Action::Clear:
    case Action::Show:
        // Clear wants the captions hidden and Show wants them visible. The toggle is called only
        // if they are not so yet, which makes a repeated command harmless.
        if (d.captions.captions_hidden() != (action == Action::Clear))
            d.clear_output();
        break;
    case Action::Mute:
    case Action::Unmute:
        // As with the captions, a second Mute must not undo the first.
        if (d.muted != (action == Action::Mute))
            d.toggle_mute();
        break;
    case Action::ToggleMute:
        d.toggle_mute();
        break;
    case Action::Language: {
        // The main bar's menu offers the table's names; any case is taken.
        const auto it = std::find_if(LANGUAGES.begin(), LANGUAGES.end(),
            [&](const QString& name) { return name.compare(language.trimmed(), Qt::CaseInsensitive) == 0; });
        if (it == LANGUAGES.end()) {
            reply(refusal(400, QStringLiteral("unknown language: ") + language));
            return;
        }
        // Naming the language already in use does not go through the change again.
        if (*it != settings::target_language(d.config)) {
            d.root()->set_language(*it);
            d._quick_lang_changed(*it);
        }
        break;
    }
    }
    // Called directly and not through publish(), so the JSON in the reply includes the change just
    // made.
    refresh();
    reply({200, server_.state_json()});
}
