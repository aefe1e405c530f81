#include "control/osc_command.h"

#include "control/control_log.h"

#include <QByteArrayView>
#include <QStringDecoder>

#include <lo/lo.h>

#include <cstdint>
#include <memory>

namespace {

using control_api::Action;

// Every address is this and an action's name, as the HTTP API names it.
constexpr std::string_view PREFIX = "/devidaz/";

constexpr std::string_view BUNDLE_TAG{"#bundle\0", 8};
constexpr std::size_t TIME_TAG_BYTES = 8;
constexpr std::size_t SIZE_BYTES = 4;
// Deep enough for any sender; bounds the recursion a crafted packet can ask for.
constexpr int MAX_BUNDLE_DEPTH = 8;

struct MessageFree {
    void operator()(void* message) const { lo_message_free(message); }
};
using Message = std::unique_ptr<void, MessageFree>;

std::optional<QString> string_argument(lo_message message)
{
    const char* types = lo_message_get_types(message);
    if (lo_message_get_argc(message) < 1 || !types || types[0] != LO_STRING)
        return std::nullopt;
    lo_arg* const* argv = lo_message_get_argv(message);
    if (!argv || !argv[0])
        return std::nullopt;
    // Stateless: a sequence cut off at the end is an error too, not held back.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString name = utf8(QByteArrayView(&argv[0]->s));
    if (utf8.hasError())
        return std::nullopt;
    return name;
}

void add_message(std::string_view bytes, std::vector<OscCommand>& commands)
{
    // liblo reads these bytes and copies what it keeps; it never writes them.
    void* data = const_cast<char*>(bytes.data());
    int result = 0;
    const Message message(lo_message_deserialise(data, bytes.size(), &result));
    const char* path = message ? lo_get_path(data, static_cast<ssize_t>(bytes.size())) : nullptr;
    if (!path) {
        qCDebug(control_log) << "OSC packet ignored: not a message, liblo error" << result;
        return;
    }
    if (auto command = osc_command(path, message.get()))
        commands.push_back(std::move(*command));
    else
        qCDebug(control_log) << "OSC message ignored:" << path;
}

std::uint32_t big_endian_u32(std::string_view bytes)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < SIZE_BYTES; ++i)
        value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    return value;
}

// False when the framing is broken (sizes that do not add up, too deep).
bool add_packet(std::string_view packet, int depth, std::vector<OscCommand>& commands)
{
    if (!packet.starts_with(BUNDLE_TAG)) {
        add_message(packet, commands);
        return true;
    }
    if (depth >= MAX_BUNDLE_DEPTH || packet.size() < BUNDLE_TAG.size() + TIME_TAG_BYTES)
        return false;
    std::string_view rest = packet.substr(BUNDLE_TAG.size() + TIME_TAG_BYTES);
    while (!rest.empty()) {
        if (rest.size() < SIZE_BYTES)
            return false;
        const std::uint32_t size = big_endian_u32(rest);
        rest.remove_prefix(SIZE_BYTES);
        if (size == 0 || size % 4 != 0 || size > rest.size())
            return false;
        if (!add_packet(rest.substr(0, size), depth + 1, commands))
            return false;
        rest.remove_prefix(size);
    }
    return true;
}

} // namespace

std::optional<OscCommand> osc_command(const char* path, lo_message message)
{
    if (!path || !message)
        return std::nullopt;
    const std::string_view address(path);
    if (!address.starts_with(PREFIX))
        return std::nullopt;
    const auto action = control_api::action_named(address.substr(PREFIX.size()));
    // Toggling is HTTP's alone: a repeated OSC message must not undo itself.
    if (!action || *action == Action::ToggleMute)
        return std::nullopt;
    if (!control_api::takes_name(*action))
        return OscCommand{*action, {}};
    auto name = string_argument(message);
    if (!name || (*action == Action::Language && name->isEmpty()))
        return std::nullopt;
    return OscCommand{*action, std::move(*name)};
}

std::vector<OscCommand> osc_packet_commands(std::string_view packet)
{
    std::vector<OscCommand> commands;
    if (!add_packet(packet, 0, commands)) {
        qCDebug(control_log) << "OSC bundle ignored: its framing is broken";
        return {};
    }
    return commands;
}
