/*
 * Writes, reads and deletes one secret on a worker thread, then checks from the test's own thread
 * that it is gone.
 */
#include "secrets/secret_store.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <thread>

namespace {

const QString KEY = QStringLiteral("test-secret-round-trip");

// Runs against the session's real keychain (gnome-keyring over D-Bus in the test rig).
TEST(SecretStore, RoundTripsThroughTheKeychainFromAWorkerThread)
{
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "no D-Bus session (run inside scripts/with-test-env)";
    // The process id tells this run's value from a leftover, and the ö shows that non-ASCII text
    // survives.
    const QString secret = QStringLiteral("AIza-test-ö-%1").arg(QCoreApplication::applicationPid());
    secrets::ReadResult read;
    std::thread worker([&] {
        ASSERT_TRUE(secrets::write_secret(KEY, secret).has_value());
        read = secrets::read_secret(KEY);
        ASSERT_TRUE(secrets::delete_secret(KEY).has_value());
    });
    worker.join();
    ASSERT_TRUE(read.value.has_value());
    EXPECT_TRUE(*read.value == secret);
    // A missing entry must read as no value, not as an unreachable keychain.
    const auto gone = secrets::read_secret(KEY);
    EXPECT_FALSE(gone.value.has_value());
    EXPECT_FALSE(gone.keychain_unavailable);
}

} // namespace
