#include "settings_editor/editor_command.h"
#include "settings_editor/settings_form.h"
#include "settings_editor/settings_values.h"
#include "update/version_compare.h"

#include <gtest/gtest.h>

namespace settings_editor {
namespace {

TEST(SettingsValues, MaxCharsIsAWholeNumberOfAtLeastTwenty)
{
    const std::pair<const char*, int> cases[] = {{"12", 20}, {"-5", 20}, {"150", 150}, {"", 80}, {"abc", 80},
        {" 40 ", 40}, {"+30", 30}, {"12.5", 80}, {"20", 20}, {"99999999999999", 1'000'000'000}};
    for (const auto& [typed, expected] : cases)
        EXPECT_EQ(max_chars_value(QString::fromUtf8(typed)), expected) << typed;
}

TEST(SettingsValues, EntriesAreTrimmedWithFallbacksWhenEmpty)
{
    EXPECT_EQ(port_value(QStringLiteral("  "), QStringLiteral("8899")), QStringLiteral("8899"));
    EXPECT_EQ(port_value(QString(), QStringLiteral("1025")), QStringLiteral("1025"));
    EXPECT_EQ(port_value(QStringLiteral(" 80a "), QStringLiteral("1025")), QStringLiteral("80a"));
    EXPECT_EQ(host_value(QStringLiteral("  ")), QStringLiteral("localhost"));
    EXPECT_EQ(host_value(QStringLiteral(" 10.0.0.5\t")), QStringLiteral("10.0.0.5"));
    EXPECT_EQ(rules_value(QStringLiteral(" \n ")), DEFAULT_RULES);
    EXPECT_EQ(rules_value(QStringLiteral("\n Be formal. \n")), QStringLiteral("Be formal."));
    EXPECT_DOUBLE_EQ(threshold_value(0.123456), 0.123);
    EXPECT_DOUBLE_EQ(threshold_value(0.1505), 0.151);
}

TEST(SettingsValues, DeviceLabelsSplitAtTheFirstColon)
{
    const auto parts = split_device_label(QStringLiteral("3: Scarlett 2i2: USB "));
    EXPECT_EQ(parts.index, 3);
    EXPECT_EQ(parts.name, QStringLiteral("Scarlett 2i2: USB"));
    EXPECT_EQ(split_device_label(QStringLiteral("7")).name, QString());
    EXPECT_EQ(split_device_label(QStringLiteral("7")).index, 7);
    EXPECT_EQ(device_label({12, QStringLiteral("Mic")}), QStringLiteral("12: Mic"));
}

TEST(SettingsValues, ChoicesFallBackToTheNamedEntryThenTheFirst)
{
    const QStringList languages{
        QStringLiteral("Afrikaans"), QStringLiteral("Icelandic"), QStringLiteral("Swedish")};
    EXPECT_EQ(pick_choice(languages, QStringLiteral("Swedish"), QStringLiteral("Icelandic")),
        QStringLiteral("Swedish"));
    EXPECT_EQ(pick_choice(languages, std::nullopt, QStringLiteral("Icelandic")), QStringLiteral("Icelandic"));
    // A saved value that is not in the list picks the list's first entry.
    EXPECT_EQ(pick_choice(languages, QStringLiteral("Klingon"), QStringLiteral("Afrikaans")),
        QStringLiteral("Afrikaans"));
}

const std::vector<AudioDevice> INPUTS{{0, QStringLiteral("Built-in Microphone")},
    {2, QStringLiteral("USB FOCUSRITE interface")}, {5, QStringLiteral("Line In")}};

TEST(DevicePreselection, InputRulesInOrder)
{
    struct Case {
        const char* config;
        std::optional<int> row;
    };
    const Case cases[] = {
        {R"({"audio_in_name": "Line In", "audio_in_device": 0})", 2},
        // A saved name that matches nothing falls to the saved index.
        {R"({"audio_in_name": "Gone", "audio_in_device": 0})", 0},
        {R"({"audio_in_name": "Gone", "audio_in_device": 9})", 1},
        {R"({"audio_in_device": "0"})", 1}, // a text is no index
        {R"({"audio_in_name": ""})", 1},
        {R"({})", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(preselect_input(INPUTS, Json::parse(c.config)), c.row) << c.config;
    EXPECT_EQ(preselect_input({{4, QStringLiteral("A")}, {7, QStringLiteral("B")}}, Json::object()), 0);
    EXPECT_EQ(preselect_input({}, Json::object()), std::nullopt);
}

TEST(DevicePreselection, OutputPrefersSavedNameThenIndexThenSystemDefault)
{
    const std::vector<AudioDevice> outputs{
        {1, QStringLiteral("HDMI")}, {3, QStringLiteral("Speakers")}, {13, QStringLiteral("Headphones")}};
    struct Case {
        const char* config;
        std::optional<int> default_output;
        std::optional<int> row;
    };
    const Case cases[] = {
        {R"({"audio_out_device": 13})", 3, 2},
        {R"({"audio_out_name": "Headphones", "audio_out_device": 1})", 3, 2}, // the index moved
        // A saved device that is gone: the system default, never the first row.
        {R"({"audio_out_name": "Gone", "audio_out_device": 13})", 3, 1},
        {R"({"audio_out_device": 42})", 3, 1},
        {R"({"audio_out_device": null})", 3, 1},
        {R"({"audio_out_device": "13"})", 3, 1}, // a text is no index
        {R"({})", std::nullopt, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(preselect_output(outputs, Json::parse(c.config), c.default_output), c.row) << c.config;
    EXPECT_EQ(preselect_output({}, Json{{"audio_out_device", 1}}, 1), std::nullopt);
}

TEST(SettingsResult, MembersInTheSavedOrderWithFallbacks)
{
    SettingsForm form;
    form.input_label = QStringLiteral("4: Scarlett 2i2 USB");
    form.source_language = QStringLiteral("Auto-detect");
    form.target_language = QStringLiteral("Swedish");
    form.rules = QStringLiteral("   ");
    form.pp_host = QStringLiteral("  ");
    form.pp_port = QString();
    form.pp_max_chars = QStringLiteral("12");
    form.pp_target = QStringLiteral("Audience only");
    form.obs_port = QStringLiteral(" 80x ");
    form.control_port = QStringLiteral(" 9100 ");
    form.gate_threshold = 0.2345;
    form.caption_screen_chars = QStringLiteral(" 37 ");
    const auto result = build_settings_result(form);
    ASSERT_TRUE(result);
    std::vector<std::string> keys;
    for (const auto& [key, value] : result->items())
        keys.push_back(key);
    const std::vector<std::string> expected{"device_index", "audio_in_device", "audio_in_name",
        "source_language", "target_language", "extra_target_languages", "profanity_filter", "rules",
        "pp_enabled", "pp_host", "pp_port", "pp_max_chars", "pp_target", "pp_stage_language",
        "pp_audience_language", "pp_layout", "caption_screen_layout", "caption_screen_chars", "obs_enabled",
        "obs_port", "obs_captions_enabled", "obs_captions_host", "obs_captions_port", "obs_captions_language",
        "cloud_overlay_enabled", "self_relay_enabled", "self_relay_address", "self_relay_event",
        "youtube_captions_enabled", "youtube_captions_language", "event_name", "transcripts_enabled",
        "transcripts_folder", "control_enabled", "control_port", "control_allow_lan", "control_interface",
        "osc_enabled", "osc_port", "osc_allow_lan", "audio_out_enabled", "audio_out_device", "audio_out_name",
        "noise_gate", "gate_threshold"};
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(result->at("device_index"), 4);
    EXPECT_EQ(result->at("audio_in_name"), "Scarlett 2i2 USB");
    EXPECT_EQ(result->at("rules"), DEFAULT_RULES.toStdString());
    EXPECT_EQ(result->at("pp_host"), "localhost");
    EXPECT_EQ(result->at("pp_port"), "1025");
    EXPECT_EQ(result->at("pp_max_chars"), 20);
    EXPECT_EQ(result->at("caption_screen_layout"), "arrive");
    EXPECT_EQ(result->at("caption_screen_chars"), 37);
    EXPECT_EQ(result->at("obs_port"), "80x");
    EXPECT_EQ(result->at("control_port"), "9100");
    EXPECT_EQ(result->at("osc_port"), "8897"); // left empty
    EXPECT_TRUE(result->at("audio_out_device").is_null());
    EXPECT_EQ(result->at("audio_out_name"), "");
    EXPECT_DOUBLE_EQ(result->at("gate_threshold").get<double>(), 0.235);

    form.output_label = QStringLiteral("13: Headphones");
    const auto chosen = build_settings_result(form);
    EXPECT_EQ(chosen->at("audio_out_device"), 13);
    EXPECT_EQ(chosen->at("audio_out_name"), "Headphones");
    // A stand-in for a saved output that is gone leaves the saved one alone.
    form.keep_saved_output = true;
    const auto kept = build_settings_result(form);
    EXPECT_FALSE(kept->contains("audio_out_device"));
    EXPECT_FALSE(kept->contains("audio_out_name"));

    form.input_label.reset();
    EXPECT_FALSE(build_settings_result(form));
}

TEST(VersionCompare, DigitOnlyPiecesFromTheLeft)
{
    struct Case {
        const char* running;
        const char* latest;
        bool older;
    };
    const Case cases[]
        = {{"1.16", "1.17", true}, {"1.16", "1.16.1", true}, {"1.16", "1.9", false}, {"1.16", "1.16", false},
            {"1.16", "2", true}, {"1.16", "", false}, {"1.16", "1.16b", false}, {"1.16b", "1.2", true},
            {"1.016", "1.16", false}, {"1.16", "1.99999999999999999999999", true}, {"1.16", "v2", false}};
    for (const Case& c : cases)
        EXPECT_EQ(dialogs::is_older(QString::fromUtf8(c.running), QString::fromUtf8(c.latest)), c.older)
            << c.running << " vs " << c.latest;
    EXPECT_EQ(dialogs::version_pieces(QStringLiteral("1.16b.3")),
        (QStringList{QStringLiteral("1"), QStringLiteral("3")}));
    EXPECT_EQ(dialogs::compare_versions(QStringLiteral("1.9"), QStringLiteral("1.16")), -1);
}

TEST(EditorCommand, SystemEditorPerPlatformWithThePathAsOneArgument)
{
    const QString path = QStringLiteral("/home/a b/.devidaz-azod-blocklist.txt; rm -rf ~");
    const auto mac = editor_command(path, Platform::mac);
    EXPECT_EQ(mac.program, QStringLiteral("open"));
    EXPECT_EQ(mac.arguments, (QStringList{QStringLiteral("-t"), path}));
    EXPECT_EQ(editor_command(path, Platform::windows).program, QStringLiteral("notepad.exe"));
    const auto other = editor_command(path, Platform::other);
    EXPECT_EQ(other.program, QStringLiteral("xdg-open"));
    EXPECT_EQ(other.arguments, QStringList{path});
}

} // namespace
} // namespace settings_editor
