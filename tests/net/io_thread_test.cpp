#include "net/io_thread.h"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <QLoggingCategory>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#ifdef __linux__
#include <pthread.h>
#endif

using namespace std::chrono_literals;

namespace {

Q_LOGGING_CATEGORY(io_test_log, "dz.test.io")

// Far longer than any step takes: only a hung thread reaches it.
constexpr auto HANG = 10s;

TEST(IoThread, GoesOnPastHandlersThatThrowOnANamedThread)
{
    net::IoThread io("dz-test-io", io_test_log, "test");
    io.start();
    boost::asio::post(io.context(), [] { throw std::runtime_error("one step fails"); });
    boost::asio::post(io.context(), [] { throw 7; });
    std::promise<std::string> name;
    boost::asio::post(io.context(), [&name] {
        char buffer[16] = "";
#ifdef __linux__
        pthread_getname_np(pthread_self(), buffer, sizeof buffer);
#endif
        name.set_value(buffer);
    });
    auto ran = name.get_future();
    ASSERT_EQ(ran.wait_for(HANG), std::future_status::ready);
#ifdef __linux__
    EXPECT_EQ(ran.get(), "dz-test-io");
#endif
}

TEST(IoThread, StopIsPromptWithWorkPendingAndRunsNothingAfter)
{
    net::IoThread io("dz-test-io", io_test_log, "test");
    boost::asio::steady_timer far(io.context(), 1h);
    std::atomic<bool> fired = false;
    far.async_wait([&fired](boost::system::error_code) { fired = true; });
    std::promise<void> running;
    boost::asio::post(io.context(), [&running] { running.set_value(); });
    io.start();
    ASSERT_EQ(running.get_future().wait_for(HANG), std::future_status::ready);

    const auto before = std::chrono::steady_clock::now();
    io.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
    std::atomic<bool> late = false;
    boost::asio::post(io.context(), [&late] { late = true; });
    io.stop(); // a second stop is harmless
    EXPECT_FALSE(fired);
    EXPECT_FALSE(late);
}

TEST(IoThread, EndsWithItsOwnerStartedOrNot)
{
    {
        net::IoThread never_started("dz-test-io", io_test_log, "test");
    }
    std::promise<void> running;
    {
        net::IoThread io("dz-test-io", io_test_log, "test");
        boost::asio::post(io.context(), [&running] { running.set_value(); });
        io.start();
        ASSERT_EQ(running.get_future().wait_for(HANG), std::future_status::ready);
    } // a thread left joinable here would end the process
}

} // namespace
