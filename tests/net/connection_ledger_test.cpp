#include "net/connection_ledger.h"

#include <gtest/gtest.h>

namespace {

using boost::asio::ip::make_address;

// One other computer takes its share and no more; this computer is served
// from the room kept for it when the others have taken theirs; a released
// connection frees its place.
TEST(ConnectionLedger, OneAddressTakesItsShareAndThisComputerKeepsItsRoom)
{
    net::ConnectionLedger ledger(
        {.max_connections = 10, .per_address = 3, .kept_for_local = 4}, {make_address("192.168.1.5")});
    const auto laptop = make_address("192.168.1.66");
    int admitted = 0;
    for (int i = 0; i < 100; ++i)
        admitted += ledger.admit(laptop);
    EXPECT_EQ(admitted, 3);
    EXPECT_TRUE(ledger.admit(make_address("192.168.1.67"))) << "a phone beside it";
    EXPECT_TRUE(ledger.admit(make_address("192.168.1.68")));
    EXPECT_TRUE(ledger.admit(make_address("192.168.1.69")));
    EXPECT_FALSE(ledger.admit(make_address("192.168.1.70"))) << "the others' six places are taken";
    for (const char* local : {"127.0.0.1", "::1", "::ffff:127.0.0.1", "192.168.1.5"})
        EXPECT_TRUE(ledger.admit(make_address(local))) << local;
    EXPECT_FALSE(ledger.admit(make_address("127.0.0.1"))) << "the server is full";
    EXPECT_EQ(ledger.held(), 10u);

    ledger.release(laptop);
    EXPECT_TRUE(ledger.admit(make_address("::ffff:192.168.1.66"))) << "the same laptop, IPv4-mapped";
    EXPECT_FALSE(ledger.admit(laptop));
    ledger.release(make_address("::1"));
    EXPECT_FALSE(ledger.admit(make_address("192.168.1.70"))) << "a local place came free";
    EXPECT_TRUE(ledger.admit(make_address("127.0.0.1")));
}

TEST(ConnectionLedger, OnlyTheLoopbackAClientHereUsesIsLocal)
{
    const net::ConnectionLedger ledger({}, {make_address("10.0.0.2")});
    const std::pair<const char*, bool> cases[]
        = {{"127.0.0.1", true}, {"::1", true}, {"::ffff:127.0.0.1", true}, {"10.0.0.2", true},
            {"::ffff:10.0.0.2", true}, {"127.0.0.2", false}, {"10.0.0.3", false}, {"fe80::1", false}};
    for (const auto& [address, local] : cases)
        EXPECT_EQ(ledger.is_local(make_address(address)), local) << address;
}

} // namespace
