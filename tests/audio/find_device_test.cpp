/*
 * Checks how saved settings are matched against the audio devices present, and how device labels
 * are written and parsed. Inputs are chosen by saved name, then saved index, then a name that
 * looks like an audio interface, then the first in the list. Outputs go from the saved device
 * straight to the system default. Both resolvers also report a saved device that was not found,
 * from which substitution_note builds the message for the user.
 */
#include "audio/device_label.h"
#include "audio/find_device.h"
#include "settings/config.h"

#include <gtest/gtest.h>

namespace {

// Two input channels and no output channels make the device count as an input only.
AudioDevice input(int index, const char* name)
{
    return {index, QString::fromUtf8(name), 2, 0};
}

struct FindCase {
    const char* name;
    std::vector<AudioDevice> inputs;
    Json saved;
    // Empty when no device can be chosen at all.
    std::optional<int> expected;
    const char* missing = nullptr; // the saved device reported as not found
};

TEST(ChooseInputDevice, FollowsNameThenIndexThenInterfaceThenFirstAndSaysWhatStandsIn)
{
    // Index 1 is left out on purpose, so a saved index of 1 matches nothing.
    const std::vector<AudioDevice> two = {input(0, "Built-in Microphone"), input(2, "Scarlett 2i2 USB")};
    // When both name and index fail, the name is the one reported: "Gone" with index 1 gives
    // device 2 and "Gone". A failed name is reported even if the index then finds a device, as in
    // the exact-match row. An index of the wrong JSON type counts as not saved, so "0" and 0.0
    // lead to 2 with nothing missing. With no inputs at all, nothing is reported either.
    const std::vector<FindCase> cases = {
        {"nothing saved prefers the interface", two, Json::object(), 2},
        {"saved index wins", two, {{"audio_in_device", 0}}, 0},
        {"saved name beats saved index", two,
            {{"audio_in_name", "Built-in Microphone"}, {"audio_in_device", 2}}, 0},
        {"unknown name and output-only index fall through", two,
            {{"audio_in_name", "Gone"}, {"audio_in_device", 1}}, 2, "Gone"},
        {"name match is exact", two, {{"audio_in_name", "built-in microphone"}, {"audio_in_device", 0}}, 0,
            "built-in microphone"},
        {"name match does not trim", two, {{"audio_in_name", " Built-in Microphone"}}, 2,
            " Built-in Microphone"},
        {"empty name is skipped", two, {{"audio_in_name", ""}, {"audio_in_device", 0}}, 0},
        {"index must be an integer", two, {{"audio_in_device", "0"}}, 2},
        {"float index is no integer", two, {{"audio_in_device", 0.0}}, 2},
        {"focusrite any case", {input(0, "Mic"), input(1, "FOCUSRITE USB")}, Json::object(), 1},
        {"first input otherwise", {input(3, "Mic"), input(5, "Line")}, {{"audio_in_device", 4}}, 3, "4"},
        {"lowest index of a shared name", {input(1, "USB"), input(4, "USB")}, {{"audio_in_name", "USB"}}, 1},
        {"no input", {}, {{"audio_in_device", 0}}, std::nullopt},
    };
    for (const auto& c : cases) {
        const Config config(c.saved);
        EXPECT_EQ(choose_input_device(c.inputs, config), c.expected) << c.name;
        // Both functions must agree on the index; resolve_input_device adds the missing device to
        // it.
        const InputChoice choice = resolve_input_device(c.inputs, config);
        EXPECT_EQ(choice.index, c.expected) << c.name;
        EXPECT_EQ(choice.missing, c.missing ? std::optional(QString::fromUtf8(c.missing)) : std::nullopt)
            << c.name;
    }
    const InputChoice gone = resolve_input_device(two, Config(Json{{"audio_in_name", "Gone"}}));
    EXPECT_EQ(gone.substitution_note(),
        QStringLiteral("Saved microphone 'Gone' not found — using 'Scarlett 2i2 USB'"));
    // Picking the interface with nothing saved is no substitution, so the note stays empty.
    EXPECT_EQ(resolve_input_device(two, Config()).substitution_note(), QString());
}

TEST(ChooseOutputDevice, AGoneSpeakerIsSaidAndTheSystemDefaultStandsIn)
{
    const std::vector<AudioDevice> outputs{
        {1, QStringLiteral("HDMI"), 0, 2}, {3, QStringLiteral("Speakers"), 0, 2}};
    // The arguments after the list are the saved name, the saved index and the system default's
    // index. The name wins here although index 7 does not exist and the default is 1.
    const OutputChoice moved = resolve_output_device(outputs, QStringLiteral("Speakers"), 7, 1);
    EXPECT_EQ(moved.index, 3);
    EXPECT_EQ(moved.substitution_note(), QString());

    // Index 1 is taken by another device since the name was saved.
    const OutputChoice gone = resolve_output_device(outputs, QStringLiteral("USB Headset"), 1, 3);
    // Unlike for inputs, a name that is gone does not fall back on the saved index: index 1
    // exists, yet the default 3 is taken.
    EXPECT_EQ(gone.index, 3);
    EXPECT_EQ(
        gone.substitution_note(), QStringLiteral("Saved speaker 'USB Headset' not found — using 'Speakers'"));
    EXPECT_EQ(resolve_output_device(outputs, QString(), 9, 3).missing, QStringLiteral("9"));

    // An empty name with no index means nothing was saved, so the default is used without
    // reporting anything missing.
    const OutputChoice nothing_saved = resolve_output_device(outputs, QString(), std::nullopt, 3);
    EXPECT_EQ(nothing_saved.index, 3);
    EXPECT_FALSE(nothing_saved.missing);
}

TEST(AudioDeviceList, SplitsInputsAndOutputsInIndexOrder)
{
    AudioDeviceList list;
    // The last two numbers are the input and output channel counts. A device with both belongs in
    // both lists, one with neither in none.
    list.devices = {{0, QStringLiteral("in"), 1, 0}, {1, QStringLiteral("out"), 0, 2},
        {2, QStringLiteral("both"), 2, 2}, {3, QStringLiteral("none"), 0, 0}};
    auto indices = [](const std::vector<AudioDevice>& devices) {
        std::vector<int> out;
        for (const auto& d : devices)
            out.push_back(d.index);
        return out;
    };
    EXPECT_EQ(indices(list.inputs()), (std::vector<int>{0, 2}));
    EXPECT_EQ(indices(list.outputs()), (std::vector<int>{1, 2}));
}

TEST(DeviceLabel, WritesAndReadsBack)
{
    EXPECT_EQ(device_label(3, QStringLiteral("Scarlett 2i2 USB: Audio (hw:1,0)")),
        QStringLiteral("3: Scarlett 2i2 USB: Audio (hw:1,0)"));

    struct Case {
        const char* label;
        // Empty for a label that must be refused; the name is then not compared.
        std::optional<int> index;
        const char* name;
    };
    // Only the first colon separates index from name, since device names contain colons
    // themselves. Blanks around the name are trimmed, and "0:" is valid with an empty name.
    const std::vector<Case> cases = {
        {"3: Scarlett 2i2 USB: Audio (hw:1,0)", 3, "Scarlett 2i2 USB: Audio (hw:1,0)"},
        {"12:  pulse  ", 12, "pulse"},
        {"0:", 0, ""},
        {"x: pulse", std::nullopt, ""},
        {"pulse", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_device_label(QString::fromUtf8(c.label));
        // Must be an ASSERT: the lines below dereference c.index, which is only allowed once both
        // sides are known to have a value.
        ASSERT_EQ(parsed.has_value(), c.index.has_value()) << c.label;
        if (parsed) {
            EXPECT_EQ(parsed->index, *c.index) << c.label;
            EXPECT_EQ(parsed->name, QString::fromUtf8(c.name)) << c.label;
        }
    }
}

} // namespace
