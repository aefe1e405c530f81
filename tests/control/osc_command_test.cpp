/*
 * Checks how OSC messages and raw packets turn into lists of control commands, and which input
 * must give none. The helpers build messages with liblo from a list of typed arguments, serialise
 * them to the bytes of a packet, and frame such packets into bundles by hand. The first test feeds
 * each row to the parser both as a liblo message and as wire bytes, so the two entry points must
 * agree. The bundle tests work on bytes alone, with valid nesting first and then packets that are
 * cut, mislabelled or nested too deeply.
 */
#include "control/osc_command.h"

#include <gtest/gtest.h>

#include <lo/lo.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using control_api::Action;

namespace {

// One argument of a test message: its OSC type and what it holds.
struct Arg {
    char type;
    // Read for the types s, S and b; i and f read the number instead, and T reads neither.
    std::string text = {};
    std::int32_t number = 0;
};
// Takes the bytes as they are, so a row can carry text that is not valid UTF-8.
Arg s(std::string text)
{
    return {'s', std::move(text)};
}
Arg i(std::int32_t number)
{
    return {'i', {}, number};
}

// liblo messages are plain void pointers, which unique_ptr cannot delete without being told how.
struct MessageFree {
    void operator()(void* message) const { lo_message_free(message); }
};
using Message = std::unique_ptr<void, MessageFree>;

Message message_of(const std::vector<Arg>& args)
{
    Message message(lo_message_new());
    for (const Arg& arg : args) {
        switch (arg.type) {
        case 's':
            lo_message_add_string(message.get(), arg.text.c_str());
            break;
        case 'S':
            lo_message_add_symbol(message.get(), arg.text.c_str());
            break;
        case 'i':
            lo_message_add_int32(message.get(), arg.number);
            break;
        case 'f':
            lo_message_add_float(message.get(), float(arg.number));
            break;
        case 'T':
            lo_message_add_true(message.get());
            break;
        // The message keeps its own copy of the blob, so this one is freed here. Its length is
        // passed along because a blob has no terminator.
        case 'b': {
            const lo_blob blob = lo_blob_new(std::int32_t(arg.text.size()), arg.text.data());
            lo_message_add_blob(message.get(), blob);
            lo_blob_free(blob);
            break;
        }
        default:
            // Marks the test as failed but carries on, with this argument left out of the message.
            ADD_FAILURE() << "no such test argument type " << arg.type;
        }
    }
    return message;
}

// The message as a sender puts it on the wire.
std::string wire(const char* path, const std::vector<Arg>& args)
{
    const Message message = message_of(args);
    std::size_t size = 0;
    // With a null buffer liblo allocates one with malloc and reports its size, so the bytes are
    // copied out and then released with free.
    void* bytes = lo_message_serialise(message.get(), path, nullptr, &size);
    std::string packet(static_cast<const char*>(bytes), size);
    std::free(bytes);
    return packet;
}

// A bundle framing `elements` (messages or bundles), with a time tag far in
// the future.
std::string bundle(const std::vector<std::string>& elements)
{
    // The length is given because the header holds null bytes, which would otherwise end the
    // string after "#bundle". It is 16 bytes: 8 for the name and 8 for the time tag.
    std::string packet("#bundle\0\x7f\xff\xff\xff\0\0\0\0", 16);
    for (const std::string& element : elements) {
        const auto size = std::uint32_t(element.size());
        // Each element follows its size as four bytes, highest first: a 20-byte message gets 00 00
        // 00 14.
        for (int shift = 24; shift >= 0; shift -= 8)
            packet += char((size >> shift) & 0xff);
        packet += element;
    }
    return packet;
}

// The second value also carries the speaker's name; actions without text leave it empty.
OscCommand command(Action action, const QString& language = {})
{
    return {action, language};
}

} // namespace

TEST(OscCommand, EachAddressIsOneActionAndALanguageNeedsAStringFirst)
{
    const struct {
        const char* path;
        std::vector<Arg> args;
        std::optional<OscCommand> expected;
    } cases[] = {
        {"/devidaz/start", {}, command(Action::Start)},
        {"/devidaz/stop", {}, command(Action::Stop)},
        {"/devidaz/clear", {}, command(Action::Clear)},
        {"/devidaz/show", {}, command(Action::Show)},
        {"/devidaz/mute", {}, command(Action::Mute)},
        {"/devidaz/unmute", {}, command(Action::Unmute)},
        // Desks often send a 1 (button down) or a level along.
        {"/devidaz/stop", {i(1), s("x")}, command(Action::Stop)},
        {"/devidaz/mute", {{'f', {}, 1}}, command(Action::Mute)},
        {"/devidaz/language", {s("Spanish")}, command(Action::Language, QStringLiteral("Spanish"))},
        {"/devidaz/language", {s("Español"), i(2)}, command(Action::Language, QStringLiteral("Español"))},
        {"/devidaz/language", {s("日本語")}, command(Action::Language, QStringLiteral("日本語"))},
        {"/devidaz/language", {}, std::nullopt},
        {"/devidaz/language", {i(5)}, std::nullopt},
        {"/devidaz/language", {i(1), s("Spanish")}, std::nullopt},
        {"/devidaz/language", {{'S', "Spanish"}}, std::nullopt},
        {"/devidaz/language", {{'b', "Spanish"}}, std::nullopt},
        {"/devidaz/language", {{'T'}}, std::nullopt}, // an argument without data
        {"/devidaz/language", {s("")}, std::nullopt},
        {"/devidaz/language", {s("Espa\xf1ol")}, std::nullopt}, // Latin-1
        {"/devidaz/language", {s("Espa\xc3")}, std::nullopt}, // cut inside a character
        {"/devidaz/language", {s("\xc0\xaf")}, std::nullopt}, // overlong
        {"/devidaz/language", {s("\xed\xa0\x80")}, std::nullopt}, // a surrogate
        // A speaker may be nobody: the empty string clears the name.
        {"/devidaz/speaker", {s("Pastor Ann")}, command(Action::Speaker, QStringLiteral("Pastor Ann"))},
        {"/devidaz/speaker", {s("")}, command(Action::Speaker, QString())},
        {"/devidaz/speaker", {i(1)}, std::nullopt},
        {"/devidaz/speaker", {s("Ann\xc3")}, std::nullopt},
        {"/devidaz/START", {}, std::nullopt},
        {"/devidaz/start/", {}, std::nullopt},
        {"/devidaz", {}, std::nullopt},
        {"/devidaz/toggle-mute", {}, std::nullopt}, // HTTP only
        {"/devidaz/*", {}, std::nullopt}, // patterns would fire several actions at once
        {"/devidaz/st?rt", {}, std::nullopt},
        {"/api/v1/start", {}, std::nullopt},
        {"", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        const Message message = message_of(c.args);
        EXPECT_EQ(osc_command(c.path, message.get()), c.expected) << c.path;
        // The same off the wire.
        const std::vector<OscCommand> expected
            = c.expected ? std::vector{*c.expected} : std::vector<OscCommand>{};
        // A row that expects no command must give an empty list here, any other row a list of
        // exactly one.
        EXPECT_EQ(osc_packet_commands(wire(c.path, c.args)), expected) << c.path;
    }
}

TEST(OscCommand, BundlesGiveTheirCommandsInOrderAtOnce)
{
    const std::string start = wire("/devidaz/start", {});
    const std::string language = wire("/devidaz/language", {s("Spanish")});
    const std::string unknown = wire("/other", {i(1)});
    const std::vector<OscCommand> start_spanish{
        command(Action::Start), command(Action::Language, QStringLiteral("Spanish"))};

    EXPECT_EQ(osc_packet_commands(bundle({start, language})), start_spanish);
    // Nesting does not change the order: the start lies two bundles deep and the language three,
    // with an ignored address between them.
    EXPECT_EQ(
        osc_packet_commands(bundle({bundle({start}), unknown, bundle({bundle({language})})})), start_spanish);
    // "junk" is four bytes long, so the framing stays intact and only that element is skipped.
    EXPECT_EQ(osc_packet_commands(bundle({start, "junk", language})), start_spanish);
    // A bundle of just its 16-byte header is valid and holds no commands.
    EXPECT_TRUE(osc_packet_commands(bundle({})).empty());
}

TEST(OscCommand, BrokenPacketsGiveNothing)
{
    const std::string start = wire("/devidaz/start", {});
    std::string longer_than_sent = bundle({start});
    // Byte 19 is the lowest byte of the first element's size, right after the 16-byte header. It
    // now claims 24 bytes where only 20 follow.
    longer_than_sent[19] = char(start.size() + 4);
    // Each round wraps the packet once more, adding 20 bytes. The result is framed correctly, so
    // its 64 levels are the only reason for it to be refused.
    std::string deep = start;
    for (int depth = 0; depth < 64; ++depth)
        deep = bundle({deep});

    // The cuts follow from the padding to four bytes. The start message is 16 bytes of address and
    // 4 of type tags, so dropping 4 leaves the address alone. The language message is 20 of
    // address, 4 of tags and 8 of text, so 28 bytes end after "Span" with no terminator.
    const std::string broken[] = {
        "", "hello", std::string("#bundle\0", 8), // no time tag
        bundle({start}).substr(0, 18), // cut inside an element's size
        bundle({start, "abc"}), // a size that is no multiple of four
        longer_than_sent, deep, start.substr(0, start.size() - 4), // a message without its type tags
        wire("/devidaz/language", {s("Spanish")}).substr(0, 28), // cut inside its argument
    };
    // A broken packet is dropped whole: the valid start ahead of "abc" must not come through
    // either.
    for (const std::string& packet : broken)
        EXPECT_TRUE(osc_packet_commands(packet).empty()) << packet.size() << " bytes";
}
