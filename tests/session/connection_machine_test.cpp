/*
 * Plays scripted events through the connection state machine and checks what it asks for, with no
 * socket, timer or keychain involved. Each event goes into step() together with the current state.
 * The state that comes back replaces the old one, and the returned actions are appended as text to
 * a running log. Two tables compare that whole log and the closing phase, so a missing, extra or
 * reordered action fails a row. The last test looks instead at the roles of the links after each
 * event. Events name connections by number, so their ids have to match those the machine gave out
 * in its earlier "open" actions.
 */
#include "session/connection_machine.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

// Each case plays a run's events through the machine and compares the
// actions, written compactly ("open 2 +handle", "audio→2", "drain 1", …),
// and the phase at the end.
namespace {

using namespace conn;
using Outcome = event::Credential::Outcome;

// Gives one action its token in the log. The expected strings in the tables are made of exactly
// these tokens, so changing a word here means changing it in every row that uses it. The chain has
// no final else: an action type without a branch would come out as an empty string, so a new type
// needs a branch of its own before its rows can show it.
std::string text(const Action& a)
{
    std::ostringstream out;
    // For an Open the handle is tested first: with_handle gives " +handle", otherwise a set
    // resumption adds nothing, and only when both are false does " -resumption" appear. The plain
    // mark is independent of these and comes last, so an Open with id 3, no handle, no resumption
    // and plain set reads "open 3 -resumption plain".
    std::visit(
        [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            // The branches have to be if constexpr: the lambda is instantiated once per action
            // type, and members such as x.seconds or x.with_handle need to exist only in the type
            // whose branch reads them. T is decayed because is_same_v would not match a const
            // reference.
            if constexpr (std::is_same_v<T, action::FetchCredential>)
                out << "credential?";
            else if constexpr (std::is_same_v<T, action::Open>)
                out << "open " << x.id
                    << (x.with_handle         ? " +handle"
                               : x.resumption ? ""
                                              : " -resumption")
                    << (x.plain ? " plain" : "");
            else if constexpr (std::is_same_v<T, action::SendAudio>)
                out << "audio→" << x.id;
            else if constexpr (std::is_same_v<T, action::Drain>)
                out << "drain " << x.id;
            else if constexpr (std::is_same_v<T, action::Flush>)
                out << "flush " << x.id;
            else if constexpr (std::is_same_v<T, action::Close>)
                out << "close " << x.id;
            else if constexpr (std::is_same_v<T, action::RetryIn>)
                out << "retry " << x.seconds;
            else if constexpr (std::is_same_v<T, action::ForgetHandle>)
                out << "forget handle";
            else if constexpr (std::is_same_v<T, action::ShowLost>)
                out << "red " << x.id;
            else if constexpr (std::is_same_v<T, action::ShowReconnecting>)
                out << "amber " << x.id;
            else if constexpr (std::is_same_v<T, action::ShowRefused>)
                out << "refused " << x.id << " retry " << x.retry_in_s;
            else if constexpr (std::is_same_v<T, action::ShowCustomIgnored>)
                out << "note custom ignored";
            else if constexpr (std::is_same_v<T, action::ShowKeychainRetry>)
                out << "amber keychain";
            else if constexpr (std::is_same_v<T, action::ShowMissingCredential>)
                out << "red no key";
            else if constexpr (std::is_same_v<T, action::ShowLive>)
                out << "green";
            else if constexpr (std::is_same_v<T, action::NotLive>)
                out << "not live";
            else if constexpr (std::is_same_v<T, action::Finish>)
                out << "finish";
        },
        a);
    return out.str();
}

// A run as a plain value: the machine's state plus everything it has asked for so far. Copying one
// gives an independent run that goes on from the same point, which is how the table rows are
// replayed.
struct Played {
    State state;
    std::string log;

    // Returns the run itself so that events can be chained, as streaming() does. Start on a new
    // run logs "credential?", and a credential that was read then makes it "credential?, open 1".
    // An event that yields no action leaves the log as it was, so such events leave no trace in
    // the expected strings.
    Played& operator<<(const Event& e)
    {
        // The state is handed over by move, so it must not be read again until the next line has
        // put the returned one in its place.
        Step s = step(std::move(state), e);
        state = std::move(s.state);
        // The separator goes in only when the log already holds something, so the first token has
        // no leading comma. This also holds after streaming() has emptied the log.
        for (const Action& a : s.actions)
            log += (log.empty() ? "" : ", ") + text(a);
        return *this;
    }
};

// A run whose first connection (1) streams, is live and has stayed up.
Played streaming()
{
    Played r;
    // The last two events decide how a later loss plays out. HandleKept lets the replacement
    // resume, shown as "+handle", and Stable lets it open at once, without a wait. Without Stable,
    // even a connection that went live is replaced only after a backoff, as the first row of
    // NoRetryLoops shows.
    r << event::Start{} << event::Credential{Outcome::Read} << event::SetUp{1} << event::WentLive{1}
      << event::HandleKept{} << event::Stable{1};
    // Only the text is dropped, the state stays. Rows that begin here therefore list just what
    // their own events cause, and the next connection opened is number 2.
    r.log.clear();
    return r;
}

// One table row, used by both table tests. The events are played on top of `run`, which is either
// a new machine or the result of streaming().
struct Case {
    const char* name;
    Played run;
    std::vector<Event> events;
    // The complete log from the row's first event on, not an excerpt.
    std::string actions;
    // Tells apart runs whose logs end alike: after an "open" the phase is Connecting when nothing
    // streams, but HandingOver while the old connection still carries the audio.
    Phase phase;
};

// Many rows turn on the hand-over. A goAway opens a successor while the old connection goes on
// streaming, and the audio moves only when the successor is set up: GoAway{1} gives "open 2", then
// SetUp{2} gives "audio→2, drain 1". The successor has a session of its own, so after the switch a
// reconnect carries "+handle" only if a handle was kept since.
TEST(ConnectionMachine, PlaysEachRunAsItShould)
{
    // The waits double from 1 s and stop at 10 s: 1, 2, 4, 8, then 10 where doubling would give
    // 16. Every "open" takes the next id, also after a failure, so the sixth failure in a row is
    // Closed{6}. When inserting an event that opens a connection, renumber the ids in the events
    // and the expected string after it.
    const Case cases[] = {
        {"start, read the key, set up, go live", Played{},
            {event::Start{}, event::Credential{Outcome::Read}, event::SetUp{1}, event::WentLive{1}},
            "credential?, open 1, audio→1, green", Phase::Streaming},
        {"a keychain error is retried with the backoff", Played{},
            {event::Start{}, event::Credential{Outcome::Retry}, event::RetryDue{},
                event::Credential{Outcome::Retry}},
            "credential?, amber keychain, retry 1, credential?, amber keychain, retry 2", Phase::BackingOff},
        {"no key ends the run", Played{}, {event::Start{}, event::Credential{Outcome::Missing}},
            "credential?, red no key, finish", Phase::Finished},
        {"stop while the keychain is asked: its answer still counts", Played{},
            {event::Start{}, event::Stop{}, event::Credential{Outcome::Missing}},
            "credential?, red no key, finish", Phase::Finished},
        {"quit while the keychain is asked ends at once", Played{}, {event::Start{}, event::Stop{true}},
            "credential?, finish", Phase::Finished},
        {"failures in a row back off 1, 2, 4, 8, 10, 10 s", Played{},
            {event::Start{}, event::Credential{Outcome::Read}, event::Closed{1, 1006}, event::RetryDue{},
                event::Closed{2, 1006}, event::RetryDue{}, event::Closed{3, 1006}, event::RetryDue{},
                event::Closed{4, 1006}, event::RetryDue{}, event::Closed{5, 1006}, event::RetryDue{},
                event::Closed{6, 1006}},
            "credential?, open 1, not live, amber 1, retry 1, open 2, not live, amber 2, retry 2, open 3, "
            "not live, amber 3, retry 4, open 4, not live, amber 4, retry 8, open 5, not live, amber 5, "
            "retry 10, open 6, not live, amber 6, retry 10",
            Phase::BackingOff},
        {"an unannounced drop of a live connection: red, then a new one at once", streaming(),
            {event::Closed{1, 1011}}, "red 1, not live, amber 1, open 2 +handle", Phase::Connecting},
        {"a connection that dies in its first second waits the backoff", Played{},
            {event::Start{}, event::Credential{Outcome::Read}, event::SetUp{1}, event::Closed{1, 1011}},
            "credential?, open 1, audio→1, red 1, not live, amber 1, retry 1", Phase::BackingOff},
        {"goAway: the successor takes the audio at its setup; the old one drains, then closes", streaming(),
            {event::GoAway{1, 10.0}, event::SetUp{2}, event::WentLive{2}, event::Drained{1},
                event::Closed{1, 1000}},
            "open 2, audio→2, drain 1, green, close 1", Phase::Streaming},
        {"goAway without timeLeft hands over the same way", streaming(),
            {event::GoAway{1, std::nullopt}, event::SetUp{2}}, "open 2, audio→2, drain 1", Phase::Streaming},
        {"a second goAway during the hand-over opens no second successor", streaming(),
            {event::GoAway{1, 10.0}, event::GoAway{1, 5.0}, event::SetUp{2}}, "open 2, audio→2, drain 1",
            Phase::Streaming},
        {"the service closes the old one before the successor is set up: no error, the audio waits",
            streaming(), {event::GoAway{1, 2.0}, event::Closed{1, 1011}, event::SetUp{2}}, "open 2, audio→2",
            Phase::Streaming},
        {"… and if that successor then fails, the run reconnects as after any drop, resuming", streaming(),
            {event::GoAway{1, 2.0}, event::Closed{1, 1011}, event::Closed{2, 1006}, event::RetryDue{}},
            "open 2, not live, amber 2, retry 1, open 3 +handle", Phase::Connecting},
        {"a successor that fails while the old one streams is retried quietly", streaming(),
            {event::GoAway{1, 50.0}, event::Closed{2, 1006}, event::RetryDue{}, event::Closed{3, 1006},
                event::RetryDue{}, event::SetUp{4}},
            "open 2, retry 1, open 3, retry 2, open 4, audio→4, drain 1", Phase::Streaming},
        {"the old one closes while its successor waits to be retried: reconnect at once", streaming(),
            {event::GoAway{1, 50.0}, event::Closed{2, 1006}, event::Closed{1, 1011}},
            "open 2, retry 1, not live, amber 1, open 3 +handle", Phase::Connecting},
        {"the successor starts a session of its own: the old session is not resumed after the switch",
            streaming(),
            {event::GoAway{1, 10.0}, event::HandleKept{}, event::SetUp{2}, event::Closed{2, 1011},
                event::RetryDue{}},
            "open 2, audio→2, drain 1, red 2, not live, amber 2, retry 1, open 3", Phase::Connecting},
        {"… and resumes its own session once it sent a handle", streaming(),
            {event::GoAway{1, 10.0}, event::SetUp{2}, event::HandleKept{}, event::Stable{2},
                event::Closed{2, 1011}},
            "open 2, audio→2, drain 1, red 2, not live, amber 2, open 3 +handle", Phase::Connecting},
        {"a goAway on a successor still being set up hands over again once it is", streaming(),
            {event::GoAway{1, 10.0}, event::GoAway{2, 10.0}, event::SetUp{2}, event::SetUp{3}},
            "open 2, audio→2, drain 1, open 3, audio→3, drain 2", Phase::Streaming},
        {"stop while streaming: the last audio is answered for, then a close frame, then the end",
            streaming(), {event::Stop{}, event::Drained{1}, event::Closed{1, 1000}},
            "not live, flush 1, close 1, finish", Phase::Finished},
        {"… whose connection dies meanwhile ends as well, quietly", streaming(),
            {event::Stop{}, event::GoAway{1, 1.0}, event::RetryDue{}, event::Closed{1, 1011}},
            "not live, flush 1, finish", Phase::Finished},
        {"… and a quit meanwhile ends at once", streaming(), {event::Stop{}, event::Stop{true}},
            "not live, flush 1, close 1, finish", Phase::Finished},
        {"stop during a hand-over: the successor not yet set up is closed at once", streaming(),
            {event::GoAway{1, 10.0}, event::Stop{}, event::SetUp{2}, event::Closed{2, 1000},
                event::Drained{1}, event::Closed{1, 1000}},
            "open 2, not live, flush 1, close 2, close 2, close 1, finish", Phase::Finished},
        {"stop while the old one drains: both answer for their audio, then close", streaming(),
            {event::GoAway{1, 10.0}, event::SetUp{2}, event::Stop{}, event::Drained{1},
                event::Closed{1, 1000}, event::Drained{2}, event::Closed{2, 1000}},
            "open 2, audio→2, drain 1, not live, flush 2, close 1, close 2, finish", Phase::Finished},
        {"stop while backing off ends at once", Played{},
            {event::Start{}, event::Credential{Outcome::Read}, event::Closed{1, 1006}, event::Stop{}},
            "credential?, open 1, not live, amber 1, retry 1, not live, finish", Phase::Finished},
        {"a draining connection that closes is no error", streaming(),
            {event::GoAway{1, 10.0}, event::SetUp{2}, event::Closed{1, 1011}}, "open 2, audio→2, drain 1",
            Phase::Streaming},
        {"resumption refused with 1007: on without it at once; refused again: without the custom setup too",
            Played{},
            {event::Start{}, event::Credential{Outcome::Read}, event::Closed{1, 1007}, event::Closed{2, 1007},
                event::SetUp{3}},
            "credential?, open 1, open 2 -resumption, open 3 -resumption plain, note custom ignored, audio→3",
            Phase::Streaming},
        {"a refused handle at a reconnect: a new session, and a 1007 to that one turns resumption off",
            streaming(), {event::Closed{1, 1011}, event::Closed{2, 1008}, event::Closed{3, 1007}},
            "red 1, not live, amber 1, open 2 +handle, forget handle, open 3, open 4 -resumption",
            Phase::Connecting},
        {"events after the end change nothing", Played{},
            {event::Start{}, event::Stop{true}, event::RetryDue{}, event::Closed{1, 1011}},
            "credential?, finish", Phase::Finished},
    };
    for (const Case& c : cases) {
        // Works on a copy because the row is const and feeding events changes the run.
        Played r = c.run;
        for (const Event& e : c.events)
            r << e;
        // EXPECT rather than ASSERT, so that a mismatch still lets the phase be compared and the
        // remaining rows run. The row's name is the only thing in the message that says which one
        // failed.
        EXPECT_EQ(r.log, c.actions) << c.name;
        EXPECT_EQ(r.state.phase, c.phase) << c.name;
    }
}

// Whatever the service does, the run never asks again and again without a
// growing wait, nor goes on with what the service keeps refusing.
TEST(ConnectionMachine, NoRetryLoops)
{
    // Spells out the cause, which rows written as Closed{id, code} leave at its default. It can
    // outweigh the code: on a streaming run Closed{1, 1011} opens 2 at once, but with Cause::Quota
    // it waits 60 s first. Likewise a bare 1007 first gives up resumption, while one with
    // Cause::CustomSetup goes straight to "plain" and keeps resumption.
    const auto closed = [](long long id, int code, Cause cause) { return event::Closed{id, code, cause}; };
    // What resets the backoff is Stable, not a setup or going live. In the second row the losses
    // of 1 and 2 wait 1 s and 2 s. Connection 3 is reported stable, so 4 replaces it at once, and
    // the quick loss of 4 waits 1 s again instead of 4 s. In the row after it the handle is
    // forgotten because connection 2 had itself resumed and died early. Connection 3 began a new
    // session, so its handle survives an equally quick loss and 4 opens with "+handle".
    const Case cases[] = {
        {"connections that end soon after their setup, live or not, back off 1, 2, 4, 8", Played{},
            {event::Start{}, event::Credential{Outcome::Read}, event::SetUp{1}, event::WentLive{1},
                event::Closed{1, 1011}, event::RetryDue{}, event::SetUp{2}, event::WentLive{2},
                event::Closed{2, 1011}, event::RetryDue{}, event::SetUp{3}, event::Closed{3, 1011},
                event::RetryDue{}, event::SetUp{4}, event::WentLive{4}, event::Closed{4, 1011}},
            "credential?, open 1, audio→1, green, red 1, not live, amber 1, retry 1, open 2, audio→2, green, "
            "red 2, not live, amber 2, retry 2, open 3, audio→3, red 3, not live, amber 3, retry 4, open 4, "
            "audio→4, green, red 4, not live, amber 4, retry 8",
            Phase::BackingOff},
        {"one that stayed up starts the backoff over: its loss is replaced at once, a quick loss then waits "
         "1 s",
            Played{},
            {event::Start{}, event::Credential{Outcome::Read}, event::Closed{1, 1006}, event::RetryDue{},
                event::Closed{2, 1006}, event::RetryDue{}, event::SetUp{3}, event::Stable{3},
                event::Closed{3, 1011}, event::SetUp{4}, event::Closed{4, 1011}},
            "credential?, open 1, not live, amber 1, retry 1, open 2, not live, amber 2, retry 2, open 3, "
            "audio→3, red 3, not live, amber 3, open 4, audio→4, red 4, not live, amber 4, retry 1",
            Phase::BackingOff},
        {"a resumed session killed soon after its setup: forgotten, a new session next, backing off",
            streaming(),
            {event::Closed{1, 1011}, event::SetUp{2}, event::HandleKept{}, event::Closed{2, 1011},
                event::RetryDue{}, event::SetUp{3}, event::HandleKept{}, event::Closed{3, 1011},
                event::RetryDue{}},
            "red 1, not live, amber 1, open 2 +handle, audio→2, forget handle, red 2, not live, amber 2, "
            "retry 1, open 3, audio→3, red 3, not live, amber 3, retry 2, open 4 +handle",
            Phase::Connecting},
        {"quota used up after the setup: red with the service's reason, a minute's wait", streaming(),
            {closed(1, 1011, Cause::Quota), event::RetryDue{}},
            "not live, refused 1 retry 60, retry 60, open 2 +handle", Phase::Connecting},
        {"quota at the upgrade (HTTP 429): the same before any setup, again and again", Played{},
            {event::Start{}, event::Credential{Outcome::Read}, closed(1, 1006, Cause::Quota),
                event::RetryDue{}, closed(2, 1006, Cause::Quota)},
            "credential?, open 1, not live, refused 1 retry 60, retry 60, open 2, not live, refused 2 retry "
            "60, retry 60",
            Phase::BackingOff},
        {"a successor refused for quota is retried quietly while the old one streams", streaming(),
            {event::GoAway{1, 50.0}, closed(2, 1011, Cause::Quota), event::RetryDue{}},
            "open 2, retry 60, open 3", Phase::HandingOver},
        {"the service names the system instruction: the next setup goes without it for the run, with a note",
            Played{},
            {event::Start{}, event::Credential{Outcome::Read}, closed(1, 1007, Cause::CustomSetup),
                event::SetUp{2}, event::Stable{2}, event::Closed{2, 1011}, event::SetUp{3}},
            "credential?, open 1, open 2 plain, note custom ignored, audio→2, red 2, not live, amber 2, "
            "open 3 plain, audio→3",
            Phase::Streaming},
        {"a 1007 that outlasts resumption and the custom setup is the configuration's: red, a minute, "
         "then in full again",
            Played{},
            {event::Start{}, event::Credential{Outcome::Read}, event::Closed{1, 1007}, event::Closed{2, 1007},
                event::Closed{3, 1007}, event::RetryDue{}, event::Closed{4, 1007}},
            "credential?, open 1, open 2 -resumption, open 3 -resumption plain, not live, refused 3 retry "
            "60, retry 60, "
            "open 4, open 5 -resumption",
            Phase::Connecting},
    };
    // The waits cost no real time: a row supplies RetryDue itself where the wait is over. A row
    // whose last wait gets no RetryDue ends in BackingOff.
    for (const Case& c : cases) {
        Played r = c.run;
        for (const Event& e : c.events)
            r << e;
        EXPECT_EQ(r.log, c.actions) << c.name;
        EXPECT_EQ(r.state.phase, c.phase) << c.name;
    }
}

// Reads the roles in the state as well as the log, since two links marked as streaming at once
// need not show in the actions.
TEST(ConnectionMachine, AtMostOneConnectionTakesTheAudio)
{
    // goAway after goAway, with closes and refusals in between: whatever the
    // order, one streaming connection at most, and the audio always goes to it.
    Played r = streaming();
    // In turn: 2 takes over from 1, is told to go as well, its successor 3 is refused and 4 takes
    // that place. Connection 1 closes while draining, 4 takes over from 2, then 4 is told to go
    // and closes before its successor 5 is set up. The ids follow from the order of the opens, so
    // an event added in between can shift the later ones.
    const std::vector<Event> events{event::GoAway{1, 1.0}, event::SetUp{2}, event::GoAway{2, 1.0},
        event::Closed{3, 1008}, event::RetryDue{}, event::Closed{1, 1011}, event::SetUp{4}, event::Drained{2},
        event::GoAway{4, 1.0}, event::Closed{4, 1011}, event::SetUp{5}};
    for (const Event& e : events) {
        r << e;
        // Counted after each event, because a brief overlap would be gone again by the end of the
        // run. None at all is allowed too: between the close of 4 and the setup of 5 nothing
        // streams, hence "at most" and not "exactly" one.
        const auto streaming_links = std::count_if(r.state.links.begin(), r.state.links.end(),
            [](const Link& l) { return l.role == Role::Streaming; });
        EXPECT_LE(streaming_links, 1);
    }
    EXPECT_EQ(r.state.with_role(Role::Streaming)->id, 5);
    // Takes the log from its last "audio→" to the end, so this also checks that no action follows
    // it. Connection 4 is already closed when 5 is set up, so there is nothing left to drain. Had
    // it still been streaming, a "drain 4" would come after the switch.
    EXPECT_EQ(r.log.substr(r.log.rfind("audio→")), "audio→5");
}

} // namespace
