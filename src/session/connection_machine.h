#pragma once

#include <optional>
#include <variant>
#include <vector>

// The decisions of one run's connections to the Live API, as a pure function
// from what happened to what to do next: which socket to open, which one
// takes the audio, which to close, when to try again and what to tell the
// operator. The runner owns the sockets and timers and carries the actions
// out; everything here is plain data, so every order of events can be tried
// in a table test.
namespace conn {

// What a connection is there for.
enum class Role {
    Connecting, // the run has no other: it takes the audio once set up
    Successor, // replaces a streaming connection the service is about to end, in a session of its own
    Streaming, // takes the audio
    Draining, // handed over: still owes the translation of its last audio
};

struct Link {
    long long id = 0;
    Role role = Role::Connecting;
    bool set_up = false; // setupComplete came
    bool live = false; // past its first second after the setup
    bool stable = false; // stayed up STABLE_AFTER_S after the setup
    bool going_away = false; // the service announced its end
    bool sent_resumption = false; // its setup asked for a resumable session
    bool sent_handle = false; // … and resumed one
    bool sent_plain = false; // its setup left out the system instruction and speech config
};

enum class Phase {
    FetchingCredential,
    Connecting, // no connection takes the audio yet; it waits in the ring
    Streaming,
    HandingOver, // the streaming connection is going away; a successor is set up (or retried)
    BackingOff,
    Stopping, // stopped: the connections that were set up finish what they owe, then close
    Finished,
};

struct State {
    Phase phase = Phase::FetchingCredential;
    std::vector<Link> links;
    long long next_id = 1;
    bool have_credential = false;
    bool resumption_on = true; // until the service refuses it
    // Setups carry the system instruction and speech config until the
    // service refuses them; `plain_on_trial` while a refusal that did not
    // name them is tried without them.
    bool custom_setup = true;
    bool plain_on_trial = false;
    bool handle_known = false; // a resumable session to go on with
    double backoff_s = 1.0; // the wait after the next failure
    bool stopping = false; // stopped while the credential was asked for

    const Link* find(long long id) const;
    const Link* with_role(Role role) const;
    bool draining() const; // some connection still owes its last translation
};

inline constexpr double MAX_BACKOFF_S = 10.0;
// A connection that stays up this long after its setup has proved the
// service takes the run: the backoff starts over, and a loss of it is
// reconnected at once. One that ends sooner backs off, however often.
inline constexpr double STABLE_AFTER_S = 10.0;
// The wait after a refusal that asking again soon will not change: a used-up
// quota, a setup the service takes under no form.
inline constexpr double REFUSED_BACKOFF_S = 60.0;

// What a connection's end says about the next attempt.
enum class Cause {
    Other,
    CustomSetup, // a 1007 whose reason names the system instruction or the speech config
    Quota, // the service's quota is used up (1011 "quota", RESOURCE_EXHAUSTED, HTTP 429)
};

// What happened.
namespace event {
struct Start { };
struct Credential {
    enum class Outcome { Read, Retry, Missing } outcome = Outcome::Read;
};
struct SetUp {
    long long id = 0;
};
struct WentLive { // one second after the setup
    long long id = 0;
};
struct Stable { // STABLE_AFTER_S after the setup, still up
    long long id = 0;
};
struct GoAway {
    long long id = 0;
    std::optional<double> time_left_s;
};
struct HandleKept { }; // a resumable handle came
struct Drained { // a draining connection finished its turn, or went quiet
    long long id = 0;
};
struct Closed { // the socket ended, however
    long long id = 0;
    int code = 0;
    Cause cause = Cause::Other;
};
struct RetryDue { };
struct Stop {
    // Quitting: not even the keychain's answer, nor what the connections
    // still owe, is awaited.
    bool at_once = false;
};
} // namespace event

using Event = std::variant<event::Start, event::Credential, event::SetUp, event::WentLive, event::Stable,
    event::GoAway, event::HandleKept, event::Drained, event::Closed, event::RetryDue, event::Stop>;

// What to do, in order.
namespace action {
struct FetchCredential { };
struct Open {
    long long id = 0;
    bool resumption = false;
    bool with_handle = false;
    bool plain = false; // without the system instruction and speech config
};
struct SendAudio { // from the first chunk no connection has taken
    long long id = 0;
};
struct Drain { // no more audio; wait for what it owes
    long long id = 0;
};
struct Flush { // stopped: no more audio after what was captured; wait briefly for what it owes
    long long id = 0;
};
struct Close { // with a close frame
    long long id = 0;
};
struct RetryIn {
    double seconds = 0;
};
struct ForgetHandle { }; // the service did not take it
struct ShowLost { // red: the connection broke (its close said why)
    long long id = 0;
};
struct ShowReconnecting { // amber, with the reason of the connection that ended
    long long id = 0;
};
struct ShowRefused { // red: the service's reason, and when the run asks again
    long long id = 0;
    double retry_in_s = 0;
};
struct ShowCustomIgnored { }; // amber note: the setup goes on without the custom instructions
struct ShowKeychainRetry { };
struct ShowMissingCredential { };
struct ShowLive { }; // green, when the input is open too
struct NotLive { }; // nothing takes the audio as the status says
struct Finish { };
} // namespace action

using Action = std::variant<action::FetchCredential, action::Open, action::SendAudio, action::Drain,
    action::Flush, action::Close, action::RetryIn, action::ForgetHandle, action::ShowLost,
    action::ShowReconnecting, action::ShowRefused, action::ShowCustomIgnored, action::ShowKeychainRetry,
    action::ShowMissingCredential, action::ShowLive, action::NotLive, action::Finish>;

struct Step {
    State state;
    std::vector<Action> actions;
};

Step step(State state, const Event& event);

} // namespace conn
