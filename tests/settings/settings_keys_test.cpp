#include "settings/settings_keys.h"

#include <gtest/gtest.h>

#include <QDir>

#include <functional>
#include <string>
#include <vector>

namespace {

using settings::JsonType;
using settings::Map;

std::string shown(const QString& value)
{
    return value.toStdString();
}
std::string shown(bool value)
{
    return value ? "true" : "false";
}
std::string shown(long long value)
{
    return std::to_string(value);
}
std::string shown(int value)
{
    return std::to_string(value);
}
std::string shown(double value)
{
    return QString::number(value).toStdString();
}
// The names read, then what was ignored after a "|".
std::string shown(const settings::NameList::Names& value)
{
    QString text = value.names.join(QLatin1Char(','));
    if (!value.ignored.isEmpty())
        text += QLatin1Char('|') + value.ignored.join(QLatin1Char(','));
    return text.toStdString();
}
template <typename T> std::string shown(const std::optional<T>& value)
{
    return value ? shown(*value) : "none";
}

// A key's typed reader, with its result as text.
struct Reader {
    const char* key;
    JsonType type;
    std::function<std::string(Map)> read;
};

template <typename Rule, typename Result> Reader reader(const settings::Key<Rule>& key, Result (*read)(Map))
{
    return {key.name, key.type, [read](Map map) { return shown(read(map)); }};
}

struct Sample {
    const char* stored; // JSON text
    std::string read;
};

struct Row {
    Reader reader;
    std::string absent;
    Sample right; // of the type the program writes
    Sample wrong; // of another type
    std::vector<Sample> hand_edited; // what an operator may type into the file
};

bool fits(JsonType type, const Json& value)
{
    switch (type) {
    case JsonType::boolean:
        return value.is_boolean();
    case JsonType::integer:
        return value.is_number_integer();
    case JsonType::integer_or_null:
        return value.is_number_integer() || value.is_null();
    case JsonType::number:
        return value.is_number();
    case JsonType::string:
        return value.is_string();
    case JsonType::array:
        return value.is_array();
    }
    return false;
}

std::vector<Row> rows()
{
    using namespace settings;
    const std::string service = web::PRODUCT_SERVICE.toStdString();
    const std::string relay = web::CAPTION_RELAY.toStdString();
    return {
        {reader(TARGET_LANGUAGE, target_language), "Icelandic", {R"("Swedish")", "Swedish"},
            {"42", "Icelandic"}, {{R"("Klingon")", "Klingon"}}},
        {reader(EXTRA_TARGET_LANGUAGES, extra_target_languages), "",
            {R"(["Spanish", "Ukrainian"])", "Spanish,Ukrainian"}, {R"("Spanish")", "|\"Spanish\""},
            {{"null", ""}, {R"(["Spanish", 7, null, {"a": 1}])", R"(Spanish|7,null,{"a":1})"}, {"[]", ""}}},
        {reader(SOURCE_LANGUAGE, source_language), "Auto-detect", {R"("Swedish")", "Swedish"},
            {R"(["Swedish"])", "Auto-detect"}, {{"null", "Auto-detect"}}},
        {reader(AUDIO_IN_NAME, audio_in_name), "", {R"("Line In \u00f6")", "Line In ö"},
            {R"({"name": "mic"})", ""}, {{R"(" Mic ")", " Mic "}}},
        {reader(AUDIO_IN_DEVICE, audio_in_device), "none", {"3", "3"}, {R"("first")", "none"},
            {{R"("3")", "none"}, {"3.0", "none"}}},
        {reader(AUDIO_OUT_ENABLED, audio_out_enabled), "false", {"true", "true"}, {"[]", "false"},
            {{"1", "true"}, {R"("yes")", "true"}, {"0", "false"}}},
        {reader(AUDIO_OUT_DEVICE, audio_out_device), "none", {"4", "4"}, {R"("speaker")", "none"},
            {{"null", "none"}, {R"("4")", "none"}}},
        {reader(AUDIO_OUT_NAME, audio_out_name), "", {R"("USB Headset")", "USB Headset"}, {"4", ""},
            {{"null", ""}}},
        {reader(MIC_GAIN, mic_gain), "1", {"2.5", "2.5"}, {"[2]", "1"},
            {{R"(" 2.5 ")", "2.5"}, {"7", "7"}, {R"("loud")", "1"}, {"null", "1"}, {R"("inf")", "1"}}},
        {reader(NOISE_GATE, noise_gate), "false", {"true", "true"}, {R"("")", "false"},
            {{"1", "true"}, {"null", "false"}}},
        {reader(GATE_THRESHOLD, gate_threshold), "0.15", {"0.3", "0.3"}, {"[0.1]", "none"},
            {{R"("0.2")", "0.2"}, {"null", "0.15"}, {R"("loud")", "none"}}},
        {reader(PROFANITY_FILTER, profanity_filter), "true", {"false", "false"}, {"[]", "false"},
            {{"0", "false"}, {"null", "false"}, {R"("yes")", "true"}}},
        {reader(RULES, rules), DEFAULT_RULES_TEXT, {R"("Be brief.")", "Be brief."}, {"7", DEFAULT_RULES_TEXT},
            {{R"("")", DEFAULT_RULES_TEXT}}},
        {reader(PP_ENABLED, pp_enabled), "false", {"true", "true"}, {"{}", "false"}, {{R"("yes")", "true"}}},
        {reader(PP_HOST, pp_host), "localhost", {R"("10.0.0.2")", "10.0.0.2"}, {"127", "localhost"},
            {{R"("")", ""}}},
        {reader(PP_PORT, pp_port), "1025", {R"("1026")", "1026"}, {"[1025]", "1025"},
            {{"1026", "1026"}, {"true", "1025"}}},
        {reader(PP_MAX_CHARS, pp_max_chars), "80", {"40", "40"}, {R"("eighty")", "80"},
            {{R"(" 120 ")", "120"}, {"0", "80"}, {"5000000000", "1000000000"}, {"40.0", "80"}}},
        {reader(PP_TARGET, pp_target), "Audience + Stage", {R"("Audience only")", "Audience only"},
            {"false", "Audience + Stage"}, {{R"("Stage")", "Stage"}}},
        {reader(PP_STAGE_LANGUAGE, pp_stage_language), "", {R"("English")", "English"}, {"1", ""}, {}},
        {reader(PP_AUDIENCE_LANGUAGE, pp_audience_language), "", {R"("Spanish")", "Spanish"}, {"[]", ""}, {}},
        {reader(OBS_ENABLED, obs_enabled), "false", {"true", "true"}, {"0", "false"}, {{"1", "true"}}},
        {reader(OBS_PORT, obs_port), "8899", {R"("9000")", "9000"}, {R"({"port": 9000})", "8899"},
            {{"9000", "9000"}, {R"(" 9001 ")", "9001"}, {R"("88a9")", "8899"}, {"70000", "70000"}}},
        {reader(OBS_CAPTIONS_ENABLED, obs_captions_enabled), "false", {"true", "true"}, {"0", "false"}, {}},
        {reader(OBS_CAPTIONS_HOST, obs_captions_host), "localhost", {R"("10.0.0.5")", "10.0.0.5"},
            {"1", "localhost"},
            {{R"("")", "localhost"}, {R"(" obs.local ")", "obs.local"}, {R"(" ")", "localhost"}}},
        {reader(OBS_CAPTIONS_PORT, obs_captions_port), "4455", {R"("4460")", "4460"}, {"[4455]", "4455"},
            {{"4460", "4460"}, {R"(" 4461 ")", "4461"}, {"70000", "4455"}, {R"("")", "4455"}}},
        {reader(OBS_CAPTIONS_LANGUAGE, obs_captions_language), "", {R"("Spanish")", "Spanish"}, {"1", ""},
            {}},
        {reader(CLOUD_OVERLAY_ENABLED, cloud_overlay_enabled), "false", {"true", "true"}, {R"("")", "false"},
            {{R"("yes")", "true"}}},
        {reader(YOUTUBE_CAPTIONS_ENABLED, youtube_captions_enabled), "false", {"true", "true"},
            {R"("")", "false"}, {}},
        {reader(YOUTUBE_CAPTIONS_LANGUAGE, youtube_captions_language), "", {R"("Spanish")", "Spanish"},
            {"3", ""}, {}},
        {reader(SELF_RELAY_ENABLED, self_relay_enabled), "false", {"true", "true"}, {R"("")", "false"}, {}},
        {reader(SELF_RELAY_ADDRESS, self_relay_address), "",
            {R"("https://relay.example.org")", "https://relay.example.org"}, {"1", ""}, {}},
        {reader(SELF_RELAY_EVENT, self_relay_event), "", {R"("show")", "show"}, {"[]", ""}, {}},
        {reader(PP_LAYOUT, pp_layout), "caption", {R"("lines")", "lines"}, {"2", "caption"}, {}},
        {reader(CAPTION_SCREEN_LAYOUT, caption_screen_layout), "arrive", {R"("rollup")", "rollup"},
            {"2", "arrive"}, {}},
        {reader(CAPTION_SCREEN_CHARS, caption_screen_chars), "42", {"32", "32"}, {R"("wide")", "42"},
            {{"19", "42"}, {"200", "80"}, {R"(" 37 ")", "37"}}},
        {reader(TRANSCRIPTS_ENABLED, transcripts_enabled), "false", {"true", "true"}, {R"("")", "false"}, {}},
        {reader(CONTROL_ENABLED, control_enabled), "false", {"true", "true"}, {"[]", "false"},
            {{"1", "true"}}},
        // A port out of range is no port at all: the default, never the nearest one.
        {reader(CONTROL_PORT, control_port), "8898", {R"("9000")", "9000"}, {"[9000]", "8898"},
            {{"9000", "9000"}, {R"(" 9001 ")", "9001"}, {R"("0")", "0"}, {R"("65535")", "65535"},
                {"65536", "8898"}, {R"("-1")", "8898"}, {R"("88a9")", "8898"}, {"9000.0", "8898"},
                {R"("")", "8898"}, {"null", "8898"}}},
        {reader(CONTROL_ALLOW_LAN, control_allow_lan), "false", {"true", "true"}, {R"("")", "false"},
            {{R"("yes")", "true"}}},
        {reader(CONTROL_INTERFACE, control_interface), "", {R"("192.168.1.20")", "192.168.1.20"},
            {"true", ""}, {{R"(" 10.0.0.2 ")", "10.0.0.2"}}},
        {reader(OSC_ALLOW_LAN, osc_allow_lan), "false", {"true", "true"}, {"0", "false"}, {}},
        {reader(OSC_ENABLED, osc_enabled), "false", {"true", "true"}, {"0", "false"}, {}},
        {reader(OSC_PORT, osc_port), "8897", {R"("9001")", "9001"}, {"true", "8897"},
            {{"53000", "53000"}, {"70000", "8897"}}},
        {reader(AI_NOTICE_SHOWN, ai_notice_shown), "false", {"true", "true"}, {"[]", "false"},
            {{"1", "true"}}},
        {reader(VAD_SILENCE_MS, vad_silence_ms), "800", {"1200", "1200"}, {R"("long")", "800"},
            {{R"(" 300 ")", "300"}, {"750.9", "750"}, {"100", "200"}, {R"("99999999999999999999")", "5000"},
                {R"("750.9")", "800"}}},
        {reader(LIVE_SILENCE_LIMIT_MS, live_silence_limit_ms), "20000", {"30000", "30000"}, {"[]", "20000"},
            {{"1000", "5000"}, {R"(" 45000 ")", "45000"}, {"9999999", "600000"}}},
        {reader(LIVE_MAX_LAG_MS, live_max_lag_ms), "8000", {"12000", "12000"}, {"[]", "8000"},
            {{"500", "2000"}, {"99999", "25000"}}},
        {reader(SERVER_URL, server_base), service, {R"("http://127.0.0.1:9/x///")", "http://127.0.0.1:9/x"},
            {"9", service}, {{R"(" ")", service}, {R"(" http://h/ ")", "http://h"}}},
        {reader(RELAY_URL, relay_url), relay,
            {R"("http://127.0.0.1:9/caption")", "http://127.0.0.1:9/caption"}, {"7", relay},
            {{R"("")", relay}, {R"(" https://r.example/c ")", "https://r.example/c"}}},
        {reader(LIVE_API_URL, live_api_url), "none", {R"("ws://127.0.0.1:9")", "ws://127.0.0.1:9"},
            {"9", "none"}, {{R"("  ")", "none"}}},
        {reader(DEVICE_INDEX, device_index), "none", {"4", "4"}, {R"("4")", "none"}, {{"4.0", "none"}}},
    };
}

TEST(SettingsKeys, EachKeyReadsAbsentRightWrongAndHandEditedValues)
{
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.reader.key);
        EXPECT_EQ(row.reader.read(Json::object()), row.absent);
        // A map that is no object holds no keys.
        EXPECT_EQ(row.reader.read(Json::array({row.reader.key, Json::parse(row.right.stored)})), row.absent);
        EXPECT_TRUE(fits(row.reader.type, Json::parse(row.right.stored)));
        EXPECT_FALSE(fits(row.reader.type, Json::parse(row.wrong.stored)));

        std::vector<Sample> samples{row.right, row.wrong};
        samples.insert(samples.end(), row.hand_edited.begin(), row.hand_edited.end());
        for (const Sample& sample : samples) {
            const Json map{{row.reader.key, Json::parse(sample.stored)}};
            EXPECT_EQ(row.reader.read(map), sample.read) << sample.stored;
            EXPECT_EQ(row.reader.read(Config(map)), sample.read) << sample.stored << " through Config";
        }
    }
}

TEST(SettingsKeys, JsonTextIsAStringOrANumberElseTheFallback)
{
    const Json object = Json::parse(R"({"s": "1.17 ", "i": 8899, "f": 1.5, "b": true, "n": null, "l": [1]})");
    const std::pair<const char*, const char*> cases[]
        = {{"s", "1.17 "}, {"i", "8899"}, {"f", "1.5"}, {"b", "-"}, {"n", "-"}, {"l", "-"}, {"missing", "-"}};
    for (const auto& [key, text] : cases)
        EXPECT_EQ(
            settings::json_text(settings::member(object, key), QStringLiteral("-")), QString::fromUtf8(text))
            << key;
    EXPECT_EQ(settings::member(Json::array({"s"}), "s"), nullptr);
}

} // namespace

TEST(SettingsKeys, TheTranscriptsFolderIsTheSavedOneOrTheDefault)
{
    const QString fallback = QDir::home().filePath(QStringLiteral("Devidaz Azod Transcripts"));
    EXPECT_EQ(settings::transcripts_folder(Json::object()), fallback);
    EXPECT_EQ(settings::transcripts_folder(Json{{"transcripts_folder", "  "}}), fallback);
    EXPECT_EQ(settings::transcripts_folder(Json{{"transcripts_folder", 7}}), fallback);
    EXPECT_EQ(settings::transcripts_folder(Json{{"transcripts_folder", "/srv/words"}}),
        QStringLiteral("/srv/words"));
}
