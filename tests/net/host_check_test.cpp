#include "net/host_check.h"

#include <gtest/gtest.h>

namespace {

TEST(HostCheck, OnlyNamesOfThisComputerAndAddressesPass)
{
    const std::vector<std::string> names{"localhost", "hall-pc", "hall-pc.local"};
    const std::pair<const char*, bool> cases[] = {
        {"", true},
        {"localhost", true},
        {"LOCALHOST:8899", true},
        {"localhost.", true},
        {"127.0.0.1:8899", true},
        {"192.168.1.20", true},
        {"[::1]:8899", true},
        {"[fe80::1%25eth0]", true},
        {"Hall-PC:8899", true},
        {"hall-pc.local:8899", true},
        {"evil.example", false},
        {"hall-pc.evil.example", false},
        {"localhost.evil.example", false},
        {"192.168.1.20.nip.io", false},
        {"[::1", false},
        {"1.2.3", false},
    };
    for (const auto& [host, ours] : cases)
        EXPECT_EQ(net::host_is_ours(host, names), ours) << host;
}

TEST(HostCheck, ThisComputersNamesIncludeLocalhost)
{
    const auto names = net::own_host_names();
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), "localhost");
    for (const std::string& name : names)
        EXPECT_TRUE(net::host_is_ours(name + ":80", names)) << name;
}

} // namespace
