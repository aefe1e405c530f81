#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// How one relay process runs: read from a key=value file and the command
// line (flags win). Publish tokens are read from their files at start and
// live only in memory; the config names the files, never a token.
namespace relay {

struct HostPort {
    std::string host;
    unsigned short port = 0;
    bool operator==(const HostPort&) const = default;
};

struct RelayConfig {
    std::string listen_address = "0.0.0.0";
    unsigned short port = 8089; // 0: any free port (tests)
    std::string redis_host = "127.0.0.1";
    unsigned short redis_port = 6379;
    // With Sentinels, the primary is asked of them before every connection
    // and redis_host/redis_port are not used.
    std::vector<HostPort> sentinels;
    std::string sentinel_master = "devidaz";
    // The language of the hosted-relay form ({"text": …}).
    std::string primary_language = "en";
    // Entries each stream keeps (XADD MAXLEN ~); a viewer away longer than
    // that resumes at the oldest kept.
    std::size_t stream_length = 500;
    std::size_t max_connections = 20000;
    std::size_t per_address = 64;
    std::chrono::milliseconds head_timeout{5000};
    std::chrono::milliseconds write_timeout{10000};
    std::chrono::milliseconds keepalive_interval{15000};
    // event name -> its publish token (from the token file)
    std::map<std::string, std::string> events;
};

struct ConfigResult {
    std::optional<RelayConfig> config;
    std::string error; // when no config
    bool show_help = false;
    bool show_version = false;
};

// Parses the command line; `--config FILE` is read first wherever it
// stands, then the other flags apply over it. A flag is a key with '-' for
// '_' if one likes (--sentinel-master).
ConfigResult parse_command_line(const std::vector<std::string>& args);

// Applies the lines of a config file (key = value, # comments) over
// `config`; the error names the first bad line.
std::optional<std::string> apply_config_text(std::string_view text, RelayConfig& config);

// "host:port, host:port, ..." (a port left out is `default_port`); none
// when an item is bad or the list is empty.
std::optional<std::vector<HostPort>> parse_host_list(std::string_view text, unsigned short default_port);

std::string help_text();

} // namespace relay
