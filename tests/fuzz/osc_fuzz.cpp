// libFuzzer target for OSC show control: the input is one UDP packet as it
// comes off the socket. liblo decodes it as a message; when it is one, its
// path (lo_get_path) and the message go to osc_command, and the result must
// agree with what the receiver's own reading (osc_packet_commands) makes of
// the packet. Every command must be sound: a language only with Language, a
// language that is exactly its argument's UTF-8 (an initial byte-order mark
// dropped), never empty.
#include "control/osc_command.h"
#include "fuzz_check.h"

#include <lo/lo.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace {

struct MessageFree {
    void operator()(void* message) const { lo_message_free(message); }
};

// A language always has a name; only a speaker's may be empty; the others carry none.
void check_sound(const OscCommand& command)
{
    if (command.action == control_api::Action::Language)
        CHECK(!command.name.isEmpty());
    else if (command.action != control_api::Action::Speaker)
        CHECK(command.name.isEmpty());
}

void check_name(const OscCommand& command, lo_message message)
{
    CHECK(lo_message_get_argc(message) >= 1 && lo_message_get_types(message)[0] == LO_STRING);
    const std::string_view sent(&lo_message_get_argv(message)[0]->s);
    const QByteArray name = command.name.toUtf8();
    CHECK(sent == std::string_view(name) || sent == "\xEF\xBB\xBF" + name.toStdString());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view packet(reinterpret_cast<const char*>(data), size);
    const std::vector<OscCommand> commands = osc_packet_commands(packet);
    for (const OscCommand& command : commands)
        check_sound(command);

    // liblo only reads the bytes (libFuzzer stops the run if they change).
    void* bytes = const_cast<std::uint8_t*>(data);
    int result = 0;
    const std::unique_ptr<void, MessageFree> message(lo_message_deserialise(bytes, size, &result));
    if (!message)
        return 0;
    const char* path = lo_get_path(bytes, static_cast<ssize_t>(size));
    CHECK(path != nullptr);
    const std::optional<OscCommand> command = osc_command(path, message.get());
    if (command) {
        check_sound(*command);
        if (control_api::takes_name(command->action))
            check_name(*command, message.get());
    }
    // A packet that reads as a message is no bundle, so the receiver sees the same.
    CHECK(commands == (command ? std::vector{*command} : std::vector<OscCommand>{}));
    return 0;
}
