/*
 * Carries out show-control requests on the UI thread and keeps the HTTP listener's picture of the
 * application current. Requests from the HTTP server and from the OSC inbox meet in act(), which
 * drives the operator's actions or the run controller and then replies. Changes come the other
 * way: status, language and speaker signals and the timer tick lead through publish() to
 * refresh(), which hands a new state to the server and then looks at the starts still waiting.
 * Replies read the server's stored state, so a refresh has to come before a reply that should show
 * the change.
 */
#include "control/show_control.h"

#include "base/failure_text.h"
#include "base/product.h"
#include "base/run_flags.h"
#include "base/threads/return_address.h"
#include "base/ui_message.h"
#include "control/operator_actions.h"
#include "control/osc_control.h"
#include "control/run_controller.h"
#include "control/status_line.h"
#include "outputs/lan_addresses.h"
#include "outputs/overlay_server.h"
#include "secrets/control_token.h"
#include "secrets/keychain_thread.h"
#include "session/language_table.h"
#include "session/target_languages.h"
#include "settings/settings_keys.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>

using control_api::Action;

namespace {

// How long show control waits for the keychain at start.
constexpr auto KEYCHAIN_WAIT = std::chrono::seconds(10);

// Any colour outside these three becomes grey, so a 🔔 status in the accent colour is reported as
// "grey" too.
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

// The text goes through the JSON library, so quotes or line breaks in it are escaped and the body
// stays valid JSON.
ControlServer::Answer refusal(int status, const QString& text)
{
    return {status, nlohmann::json{{"error", text.toStdString()}}.dump()};
}

} // namespace

ShowControl::ShowControl(Parts parts, QObject* parent)
    : QObject(parent)
    , parts_(parts)
    , server_(this, [this](Action action, const QString& language, ControlServer::Reply reply) {
        act(action, language, reply);
    })
{
    osc_language_timer_.setSingleShot(true);
    // Fires when a language change held back in the inbox comes due; take_osc() then takes it like
    // any other command.
    connect(&osc_language_timer_, &QTimer::timeout, this, &ShowControl::take_osc);
    start_deadline_.setSingleShot(true);
    start_deadline_.setInterval(START_ANSWER_WAIT_MS);
    connect(&start_deadline_, &QTimer::timeout, this, [this] { answer_starts(true); });
    connect(&parts_.status, &StatusLine::changed, this, &ShowControl::publish);
    connect(&parts_.actions, &OperatorActions::language_changed, this, &ShowControl::publish);
    connect(&parts_.actions, &OperatorActions::speaker_changed, this, &ShowControl::publish);
}

ShowControl::~ShowControl()
{
    // The listeners stop before what their actions reach goes.
    osc_.reset();
    server_.stop();
}

// Also 0 when the receiver exists but its start failed, since its port is set only after a
// successful bind.
int ShowControl::osc_port() const
{
    return osc_ ? osc_->port() : 0;
}

void ShowControl::apply_settings()
{
    const Config& config = parts_.config;
    // Counts up even when control is now disabled, so a token still being read for older settings
    // cannot start the server. With two quick applies, the first callback holds 1, finds 2 here
    // and returns.
    const int gen = ++apply_gen_;
    const bool lan = settings::control_allow_lan(config);

    server_.stop();
    parts_.status.set_note(QString(ui_message::NOTE_CONTROL), QString());
    const QString interface_address = settings::control_interface(config);
    if (settings::control_enabled(config)) {
        const int port = settings::control_port(config);
        // The port, network choice and address are captured by value: the callback uses the
        // settings of its own apply, not whatever the config holds by then.
        parts_.keychain.run<secrets::ControlToken>(
            this, [] { return secrets::ensure_control_token(); },
            [this, gen, port, lan, interface_address](secrets::ControlToken token) {
                if (gen != apply_gen_)
                    return; // newer settings are on their way
                if (!token.token) {
                    parts_.status.set_note(QString(ui_message::NOTE_CONTROL),
                        QStringLiteral("🟡 Show control could not start on port %1: no token (%2)")
                            .arg(port)
                            .arg(token.error));
                    return;
                }
                parts_.status.set_note(QString(ui_message::NOTE_CONTROL),
                    failure_text(server_.start(port, lan, *token.token, interface_address)));
                publish();
            },
            std::chrono::steady_clock::now() + KEYCHAIN_WAIT);
    }

    // Destroying the old receiver joins its thread and closes its socket before the new one binds;
    // the socket does not reuse addresses, so a port still held would make the bind fail.
    osc_.reset();
    parts_.status.set_note(QString(ui_message::NOTE_OSC), QString());
    if (settings::osc_enabled(config)) {
        // Commands are carried out on this thread, as a click would be, the
        // newest of each kind per turn of its event loop (osc_inbox.h).
        osc_ = std::make_unique<OscControl>([this](const std::vector<OscCommand>& commands) {
            // True only when no take is already due, so a burst of packets queues a single
            // take_osc() call.
            if (osc_inbox_.put(commands))
                QMetaObject::invokeMethod(this, &ShowControl::take_osc, Qt::QueuedConnection);
        });
        parts_.status.set_note(QString(ui_message::NOTE_OSC),
            failure_text(
                osc_->start(settings::osc_port(config), settings::osc_allow_lan(config), interface_address)));
    }
}

control_api::State ShowControl::state() const
{
    control_api::State s;
    const bool running = parts_.run_flags.is_running;
    const StatusView& view = parts_.status.view();
    s.running = running;
    s.status = view.text;
    s.colour = colour_name(view.dot_colour);
    s.primary = settings::target_language(parts_.config);
    const std::vector<LanguageLink>& links = parts_.status.links();
    // During a run these are the languages it was started with, even if the saved ones have
    // changed since; otherwise they are what a start would use, cut to the maximum. The first is
    // the primary, so the extras begin at index 1.
    const QStringList languages = running
        ? parts_.status.languages()
        : target_languages(s.primary, parts_.config).names.mid(0, MAX_TARGET_LANGUAGES);
    s.extra = languages.mid(1);
    s.muted = parts_.actions.muted();
    s.captions_hidden = parts_.actions.captions_hidden();
    s.speaker = parts_.actions.speaker();
    for (qsizetype i = 0; i < languages.size(); ++i) {
        // A language of the last run keeps what its run reported of it
        // (off, or failed when the run ended on its error).
        const bool known = std::size_t(i) < links.size() && links[std::size_t(i)].name == languages[i];
        // Position and name must both match. If the last run had German and French and the
        // settings now say German and Spanish, German keeps its link and Spanish gets a default
        // one.
        const LanguageLink link = known ? links[std::size_t(i)] : LanguageLink{};
        s.languages.push_back({languages[i], QString(ui_message::link_state_name(link.state)), {},
            running ? parts_.overlay.listeners(std::size_t(i)) : 0, link.lag_s, link.caption_lag_s,
            link.skipped_s});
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
    const OverlayServer& overlay = parts_.overlay;
    const int port = overlay.is_running() ? overlay.port() : 0;
    // The network addresses are listed only when the port changes. The stored port begins at -1,
    // so the first refresh always enters here, and port 0 leaves both addresses empty.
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
    // Remembered for tick(), which compares it with the run flag to notice a run that ended
    // without a signal.
    published_running_ = s.running;
    s.overlay_url = overlay_url_;
    s.audience_url = audience_url_;
    // Must precede answer_starts(), whose 200 answer is the JSON of the state stored here.
    server_.set_state(s);
    answer_starts(false);
}

void ShowControl::tick()
{
    if (server_.is_running() && parts_.run_flags.is_running != published_running_)
        publish();
}

// Answers all waiting starts together, or none yet. While the device lookup is under way, "not
// running" does not count as failure; a run that is up but whose session is not ready keeps them
// waiting too. At the deadline such a start gets 200 with the state as it stands.
void ShowControl::answer_starts(bool deadline)
{
    if (starts_.empty())
        return;
    const bool running = parts_.run_flags.is_running;
    const bool failed = !parts_.runs.starting()
        && (!running || parts_.status.view().dot_colour == QLatin1StringView(product::RED));
    const bool live = running && parts_.session_ready;
    if (!failed && !live && !deadline)
        return;
    start_deadline_.stop();
    const ControlServer::Answer answer
        = failed ? refusal(409, parts_.status.view().text) : ControlServer::Answer{200, server_.state_json()};
    // The list is emptied before the first reply is called, so a reply that leads back here finds
    // nothing and no start is answered twice.
    for (const auto& reply : std::exchange(starts_, {}))
        reply(answer);
}

void ShowControl::act(Action action, const QString& name, const ControlServer::Reply& reply)
{
    OperatorActions& actions = parts_.actions;
    switch (action) {
    case Action::Start:
        if (!parts_.run_flags.is_running) {
            // Answered once the run is live or has failed.
            starts_.push_back(reply);
            // One timer serves all waiting starts and is not rearmed: a start arriving 3 s after
            // the first waits at most 2 s more.
            if (!start_deadline_.isActive())
                start_deadline_.start();
            // The reply is queued before this call, so a failure reported while it runs can
            // already answer it.
            parts_.runs.quick_start();
            publish();
            return;
        }
        break;
    case Action::Stop:
        parts_.runs.stop_translation();
        break;
    case Action::Clear:
    case Action::Show:
        // The action only offers a toggle, so it is called just when the current state differs. A
        // second Clear finds the captions hidden and changes nothing; Mute and Unmute work alike.
        if (actions.captions_hidden() != (action == Action::Clear))
            actions.toggle_captions();
        break;
    case Action::Mute:
    case Action::Unmute:
        if (actions.muted() != (action == Action::Mute))
            actions.toggle_mute();
        break;
    case Action::ToggleMute:
        actions.toggle_mute();
        break;
    case Action::Language: {
        // The main bar's menu offers the table's names; any case is taken.
        const auto it = std::find_if(LANGUAGES.begin(), LANGUAGES.end(),
            [&](const QString& known) { return known.compare(name.trimmed(), Qt::CaseInsensitive) == 0; });
        if (it == LANGUAGES.end()) {
            reply(refusal(400, QStringLiteral("unknown language: ") + name));
            return;
        }
        // Choosing the language already set skips the save and gets the ordinary answer below.
        if (*it != settings::target_language(parts_.config)) {
            // Answered once the choice is in the settings file, or failed to be.
            const ReturnAddress back(this);
            // Passes on the table's spelling, not the caller's: " german " selects "German" if the
            // table has it.
            actions.choose_language_then(*it, [this, back, reply](bool saved) {
                back.send([this, reply, saved] { answer_saved(reply, saved); });
            });
            // Gives the server the state now; the caller's reply waits for the save, and returning
            // here keeps it from being answered twice.
            refresh();
            return;
        }
        break;
    }
    case Action::Speaker:
        actions.set_speaker(name);
        break;
    }
    // Calls refresh() rather than publish(), so the JSON read next is current even when the
    // listener is not running.
    refresh();
    reply({200, server_.state_json()});
}

void ShowControl::answer_saved(const ControlServer::Reply& reply, bool saved)
{
    if (saved) {
        reply({200, server_.state_json()});
        return;
    }
    // The change holds until the application closes; a caller must not take
    // it for a lasting one.
    reply(refusal(500,
        QStringLiteral("the language changed but could not be saved: the settings file cannot be written, "
                       "so the change lasts only until Devidaz Azod is closed")));
}

void ShowControl::take_osc()
{
    // OSC senders get no answer, so the reply does nothing; a refusal such as an unknown language
    // is dropped here.
    for (const OscCommand& command : osc_inbox_.take(OscInbox::Clock::now()))
        act(command.action, command.name, [](const ControlServer::Answer&) {});
    if (const auto due = osc_inbox_.language_due()) {
        // Rounded up so the timer is not set short of the due time: 400.3 ms becomes 401, where
        // 400 could wake to a change not yet due.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(due.value() - OscInbox::Clock::now());
        // The due time may have passed while the commands above ran; the wait is then 0, not
        // negative.
        osc_language_timer_.start(std::max<std::chrono::milliseconds>(wait, std::chrono::milliseconds(0)));
    }
}
