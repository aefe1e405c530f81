/*
 * Checks how control tokens are kept, made and replaced. A table drives ensure_control_token and
 * replace_control_token through an in-memory keychain, then compares the token, the error text and
 * the writes with what the row expects. A second test draws many tokens to look at their form and
 * uniqueness. The last one goes through the real keychain, where the calls depend on their order:
 * delete, make, fetch again, replace, read back, delete.
 */
#include "secrets/control_token.h"

#include <gtest/gtest.h>

#include <QSet>

#include <thread>
#include <vector>

using namespace secrets;

namespace {

// A keychain that answers a read as told and records what is written.
struct FakeKeychain {
    secrets::ReadResult stored;
    std::optional<QString> write_failure;
    std::vector<std::pair<QString, QString>> written;

    // Both lambdas hold this, so the fake must outlive the returned keychain; in the table test it
    // is a local that lasts for the whole row.
    TokenKeychain keychain()
    {
        TokenKeychain k;
        k.read = [this](const QString&) { return stored; };
        k.write = [this](const QString& key, const QString& value) -> tl::expected<void, QString> {
            // Recorded before the refusal, so a failed write still counts as an attempt: the
            // refused rows expect one entry here, not none.
            written.emplace_back(key, value);
            if (write_failure)
                return tl::unexpected(*write_failure);
            return {};
        };
        return k;
    }
};

// The value is set even for "", which keeps "an empty entry" apart from the default ReadResult,
// "no entry".
secrets::ReadResult holding(const char* value)
{
    secrets::ReadResult r;
    r.value = QString::fromUtf8(value);
    return r;
}

secrets::ReadResult failing(bool unavailable, const char* reason)
{
    secrets::ReadResult r;
    r.keychain_unavailable = unavailable;
    r.error = QString::fromUtf8(reason);
    return r;
}

} // namespace

// Tokens are compared with EXPECT_TRUE so that a failure never prints one.
TEST(ControlToken, KeepsTheStoredOneMakesOneWhenNeededAndNeverHidesAKeychainFault)
{
    // What the call should hand back: the token already in the keychain, a freshly made one, or no
    // token but an error.
    enum class Gives { stored, new_one, none };
    const struct {
        const char* name;
        bool replace;
        secrets::ReadResult stored;
        std::optional<QString> write_failure;
        Gives gives;
        const char* error;
    } cases[] = {
        {"stored", false, holding("tok-stored"), std::nullopt, Gives::stored, ""},
        {"none stored", false, {}, std::nullopt, Gives::new_one, ""},
        {"empty stored", false, holding(""), std::nullopt, Gives::new_one, ""},
        // A keychain that cannot be read may hold the token in use: not written over.
        {"no keyring", false, failing(true, "No keyring daemon"), std::nullopt, Gives::none,
            "No keyring daemon"},
        {"read refused", false, failing(false, "Locked"), std::nullopt, Gives::none, "Locked"},
        {"unavailable without a reason", false, failing(true, ""), std::nullopt, Gives::none,
            "the system keychain is not available"},
        {"write refused", false, {}, QStringLiteral("Read-only"), Gives::none, "Read-only"},
        {"replaced", true, holding("tok-stored"), std::nullopt, Gives::new_one, ""},
        {"replace refused", true, holding("tok-stored"), QStringLiteral("Read-only"), Gives::none,
            "Read-only"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeKeychain fake{c.stored, c.write_failure, {}};
        const ControlToken got
            = c.replace ? replace_control_token(fake.keychain()) : ensure_control_token(fake.keychain());
        EXPECT_EQ(got.error, QString::fromUtf8(c.error));
        for (const auto& [key, value] : fake.written) {
            EXPECT_EQ(key, secrets::CONTROL_TOKEN);
            EXPECT_FALSE(got.error.contains(value));
        }
        switch (c.gives) {
        case Gives::stored:
            EXPECT_TRUE(got.token == QStringLiteral("tok-stored"));
            EXPECT_TRUE(fake.written.empty());
            break;
        case Gives::new_one:
            // The ASSERTs guard the dereference and the index below. The length also tells new
            // from old: "tok-stored" has 10 characters, so a replace that returned it would fail
            // on 43.
            ASSERT_TRUE(got.token);
            EXPECT_EQ(got.token->size(), 43);
            ASSERT_EQ(fake.written.size(), 1u);
            EXPECT_TRUE(fake.written[0].second == *got.token);
            break;
        case Gives::none:
            EXPECT_FALSE(got.token);
            // A failed read must end before any write (0), while a refused write has been tried
            // exactly once (1).
            EXPECT_EQ(fake.written.size(), c.write_failure ? 1u : 0u);
            break;
        }
    }
}

TEST(ControlToken, NewTokensAreLongAndNeverRepeat)
{
    QSet<QString> seen;
    for (int i = 0; i < 100; ++i) {
        const QString token = new_control_token();
        EXPECT_EQ(token.size(), 43);
        EXPECT_FALSE(token.contains(u'=') || token.contains(u'+') || token.contains(u'/'));
        // A set drops duplicates, so one repeat among the 100 tokens would leave 99.
        seen.insert(token);
    }
    EXPECT_EQ(seen.size(), 100);
}

// Against the session's real keychain, on a worker as in the application.
// Only in the test rig: it writes the application's own entry, which on a
// desktop would be the operator's.
TEST(ControlToken, MadeOnceKeptAndReplacedInTheSystemKeychain)
{
    if (qEnvironmentVariableIsEmpty("DZ_RIG_DIR") || qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "writes the real token entry: only inside scripts/with-test-env";
    ControlToken first;
    ControlToken again;
    ControlToken replaced;
    secrets::ReadResult stored;
    // An ASSERT in here leaves only the lambda. The results then stay at their defaults, and the
    // check on the optionals after the join stops the test before they are dereferenced.
    std::thread worker([&] {
        // Start without an entry, so that the first call has to make a token instead of finding
        // one from an earlier run.
        ASSERT_TRUE(secrets::delete_secret(secrets::CONTROL_TOKEN));
        first = ensure_control_token();
        again = ensure_control_token();
        replaced = replace_control_token();
        stored = secrets::read_secret(secrets::CONTROL_TOKEN);
        ASSERT_TRUE(secrets::delete_secret(secrets::CONTROL_TOKEN));
    });
    worker.join();
    EXPECT_TRUE(first.error.isEmpty());
    ASSERT_TRUE(first.token && replaced.token && stored.value);
    EXPECT_TRUE(again.token == first.token);
    EXPECT_TRUE(*replaced.token != *first.token);
    EXPECT_TRUE(*stored.value == *replaced.token);
}
