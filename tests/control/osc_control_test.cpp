#include "control/osc_control.h"

#include "base/failure_text.h"
#include "base/threads/let_go_threads.h"
#include "outputs/lan_addresses.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <lo/lo.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using control_api::Action;
using namespace std::chrono_literals;
namespace asio = boost::asio;
using udp = asio::ip::udp;

namespace {

constexpr auto DEADLINE = 10s;

// What the receiver hands over, from its thread.
class Received {
public:
    void add(const std::vector<OscCommand>& commands)
    {
        {
            std::lock_guard lock(mutex_);
            commands_.insert(commands_.end(), commands.begin(), commands.end());
        }
        arrived_.notify_all();
    }

    // Waits until `count` commands have come or the deadline passes; all that came.
    std::vector<OscCommand> wait_for(std::size_t count)
    {
        std::unique_lock lock(mutex_);
        arrived_.wait_for(lock, DEADLINE, [&] { return commands_.size() >= count; });
        return commands_;
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<OscCommand> commands_;
};

struct AddressFree {
    void operator()(void* address) const { lo_address_free(address); }
};
using Address = std::unique_ptr<void, AddressFree>;

Address to(const QString& host, int port)
{
    return Address(lo_address_new(host.toLatin1().constData(), std::to_string(port).c_str()));
}

const QString LOOPBACK = QStringLiteral("127.0.0.1");

// Whether a UDP datagram to `host`:`port` meets a closed port: the system
// answers such a datagram with "port unreachable", which a connected socket
// reads as a refused connection. Nothing back by the deadline: unknown.
std::optional<bool> refused(const QString& host, int port)
{
    asio::io_context io;
    udp::socket probe(io);
    boost::system::error_code ec;
    probe.connect(
        udp::endpoint(asio::ip::make_address_v4(host.toStdString()), static_cast<unsigned short>(port)), ec);
    if (ec)
        return std::nullopt;
    // Not an OSC packet: a receiver that gets it by mistake does nothing.
    probe.send(asio::buffer("probe", 5), 0, ec);
    std::optional<bool> answer;
    char byte = 0;
    probe.async_receive(asio::buffer(&byte, 1), [&](const boost::system::error_code& e, std::size_t) {
        answer = e == asio::error::connection_refused;
    });
    io.run_for(DEADLINE);
    return answer;
}

OscCommand command(Action action, const QString& language = {})
{
    return {action, language};
}

} // namespace

TEST(OscControl, CommandsSentWithLibloArriveInOrder)
{
    Received received;
    OscControl control([&](const std::vector<OscCommand>& c) { received.add(c); });
    ASSERT_TRUE(control.start(0, false));
    ASSERT_GT(control.port(), 0);

    const Address address = to(LOOPBACK, control.port());
    lo_send(address.get(), "/devidaz/start", "");
    lo_send(address.get(), "/devidaz/language", "si", "Español", 1);
    lo_send(address.get(), "/devidaz/nothing", "");
    lo_send(address.get(), "/devidaz/language", "i", 2);
    // LO_TT_IMMEDIATE is a C compound literal, which C++ lacks.
    const lo_timetag immediate{0U, 1U};
    lo_bundle bundle = lo_bundle_new(immediate);
    lo_bundle_add_message(bundle, "/devidaz/mute", lo_message_new());
    lo_bundle_add_message(bundle, "/devidaz/clear", lo_message_new());
    lo_send_bundle(address.get(), bundle);
    lo_bundle_free_recursive(bundle);
    lo_send(address.get(), "/devidaz/stop", "");

    // One sender over loopback keeps its order, so what is ignored would
    // show up between the others.
    const std::vector<OscCommand> expected{command(Action::Start),
        command(Action::Language, QStringLiteral("Español")), command(Action::Mute), command(Action::Clear),
        command(Action::Stop)};
    EXPECT_EQ(received.wait_for(expected.size()), expected);
}

TEST(OscControl, OtherComputersReachItOnlyWhenAllowed)
{
    const QStringList lan = lan_ipv4_addresses();
    if (lan.isEmpty())
        GTEST_SKIP() << "no network interface but loopback";
    const QString host = lan.front();

    // Whether this machine tells a closed port apart at all (no firewall
    // dropping the answer), on a port just freed.
    int closed = 0;
    {
        asio::io_context io;
        udp::socket holder(io, udp::endpoint(asio::ip::address_v4::any(), 0));
        closed = holder.local_endpoint().port();
    }
    if (refused(host, closed) != true)
        GTEST_SKIP() << "no port-unreachable answer from " << host.toStdString();

    Received received;
    OscControl control([&](const std::vector<OscCommand>& c) { received.add(c); });
    ASSERT_TRUE(control.start(0, false));
    EXPECT_EQ(refused(host, control.port()), true);
    lo_send(to(LOOPBACK, control.port()).get(), "/devidaz/show", "");
    EXPECT_EQ(received.wait_for(1), std::vector{command(Action::Show)});

    ASSERT_TRUE(control.start(0, true));
    lo_send(to(host, control.port()).get(), "/devidaz/unmute", "");
    EXPECT_EQ(received.wait_for(2), (std::vector{command(Action::Show), command(Action::Unmute)}));
}

TEST(OscControl, StopJoinsItsThreadAndFreesThePort)
{
    int port = 0;
    {
        OscControl control([](const std::vector<OscCommand>&) {});
        ASSERT_TRUE(control.start(0, false));
        port = control.port();
        control.stop();
        EXPECT_EQ(control.port(), 0);
        EXPECT_EQ(LetGoThreads::running(), 0); // ended within the exit wait, not let go
        ASSERT_TRUE(control.start(port, false)); // at once
        EXPECT_EQ(control.port(), port);
    }
    // The destructor stopped it too.
    EXPECT_EQ(LetGoThreads::running(), 0);
    OscControl again([](const std::vector<OscCommand>&) {});
    EXPECT_TRUE(again.start(port, true));
}

TEST(OscControl, APortItCannotHaveIsAnAmberStatusAndNothingRuns)
{
    asio::io_context io;
    udp::socket holder(io, udp::endpoint(asio::ip::address_v4::loopback(), 0));
    const int taken = holder.local_endpoint().port();

    const struct {
        int port;
        bool allow_lan;
        QString reason;
    } cases[] = {
        {taken, false, QStringLiteral("Address already in use")},
        {taken, true, QStringLiteral("Address already in use")},
        {65536, false, QStringLiteral("port must be 0-65535")},
        {-1, false, QStringLiteral("port must be 0-65535")},
    };
    for (const auto& c : cases) {
        OscControl control([](const std::vector<OscCommand>&) { ADD_FAILURE() << "a command from nowhere"; });
        EXPECT_EQ(failure_text(control.start(c.port, c.allow_lan)),
            QStringLiteral("🟡 OSC control could not start on port %1: %2").arg(c.port).arg(c.reason))
            << c.port << ' ' << c.allow_lan;
        EXPECT_EQ(control.port(), 0);
    }
}
