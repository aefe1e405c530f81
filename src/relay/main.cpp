#include "relay/relay_config.h"
#include "relay/relay_server.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

// devidaz-relay: serves captions per language to remote viewers through
// Redis Streams; see packaging/relay/README.md.
int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    const relay::ConfigResult parsed = relay::parse_command_line(args);
    if (parsed.show_help) {
        std::fputs(relay::help_text().c_str(), stdout);
        return 0;
    }
    if (parsed.show_version) {
        std::printf("devidaz-relay %s\n", DZ_APP_VERSION);
        return 0;
    }
    if (!parsed.config) {
        std::fprintf(stderr, "devidaz-relay: %s\n", parsed.error.c_str());
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    relay::RelayServer server(*parsed.config);
    if (const auto error = server.start()) {
        std::fprintf(stderr, "devidaz-relay: %s\n", error->c_str());
        return 1;
    }
    // The main thread only waits for SIGINT or SIGTERM, then stops the
    // server's threads in order.
    boost::asio::io_context stop_io;
    boost::asio::signal_set stop_signals(stop_io, SIGINT, SIGTERM);
    stop_signals.async_wait([](const boost::system::error_code&, int) {});
    stop_io.run();
    server.stop();
    return 0;
}
