#include "relay/relay_config.h"

#include "relay/relay_protocol.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>

namespace relay {
namespace {

std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

template <class T> bool parse_number(std::string_view s, T& out, T lo, T hi)
{
    T v{};
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc{} || end != s.data() + s.size() || v < lo || v > hi)
        return false;
    out = v;
    return true;
}

std::optional<std::string> read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// "name token-file": the event and its publish token, read now.
std::optional<std::string> add_event(std::string_view value, RelayConfig& config)
{
    const auto space = value.find_first_of(" \t");
    const std::string_view name = value.substr(0, space);
    const std::string_view file
        = space == std::string_view::npos ? std::string_view{} : trim(value.substr(space));
    if (!valid_event_name(name) || file.empty())
        return "event wants \"<name> <token file>\", the name of [a-z0-9_-]";
    const auto token = read_file(std::string(file));
    if (!token)
        return "the token file of event " + std::string(name) + " cannot be read";
    const std::string_view t = trim(std::string_view(*token).substr(0, token->find('\n')));
    if (t.size() < 16)
        return "the token of event " + std::string(name) + " is shorter than 16 characters";
    config.events[std::string(name)] = std::string(t);
    return std::nullopt;
}

std::optional<std::string> apply(std::string_view key, std::string_view value, RelayConfig& c)
{
    using ms = std::chrono::milliseconds;
    long long n = 0;
    if (key == "listen") {
        c.listen_address = std::string(value);
        return std::nullopt;
    }
    if (key == "port")
        return parse_number<unsigned short>(value, c.port, 0, 65535) ? std::nullopt
                                                                     : std::optional<std::string>("bad port");
    if (key == "redis") {
        const auto colon = value.rfind(':');
        c.redis_host = std::string(value.substr(0, colon));
        if (colon != std::string_view::npos
            && !parse_number<unsigned short>(value.substr(colon + 1), c.redis_port, 1, 65535))
            return "bad Redis port";
        return c.redis_host.empty() ? std::optional<std::string>("bad Redis address") : std::nullopt;
    }
    if (key == "sentinels") {
        auto list = parse_host_list(value, 26379);
        if (!list)
            return "sentinels wants host:port[, host:port...]";
        c.sentinels = std::move(*list);
        return std::nullopt;
    }
    if (key == "sentinel_master") {
        // Sentinel's names are free text; ours stay to what a config line and
        // a log line carry without quoting.
        if (value.empty() || value.size() > 64
            || value.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_.")
                != std::string_view::npos)
            return "bad sentinel_master";
        c.sentinel_master = std::string(value);
        return std::nullopt;
    }
    if (key == "primary_language") {
        if (!valid_language(value))
            return "bad primary_language";
        c.primary_language = std::string(value);
        return std::nullopt;
    }
    if (key == "event")
        return add_event(value, c);
    struct Count {
        std::string_view key;
        std::size_t* field;
        long long lo, hi;
    };
    for (const Count& k : {Count{"stream_length", &c.stream_length, 10, 100000},
             Count{"max_connections", &c.max_connections, 1, 1000000},
             Count{"per_address", &c.per_address, 1, 1000000}}) {
        if (key != k.key)
            continue;
        if (!parse_number<long long>(value, n, k.lo, k.hi))
            return "bad " + std::string(key);
        *k.field = static_cast<std::size_t>(n);
        return std::nullopt;
    }
    struct Time {
        std::string_view key;
        ms* field;
    };
    for (const Time& k : {Time{"head_timeout_ms", &c.head_timeout},
             Time{"write_timeout_ms", &c.write_timeout}, Time{"keepalive_ms", &c.keepalive_interval}}) {
        if (key != k.key)
            continue;
        if (!parse_number<long long>(value, n, 10, 3600000))
            return "bad " + std::string(key);
        *k.field = ms(n);
        return std::nullopt;
    }
    return "unknown key " + std::string(key);
}

} // namespace

std::optional<std::vector<HostPort>> parse_host_list(std::string_view text, unsigned short default_port)
{
    std::vector<HostPort> out;
    while (true) {
        const auto comma = text.find(',');
        const std::string_view item = trim(text.substr(0, comma));
        const auto colon = item.rfind(':');
        HostPort hp{std::string(item.substr(0, colon)), default_port};
        if (hp.host.empty() || hp.host.find_first_of(" \t:") != std::string::npos
            || (colon != std::string_view::npos
                && !parse_number<unsigned short>(item.substr(colon + 1), hp.port, 1, 65535)))
            return std::nullopt;
        out.push_back(std::move(hp));
        if (out.size() > 16)
            return std::nullopt;
        if (comma == std::string_view::npos)
            break;
        text.remove_prefix(comma + 1);
    }
    return out;
}

std::optional<std::string> apply_config_text(std::string_view text, RelayConfig& config)
{
    std::size_t number = 0;
    while (!text.empty()) {
        ++number;
        const auto nl = text.find('\n');
        std::string_view line = trim(text.substr(0, nl));
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        if (line.empty() || line.front() == '#')
            continue;
        const auto eq = line.find('=');
        if (eq == std::string_view::npos)
            return "line " + std::to_string(number) + ": no '='";
        if (auto e = apply(trim(line.substr(0, eq)), trim(line.substr(eq + 1)), config))
            return "line " + std::to_string(number) + ": " + *e;
    }
    return std::nullopt;
}

ConfigResult parse_command_line(const std::vector<std::string>& args)
{
    ConfigResult r;
    RelayConfig c;
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] != "--config")
            continue;
        const auto text = read_file(args[i + 1]);
        if (!text) {
            r.error = "cannot read the config file";
            return r;
        }
        if (auto e = apply_config_text(*text, c)) {
            r.error = "config: " + *e;
            return r;
        }
    }
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            r.show_help = true;
            return r;
        }
        if (a == "--version") {
            r.show_version = true;
            return r;
        }
        if (!a.starts_with("--") || i + 1 >= args.size()) {
            r.error = "unknown argument " + a;
            return r;
        }
        std::string key = a.substr(2);
        std::replace(key.begin(), key.end(), '-', '_');
        const std::string& value = args[++i];
        if (key == "config")
            continue;
        if (auto e = apply(key, value, c)) {
            r.error = "--" + key + ": " + *e;
            return r;
        }
    }
    if (c.events.empty()) {
        r.error = "no event: add \"event = <name> <token file>\" to the config or --event \"<name> <file>\"";
        return r;
    }
    r.config = std::move(c);
    return r;
}

std::string help_text()
{
    return "Usage: devidaz-relay [--config FILE] [--KEY VALUE]...\n"
           "Serves live captions per language to remote viewers, stored in Redis Streams.\n"
           "\n"
           "Keys (in the config file as key = value, or as --key value):\n"
           "  listen ADDRESS           listen address (0.0.0.0)\n"
           "  port N                   listen port (8089)\n"
           "  redis HOST[:PORT]        Redis server (127.0.0.1:6379), without Sentinels\n"
           "  sentinels HOST:PORT[,HOST:PORT...]\n"
           "                           Redis Sentinels to ask for the primary before each\n"
           "                           connection (the port defaults to 26379); then\n"
           "                           redis is not used\n"
           "  sentinel_master NAME     the primary's name in Sentinel (devidaz);\n"
           "                           as a flag also --sentinel-master\n"
           "  event NAME TOKEN_FILE    an event and the file holding its publish token;\n"
           "                           repeat for more events\n"
           "  primary_language LANG    language of {\"text\": ...} posts (en)\n"
           "  stream_length N          entries kept per stream (500)\n"
           "  max_connections N        open connections (20000)\n"
           "  per_address N            connections of one client address (64)\n"
           "  head_timeout_ms, write_timeout_ms, keepalive_ms\n"
           "\n"
           "Viewers: /e/NAME (page), /e/NAME/events?lang=, /e/NAME/caption?lang=, /e/NAME/languages\n"
           "Publishers: POST /e/NAME/publish with Authorization: Bearer TOKEN\n"
           "  --help, --version\n";
}

} // namespace relay
