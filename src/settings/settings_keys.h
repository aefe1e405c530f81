#pragma once

#include "base/product.h"
#include "settings/config.h"

#include <QLatin1StringView>
#include <QString>
#include <QStringList>

#include <limits>
#include <memory>
#include <optional>

// Every key of the settings file, each written once: its name, the JSON type
// this program writes, its default and the rule it is read by. A hand-edited
// file may hold any JSON under any key; the rule says what such a value
// means, so every part of the program reads a key alike. The readers at the
// end are the only way the program reads a key; writers name the key by its
// `name`. Pure; any thread.
namespace settings {

// The JSON type a key holds when this program writes it (or, for the keys
// only a hand edit sets, the type it is meant to hold).
enum class JsonType { boolean, integer, integer_or_null, number, string, array };

// The reading rules. `value` is the stored member; nullptr when the key is
// absent.

// A JSON string as it is; any other value gives the default, and so does an
// empty string when `empty_is_default`.
struct Text {
    const char* fallback;
    bool empty_is_default = false;
    QString read(const Json* value) const;
};

// The text of an entry field: a JSON string as it is, a number in its JSON
// form (a hand-written 1025 for "1025"); any other value gives the default.
struct EntryText {
    const char* fallback;
    QString read(const Json* value) const;
};

// A truth value: absent gives the default; null, false, 0, 0.0 and "" are
// false; every other value (1, "yes", a non-empty list) is true.
struct Flag {
    bool fallback;
    bool read(const Json* value) const;
};

// A JSON integer; any other value (a text, a float, null) names nothing.
struct Index {
    std::optional<long long> read(const Json* value) const;
};

// An integer, or a text that spells one in decimal (blanks around allowed).
// One below `min` is of no use and gives the default, as does any other
// value; one above `max` is cut to `max`.
struct Whole {
    long long fallback;
    long long min = std::numeric_limits<long long>::min();
    long long max = std::numeric_limits<long long>::max();
    long long read(const Json* value) const;
};

// A number, or a text that spells a finite one (blanks around allowed).
// Absent and null give the default; any other value gives the default too,
// unless the rule is `strict`: then it gives nothing and the reader reports it.
struct Decimal {
    double fallback;
    bool strict = false;
    std::optional<double> read(const Json* value) const;
};

// Milliseconds: a number cut toward zero, or a text that spells a whole
// number (blanks around allowed; huge ones saturate); anything else gives the
// default. The result is clamped to [min, max].
struct Duration {
    int fallback;
    int min;
    int max;
    int read(const Json* value) const;
};

// A network port: an integer, or a text that spells one in decimal (blanks
// around allowed), in 0..65535 (0: any free port). Any other value, one out
// of range among them, gives the default: a port cut to the range would be
// some other program's.
struct Port {
    int fallback;
    int read(const Json* value) const;
};

// A web address: a JSON string with blanks around it removed. Absent, empty
// or any other value gives `*fallback`, or nothing when `fallback` is null.
struct Address {
    const QString* fallback;
    std::optional<QString> read(const Json* value) const;
};

// A list of names: a JSON array of strings. Absent and null give none; a
// value of another type, and each member that is no string, are left out and
// named in `ignored`, for the operator to see.
struct NameList {
    struct Names {
        QStringList names;
        QStringList ignored;
    };
    Names read(const Json* value) const;
};

template <typename Rule> struct Key {
    const char* name;
    JsonType type;
    Rule rule;
};

inline constexpr char DEFAULT_RULES_TEXT[]
    = "Context: this is a live event with an audience, such as a conference, service, lecture or "
      "broadcast. Use a clear, formal register suited to public speech, with correct terminology for the "
      "subject at hand. Never use profanity, vulgarity or crude language in the translation. If speech is "
      "unclear or ambiguous, choose the most plausible and respectful interpretation for a public event. "
      "Do not translate background noise or music into words.";

inline constexpr Key<Text> TARGET_LANGUAGE{"target_language", JsonType::string, {"Icelandic"}};
// Languages translated into besides the primary, by name; each is a live
// session of its own (see session/target_languages.h for the rules).
inline constexpr Key<NameList> EXTRA_TARGET_LANGUAGES{"extra_target_languages", JsonType::array, {}};
inline constexpr Key<Text> SOURCE_LANGUAGE{"source_language", JsonType::string, {"Auto-detect"}};
inline constexpr Key<Text> AUDIO_IN_NAME{"audio_in_name", JsonType::string, {""}};
inline constexpr Key<Index> AUDIO_IN_DEVICE{"audio_in_device", JsonType::integer, {}};
inline constexpr Key<Flag> AUDIO_OUT_ENABLED{"audio_out_enabled", JsonType::boolean, {false}};
// Absent, null or no integer: the system's default output.
inline constexpr Key<Index> AUDIO_OUT_DEVICE{"audio_out_device", JsonType::integer_or_null, {}};
// The output chosen in the dialog by name: indices shift as devices come and go.
inline constexpr Key<Text> AUDIO_OUT_NAME{"audio_out_name", JsonType::string, {""}};
inline constexpr Key<Decimal> MIC_GAIN{"mic_gain", JsonType::number, {1.0}};
inline constexpr Key<Flag> NOISE_GATE{"noise_gate", JsonType::boolean, {false}};
// On the 0..1 scale of the input level. A value that is no number stops the
// run's audio, which reports it.
inline constexpr Key<Decimal> GATE_THRESHOLD{
    "gate_threshold", JsonType::number, {.fallback = 0.15, .strict = true}};
inline constexpr Key<Flag> PROFANITY_FILTER{"profanity_filter", JsonType::boolean, {true}};
inline constexpr Key<Text> RULES{
    "rules", JsonType::string, {.fallback = DEFAULT_RULES_TEXT, .empty_is_default = true}};
inline constexpr Key<Flag> PP_ENABLED{"pp_enabled", JsonType::boolean, {false}};
inline constexpr Key<Text> PP_HOST{"pp_host", JsonType::string, {"localhost"}};
inline constexpr Key<EntryText> PP_PORT{"pp_port", JsonType::string, {"1025"}};
// The caption paging length of every output. Paging needs at least one
// character; the dialog saves up to 10^9 for "no limit".
inline constexpr Key<Whole> PP_MAX_CHARS{
    "pp_max_chars", JsonType::integer, {.fallback = 80, .min = 1, .max = 1'000'000'000}};
inline constexpr Key<Text> PP_TARGET{"pp_target", JsonType::string, {"Audience + Stage"}};
// The language each ProPresenter target shows, by name; empty: the primary.
inline constexpr Key<Text> PP_STAGE_LANGUAGE{"pp_stage_language", JsonType::string, {""}};
inline constexpr Key<Text> PP_AUDIENCE_LANGUAGE{"pp_audience_language", JsonType::string, {""}};
// What ProPresenter is sent: "caption" (the caption, paged at pp_max_chars)
// or "lines" (the two current lines, scrolling, of 42 characters).
inline constexpr Key<Text> PP_LAYOUT{"pp_layout", JsonType::string, {"caption"}};
// The caption screen's layout: "arrive" (as captions arrive), "rollup" or
// "blocks" (two lines of so many characters).
inline constexpr Key<Text> CAPTION_SCREEN_LAYOUT{"caption_screen_layout", JsonType::string, {"arrive"}};
inline constexpr Key<Whole> CAPTION_SCREEN_CHARS{
    "caption_screen_chars", JsonType::integer, {.fallback = 42, .min = 20, .max = 80}};
inline constexpr Key<Flag> OBS_ENABLED{"obs_enabled", JsonType::boolean, {false}};
// Written as text. Not range-checked here: the overlay server reports a port it
// cannot use.
inline constexpr Key<Whole> OBS_PORT{"obs_port", JsonType::string, {8899}};
// Captions into the OBS stream (CEA-608) through obs-websocket; its password
// is in the keychain. The port is written as text; the language is one of the
// run's by name (empty: the primary).
inline constexpr Key<Flag> OBS_CAPTIONS_ENABLED{"obs_captions_enabled", JsonType::boolean, {false}};
inline constexpr Key<Text> OBS_CAPTIONS_HOST{
    "obs_captions_host", JsonType::string, {.fallback = "localhost", .empty_is_default = true}};
inline constexpr Key<Port> OBS_CAPTIONS_PORT{"obs_captions_port", JsonType::string, {4455}};
inline constexpr Key<Text> OBS_CAPTIONS_LANGUAGE{"obs_captions_language", JsonType::string, {""}};
inline constexpr Key<Flag> CLOUD_OVERLAY_ENABLED{"cloud_overlay_enabled", JsonType::boolean, {false}};
// Captions into a YouTube live stream through its caption ingestion URL (kept
// in the keychain, not here), in the language named; empty: the primary.
inline constexpr Key<Flag> YOUTUBE_CAPTIONS_ENABLED{"youtube_captions_enabled", JsonType::boolean, {false}};
inline constexpr Key<Text> YOUTUBE_CAPTIONS_LANGUAGE{"youtube_captions_language", JsonType::string, {""}};
// Every language of a run into a self-hosted devidaz-relay at the address, as
// the event named; its publish token is in the keychain, not here.
inline constexpr Key<Flag> SELF_RELAY_ENABLED{"self_relay_enabled", JsonType::boolean, {false}};
inline constexpr Key<Text> SELF_RELAY_ADDRESS{"self_relay_address", JsonType::string, {""}};
inline constexpr Key<Text> SELF_RELAY_EVENT{"self_relay_event", JsonType::string, {""}};
// The event's name on the audience card; optional.
inline constexpr Key<Text> EVENT_NAME{"event_name", JsonType::string, {""}};
// Every run writes what the audience saw, per language, into the folder
// (empty: "Devidaz Azod Transcripts" in the home folder).
inline constexpr Key<Flag> TRANSCRIPTS_ENABLED{"transcripts_enabled", JsonType::boolean, {false}};
inline constexpr Key<Text> TRANSCRIPTS_FOLDER{"transcripts_folder", JsonType::string, {""}};
// Show control: start, stop, clear and mute from a control surface. HTTP needs
// the token kept in the keychain; OSC has no password. Each listens on
// loopback unless the operator allows the network for it, each with its own
// switch: allowing HTTP, which has a token, must not open OSC, which has none.
// On the network they listen on the chosen interface's address (empty: every
// interface). Ports are written as text.
inline constexpr Key<Flag> CONTROL_ENABLED{"control_enabled", JsonType::boolean, {false}};
inline constexpr Key<Port> CONTROL_PORT{"control_port", JsonType::string, {8898}};
inline constexpr Key<Flag> CONTROL_ALLOW_LAN{"control_allow_lan", JsonType::boolean, {false}};
inline constexpr Key<Text> CONTROL_INTERFACE{"control_interface", JsonType::string, {""}};
inline constexpr Key<Flag> OSC_ENABLED{"osc_enabled", JsonType::boolean, {false}};
inline constexpr Key<Port> OSC_PORT{"osc_port", JsonType::string, {8897}};
inline constexpr Key<Flag> OSC_ALLOW_LAN{"osc_allow_lan", JsonType::boolean, {false}};
inline constexpr Key<Flag> AI_NOTICE_SHOWN{"ai_notice_shown", JsonType::boolean, {false}};
// Only a hand edit sets the next six.
inline constexpr Key<Duration> VAD_SILENCE_MS{
    "vad_silence_ms", JsonType::integer, {.fallback = 800, .min = 200, .max = 5000}};
inline constexpr Key<Address> SERVER_URL{"server_url", JsonType::string, {&web::PRODUCT_SERVICE}};
inline constexpr Key<Address> RELAY_URL{"relay_url", JsonType::string, {&web::CAPTION_RELAY}};
inline constexpr Key<Address> LIVE_API_URL{"live_api_url", JsonType::string, {nullptr}};
// How long the Live API may stay silent (no message, no pong) before its
// connection counts as lost.
inline constexpr Key<Duration> LIVE_SILENCE_LIMIT_MS{
    "live_silence_limit_ms", JsonType::integer, {.fallback = 20000, .min = 5000, .max = 600000}};
// How far behind live a language may run: after a reconnection at most this
// much of the audio that waited is sent, older audio is skipped; live, a
// language that falls further behind skips to live.
inline constexpr Key<Duration> LIVE_MAX_LAG_MS{
    "live_max_lag_ms", JsonType::integer, {.fallback = 8000, .min = 2000, .max = 25000}};
// In the settings dialog's result only: the input device to start with; never saved.
inline constexpr Key<Index> DEVICE_INDEX{"device_index", JsonType::integer, {}};

// A settings map to read: the live Config (read through one snapshot) or a
// plain JSON object such as the settings dialog's input or result. Anything
// but an object reads as empty.
class Map {
public:
    Map(const Config& config); // NOLINT(google-explicit-constructor): readers take either
    Map(const Json& object); // NOLINT(google-explicit-constructor)

    // nullptr when the key is absent.
    const Json* find(const char* key) const;

private:
    std::shared_ptr<const Json> held_;
    const Json* object_;
};

// The typed readers, one per key.
QString target_language(Map map);
NameList::Names extra_target_languages(Map map);
QString source_language(Map map);
QString audio_in_name(Map map); // empty: none saved
std::optional<long long> audio_in_device(Map map);
bool audio_out_enabled(Map map);
std::optional<long long> audio_out_device(Map map); // nullopt: the system's default
QString audio_out_name(Map map); // empty: none saved
double mic_gain(Map map);
bool noise_gate(Map map);
std::optional<double> gate_threshold(Map map); // nullopt: a value that is no number
bool profanity_filter(Map map);
QString rules(Map map);
bool pp_enabled(Map map);
QString pp_host(Map map);
QString pp_port(Map map);
int pp_max_chars(Map map);
QString pp_target(Map map);
QString pp_stage_language(Map map); // empty: the primary
QString pp_audience_language(Map map); // empty: the primary
QString pp_layout(Map map);
QString caption_screen_layout(Map map);
int caption_screen_chars(Map map);
bool transcripts_enabled(Map map);
QString event_name(Map map); // trimmed
QString transcripts_folder(Map map); // the default folder when none is saved
bool control_enabled(Map map);
int control_port(Map map);
bool control_allow_lan(Map map); // HTTP on the network; else loopback only
QString control_interface(Map map); // trimmed; empty: every interface
bool osc_enabled(Map map);
int osc_port(Map map);
bool osc_allow_lan(Map map); // OSC on the network; else loopback only
bool obs_enabled(Map map);
long long obs_port(Map map);
bool obs_captions_enabled(Map map);
QString obs_captions_host(Map map); // trimmed; the default when empty
int obs_captions_port(Map map);
QString obs_captions_language(Map map); // empty: the primary
bool cloud_overlay_enabled(Map map);
bool youtube_captions_enabled(Map map);
QString youtube_captions_language(Map map); // empty: the primary
bool self_relay_enabled(Map map);
QString self_relay_address(Map map);
QString self_relay_event(Map map);
bool ai_notice_shown(Map map);
int vad_silence_ms(Map map);
int live_silence_limit_ms(Map map);
int live_max_lag_ms(Map map);
// Base address of the product web service, every trailing "/" removed.
QString server_base(Map map);
QString relay_url(Map map);
std::optional<QString> live_api_url(Map map); // nullopt: the service's own endpoint
std::optional<long long> device_index(Map map);

// A default as text, for the places that show or save it.
inline QString fallback_text(const Key<Text>& key)
{
    return QLatin1StringView(key.rule.fallback);
}
inline QString fallback_text(const Key<EntryText>& key)
{
    return QLatin1StringView(key.rule.fallback);
}
inline QString fallback_text(const Key<Whole>& key)
{
    return QString::number(key.rule.fallback);
}
inline QString fallback_text(const Key<Port>& key)
{
    return QString::number(key.rule.fallback);
}

} // namespace settings

// The source choice that names no language, the default of `source_language`.
inline const QString AUTO_DETECT = settings::fallback_text(settings::SOURCE_LANGUAGE);
// The instructions to the AI when the settings key "rules" is absent or empty.
inline const QString DEFAULT_RULES = settings::fallback_text(settings::RULES);
