#include "session/connection_machine.h"

#include <algorithm>
#include <utility>

namespace conn {

const Link* State::find(long long id) const
{
    const auto it = std::find_if(links.begin(), links.end(), [id](const Link& l) { return l.id == id; });
    return it == links.end() ? nullptr : &*it;
}

const Link* State::with_role(Role role) const
{
    const auto it
        = std::find_if(links.begin(), links.end(), [role](const Link& l) { return l.role == role; });
    return it == links.end() ? nullptr : &*it;
}

bool State::draining() const
{
    return with_role(Role::Draining) != nullptr;
}

namespace {

class Stepper {
public:
    Stepper(State& state, std::vector<Action>& actions)
        : s_(state)
        , out_(actions)
    {
    }

    void operator()(const event::Start&)
    {
        if (s_.phase != Phase::FetchingCredential || !s_.links.empty())
            return;
        if (s_.have_credential)
            connect_anew();
        else
            out_.push_back(action::FetchCredential{});
    }

    void operator()(const event::Credential& e)
    {
        if (s_.phase != Phase::FetchingCredential)
            return;
        using Outcome = event::Credential::Outcome;
        if (s_.stopping || e.outcome == Outcome::Missing) {
            // A run stopped while the keychain was asked still says why it
            // could not have gone on.
            if (e.outcome != Outcome::Read)
                out_.push_back(action::ShowMissingCredential{});
            finish();
            return;
        }
        if (e.outcome == Outcome::Retry) {
            out_.push_back(action::ShowKeychainRetry{});
            back_off();
            return;
        }
        s_.have_credential = true;
        connect_anew();
    }

    void operator()(const event::SetUp& e)
    {
        Link* link = find(e.id);
        if (link == nullptr || link->set_up)
            return;
        if (s_.phase == Phase::Stopping) {
            out_.push_back(action::Close{e.id}); // too late to take any audio
            return;
        }
        link->set_up = true;
        if (link->sent_plain && std::exchange(s_.plain_on_trial, false))
            out_.push_back(action::ShowCustomIgnored{}); // kept for the run
        const Role was = link->role;
        link->role = Role::Streaming;
        const bool going_away = link->going_away;
        out_.push_back(action::SendAudio{e.id});
        s_.phase = Phase::Streaming;
        if (was == Role::Successor) {
            // The session goes on in the successor's own session: a handle
            // of the old one would resume the session a connection still
            // drains, until the successor's first handle comes.
            s_.handle_known = false;
            // The audio switches between two chunks; the old connection
            // keeps its socket until it has answered for what it was sent.
            for (Link& other : s_.links) {
                if (other.id != e.id && other.role == Role::Streaming) {
                    other.role = Role::Draining;
                    out_.push_back(action::Drain{other.id});
                }
            }
        }
        if (going_away)
            hand_over(e.id);
    }

    void operator()(const event::WentLive& e)
    {
        Link* link = find(e.id);
        if (link == nullptr || link->live)
            return;
        link->live = true;
        if (link->role == Role::Streaming && s_.phase != Phase::Stopping)
            out_.push_back(action::ShowLive{});
    }

    void operator()(const event::Stable& e)
    {
        Link* link = find(e.id);
        if (link == nullptr || !link->set_up || link->stable)
            return;
        link->stable = true;
        s_.backoff_s = 1.0;
    }

    void operator()(const event::GoAway& e)
    {
        Link* link = find(e.id);
        if (link == nullptr || link->going_away || s_.phase == Phase::Stopping)
            return;
        if (link->role == Role::Streaming)
            hand_over(e.id);
        else if (link->role != Role::Draining)
            link->going_away = true; // handed over as soon as it is set up
    }

    void operator()(const event::HandleKept&) { s_.handle_known = true; }

    void operator()(const event::Drained& e)
    {
        const Link* link = find(e.id);
        if (link != nullptr && link->role == Role::Draining)
            out_.push_back(action::Close{e.id});
    }

    void operator()(const event::Closed& e)
    {
        Link* found = find(e.id);
        if (found == nullptr)
            return;
        const Link link = *found;
        std::erase_if(s_.links, [&](const Link& l) { return l.id == e.id; });
        if (s_.phase == Phase::Stopping) {
            if (s_.links.empty())
                finish();
            return;
        }
        if (link.role == Role::Draining)
            return;
        if (!link.set_up) {
            setup_failed(link, e);
            return;
        }
        // A resumed session that dies within its first seconds may be what
        // kills it: the next connection starts a new one.
        if (link.sent_handle && !link.stable && s_.handle_known) {
            s_.handle_known = false;
            out_.push_back(action::ForgetHandle{});
        }
        // The streaming connection ended.
        Link* successor = with_role(Role::Successor);
        if (link.going_away && successor != nullptr) {
            // Announced, and its successor is on its way: the audio waits in
            // the ring meanwhile. Not an error.
            successor->role = Role::Connecting;
            s_.phase = Phase::Connecting;
            return;
        }
        if (e.cause == Cause::Quota) {
            refused(link, std::max(REFUSED_BACKOFF_S, s_.backoff_s));
            return;
        }
        if (!link.going_away)
            out_.push_back(action::ShowLost{link.id});
        out_.push_back(action::NotLive{});
        out_.push_back(action::ShowReconnecting{link.id});
        // One that stayed up is replaced at once (the audio waits in the
        // ring); one that dies within its first seconds waits the backoff,
        // so a service that ends every connection is not asked again and again.
        if (link.stable)
            connect_anew();
        else
            back_off();
    }

    void operator()(const event::RetryDue&)
    {
        if (s_.phase == Phase::BackingOff) {
            if (s_.have_credential) {
                connect_anew();
            } else {
                s_.phase = Phase::FetchingCredential;
                out_.push_back(action::FetchCredential{});
            }
        } else if (s_.phase == Phase::HandingOver && with_role(Role::Successor) == nullptr) {
            open(Role::Successor);
        }
    }

    void operator()(const event::Stop& e)
    {
        // The keychain's answer is still awaited, so that a missing key is
        // reported; at quit nobody waits for it.
        if (s_.phase == Phase::FetchingCredential && !e.at_once) {
            s_.stopping = true;
            return;
        }
        if (e.at_once) {
            finish();
            return;
        }
        if (s_.phase == Phase::Stopping)
            return;
        // What the connections that were set up were sent is still
        // translated: the streaming one is told its audio ended and, like one
        // that drains, closed with a close frame once it has answered for it
        // (or after a short wait). The others are closed at once.
        s_.phase = Phase::Stopping;
        out_.push_back(action::NotLive{});
        for (Link& link : s_.links) {
            if (link.role == Role::Streaming) {
                link.role = Role::Draining;
                out_.push_back(action::Flush{link.id});
            } else if (link.role != Role::Draining) {
                out_.push_back(action::Close{link.id});
            }
        }
        if (s_.links.empty())
            finish();
    }

private:
    // The state's own lookups, for changing what they find.
    Link* find(long long id) { return const_cast<Link*>(std::as_const(s_).find(id)); }
    Link* with_role(Role role) { return const_cast<Link*>(std::as_const(s_).with_role(role)); }

    void open(Role role)
    {
        Link link;
        link.id = s_.next_id++;
        link.role = role;
        link.sent_resumption = s_.resumption_on;
        // A successor starts a session of its own: resuming the session of
        // the connection it replaces would have the service end that one,
        // cutting the translation it still owes; a translation carries on
        // without the old context.
        link.sent_handle = s_.resumption_on && s_.handle_known && role != Role::Successor;
        link.sent_plain = !s_.custom_setup;
        s_.links.push_back(link);
        out_.push_back(action::Open{link.id, link.sent_resumption, link.sent_handle, link.sent_plain});
    }

    void connect_anew()
    {
        s_.phase = Phase::Connecting;
        open(Role::Connecting);
    }

    // The streaming connection `id` is going away: its successor is opened
    // at once and takes over when set up.
    void hand_over(long long id)
    {
        find(id)->going_away = true;
        s_.phase = Phase::HandingOver;
        if (with_role(Role::Successor) == nullptr)
            open(Role::Successor);
    }

    void retry_later()
    {
        out_.push_back(action::RetryIn{s_.backoff_s});
        s_.backoff_s = std::min(s_.backoff_s * 2.0, MAX_BACKOFF_S);
    }

    void back_off()
    {
        s_.phase = Phase::BackingOff;
        retry_later();
    }

    // A connection closed before its setup completed.
    void setup_failed(const Link& link, const event::Closed& e)
    {
        // A resumed handle the service does not take: a new session, at
        // once, and at most once in a row, so no loop of refusals.
        if (link.sent_handle && e.cause != Cause::Quota) {
            s_.handle_known = false;
            out_.push_back(action::ForgetHandle{});
            open(link.role);
            return;
        }
        if (e.cause == Cause::Quota) {
            refused(link, REFUSED_BACKOFF_S);
            return;
        }
        if (e.code == 1007 && invalid_setup(link, e.cause))
            return;
        if (link.role == Role::Successor) {
            // The streaming connection still takes the audio: try again
            // later, without troubling the operator.
            retry_later();
            return;
        }
        out_.push_back(action::NotLive{});
        out_.push_back(action::ShowReconnecting{link.id});
        back_off();
    }

    // 1007 to a setup: "invalid argument". The service may not take the
    // system instruction or speech config (its reason names them, or the
    // refusal stays once resumption is off), or resumption: each is left out
    // once, at once. A refusal that outlasts both is the configuration's
    // (an invalid key, a region without the service): the run asks again in
    // full, after a long wait. Returns whether it decided the next attempt.
    bool invalid_setup(const Link& link, Cause cause)
    {
        if (cause == Cause::CustomSetup && !link.sent_plain) {
            s_.custom_setup = false;
            s_.plain_on_trial = true;
            open(link.role);
            return true;
        }
        if (link.sent_resumption) {
            s_.resumption_on = false;
            open(link.role);
            return true;
        }
        if (!link.sent_plain) {
            s_.custom_setup = false;
            s_.plain_on_trial = true;
            open(link.role);
            return true;
        }
        // Neither was the cause: both come back for the next attempt.
        s_.resumption_on = true;
        if (std::exchange(s_.plain_on_trial, false))
            s_.custom_setup = true;
        refused(link, std::max(REFUSED_BACKOFF_S, s_.backoff_s));
        return true;
    }

    // The service refused the run for a reason that a quick retry will not
    // change: said in red, asked again after `wait`.
    void refused(const Link& link, double wait)
    {
        if (link.role == Role::Successor) {
            // The streaming connection still takes the audio.
            out_.push_back(action::RetryIn{wait});
            return;
        }
        out_.push_back(action::NotLive{});
        out_.push_back(action::ShowRefused{link.id, wait});
        s_.phase = Phase::BackingOff;
        out_.push_back(action::RetryIn{wait});
    }

    void finish()
    {
        for (const Link& link : s_.links)
            out_.push_back(action::Close{link.id});
        s_.links.clear();
        s_.phase = Phase::Finished;
        out_.push_back(action::Finish{});
    }

    State& s_;
    std::vector<Action>& out_;
};

} // namespace

Step step(State state, const Event& event)
{
    Step result{std::move(state), {}};
    if (result.state.phase == Phase::Finished)
        return result;
    std::visit(Stepper{result.state, result.actions}, event);
    return result;
}

} // namespace conn
