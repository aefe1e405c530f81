/*
 * Turns the loosely typed JSON settings into typed values, putting a default in place of a value
 * that is absent or of no use. An accessor takes a Map, looks its key up there and hands the found
 * JSON value, or nullptr, to the rule stored with that key; the rule alone decides what is
 * accepted, clamped or replaced. A few accessors then trim the text or put in a default of their
 * own. Nothing here writes settings or keeps state between calls. Passing a Config where a Map is
 * wanted takes a fresh snapshot per call, so settings that must agree with each other should be
 * read through one Map.
 */
#include "settings/settings_keys.h"

#include <QDir>

#include <algorithm>
#include <cmath>

namespace settings {
namespace {

// Goes by the JSON type, not the value: 5 is an integer, 5.0 is a float and is not.
bool is_integer(const Json& value)
{
    return value.is_number_integer() || value.is_number_unsigned();
}

// A text that spells a decimal whole number, blanks around it allowed. Numbers
// too large for an int saturate, since their readers clamp them anyway.
std::optional<long long> saturating_whole_number(const QString& text)
{
    const QString t = text.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == u'+' || t[i] == u'-')) {
        negative = t[i] == u'-';
        ++i;
    }
    // Blank text or a lone sign has no digits and is no number.
    if (i == t.size())
        return std::nullopt;
    long long n = 0;
    for (; i < t.size(); ++i) {
        const char16_t c = t[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        // Capping at every digit keeps n * 10 + 9 within about ten billion, so no length of text
        // can overflow. "12345678901" gives 1000000000. The loop still runs to the end, so a stray
        // letter after the cap is refused.
        n = std::min<long long>(n * 10 + (c - u'0'), 1'000'000'000LL);
    }
    return negative ? -n : n;
}

// An integer, or a text that spells one in decimal (blanks around allowed).
std::optional<long long> whole_number(const Json* value)
{
    if (value && is_integer(*value))
        return value->get<long long>();
    if (value && value->is_string()) {
        bool ok = false;
        // Text too large for a long long fails here and counts as no number, unlike in
        // saturating_whole_number. "5.0" and "1e3" fail too.
        const long long parsed = qstr(value->get_ref<const std::string&>()).trimmed().toLongLong(&ok, 10);
        if (ok)
            return parsed;
    }
    return std::nullopt;
}

template <typename Rule> auto read(const Map& map, const Key<Rule>& key)
{
    // The result type is whatever the key's rule returns; an absent key reaches the rule as
    // nullptr.
    return key.rule.read(map.find(key.name));
}

} // namespace

QString Text::read(const Json* value) const
{
    if (!value || !value->is_string())
        return QLatin1StringView(fallback);
    const std::string& text = value->get_ref<const std::string&>();
    // Only a truly empty text can give way to the default; blanks alone are returned as they are.
    if (text.empty() && empty_is_default)
        return QLatin1StringView(fallback);
    return qstr(text);
}

QString EntryText::read(const Json* value) const
{
    // Numbers are taken as well as text, so 8899 and "8899" read the same.
    return json_text(value, QLatin1StringView(fallback));
}

bool Flag::read(const Json* value) const
{
    if (!value)
        return fallback;
    if (value->is_boolean())
        return value->get<bool>();
    if (is_integer(*value))
        return value->get<long long>() != 0;
    if (value->is_number_float())
        return value->get<double>() != 0.0;
    // Any text that is not empty counts as true, "0" and "false" included.
    if (value->is_string())
        return !value->get_ref<const std::string&>().empty();
    return !value->empty(); // null, and an empty list or object, are false
}

std::optional<long long> Index::read(const Json* value) const
{
    // Text and floats give nullopt: 2 is an index, "2" and 2.0 are not.
    if (value && is_integer(*value))
        return value->get<long long>();
    return std::nullopt;
}

long long Whole::read(const Json* value) const
{
    const std::optional<long long> n = whole_number(value);
    // The two ends differ: with min 10 and max 200, a 5 gives the fallback while 500 gives 200.
    if (!n || *n < min)
        return fallback;
    return std::min(*n, max);
}

int Port::read(const Json* value) const
{
    const std::optional<long long> n = whole_number(value);
    // Out of range means the fallback, never the nearest port: 70000 does not become 65535. 0 is
    // let through.
    if (!n || *n < 0 || *n > 65535)
        return fallback;
    return static_cast<int>(*n);
}

std::optional<double> Decimal::read(const Json* value) const
{
    // Absent and null give the fallback even under a strict rule; strict matters only for a value
    // that is there but is no number.
    if (!value || value->is_null())
        return fallback;
    if (value->is_number())
        return value->get<double>();
    if (value->is_string()) {
        bool ok = false;
        const double parsed = qstr(value->get_ref<const std::string&>()).trimmed().toDouble(&ok);
        if (ok && std::isfinite(parsed))
            return parsed;
    }
    if (strict)
        return std::nullopt;
    return fallback;
}

int Duration::read(const Json* value) const
{
    // Stays at the fallback for an absent value, a boolean or text such as "1.5".
    double ms = fallback;
    if (value && value->is_number()) {
        ms = std::trunc(value->get<double>());
    } else if (value && value->is_string()) {
        if (const auto n = saturating_whole_number(qstr(value->get_ref<const std::string&>())))
            ms = static_cast<double>(*n);
    }
    // Clamped while still a double, because casting a value beyond int, such as 1e12, is
    // undefined. The fallback passes through the same limits.
    return static_cast<int>(std::clamp(ms, static_cast<double>(min), static_cast<double>(max)));
}

NameList::Names NameList::read(const Json* value) const
{
    Names names;
    if (value == nullptr || value->is_null())
        return names;
    // What was ignored is shown as the file holds it, cut short.
    auto shown = [](const Json& v) {
        // The replace handler matters: by default dump throws on text that is not valid UTF-8.
        QString text = QString::fromStdString(v.dump(-1, ' ', false, Json::error_handler_t::replace));
        return text.size() > 40 ? text.left(39) + QChar(u'…') : text;
    };
    if (!value->is_array()) {
        // A single bare name is not taken as a list of one; it is reported as ignored, quotes
        // included.
        names.ignored << shown(*value);
        return names;
    }
    for (const Json& member : *value) {
        if (member.is_string())
            names.names << QString::fromStdString(member.get<std::string>());
        else
            names.ignored << shown(member);
    }
    return names;
}

std::optional<QString> Address::read(const Json* value) const
{
    if (value && value->is_string()) {
        QString address = qstr(value->get_ref<const std::string&>()).trimmed();
        // A blank address counts as none, so the fallback applies.
        if (!address.isEmpty())
            return address;
    }
    if (fallback)
        return *fallback;
    return std::nullopt;
}

// held_ keeps the snapshot alive for as long as object_ points into it. Later writes to the Config
// publish a new snapshot and are not seen through this Map. held_ must be initialised before
// object_, which the member order in the class decides.
Map::Map(const Config& config)
    : held_(config.snapshot())
    , object_(held_.get())
{
}

// Borrows the object without owning it, so the object must outlive the Map.
Map::Map(const Json& object)
    : object_(&object)
{
}

const Json* Map::find(const char* key) const
{
    return member(*object_, key);
}

QString target_language(Map map)
{
    return read(map, TARGET_LANGUAGE);
}

// Hands on the names unchecked together with what was ignored; repeats and unknown languages are
// still among them.
NameList::Names extra_target_languages(Map map)
{
    return read(map, EXTRA_TARGET_LANGUAGES);
}

QString source_language(Map map)
{
    return read(map, SOURCE_LANGUAGE);
}

QString audio_in_name(Map map)
{
    return read(map, AUDIO_IN_NAME);
}

std::optional<long long> audio_in_device(Map map)
{
    return read(map, AUDIO_IN_DEVICE);
}

bool audio_out_enabled(Map map)
{
    return read(map, AUDIO_OUT_ENABLED);
}

std::optional<long long> audio_out_device(Map map)
{
    return read(map, AUDIO_OUT_DEVICE);
}

QString audio_out_name(Map map)
{
    return read(map, AUDIO_OUT_NAME);
}

double mic_gain(Map map)
{
    // A strict rule may return nullopt; callers of this one always get a number.
    return read(map, MIC_GAIN).value_or(MIC_GAIN.rule.fallback);
}

bool noise_gate(Map map)
{
    return read(map, NOISE_GATE);
}

// Passes nullopt on, unlike mic_gain, so the caller must handle a threshold that cannot be read.
std::optional<double> gate_threshold(Map map)
{
    return read(map, GATE_THRESHOLD);
}

bool profanity_filter(Map map)
{
    return read(map, PROFANITY_FILTER);
}

QString rules(Map map)
{
    return read(map, RULES);
}

bool pp_enabled(Map map)
{
    return read(map, PP_ENABLED);
}

QString pp_host(Map map)
{
    return read(map, PP_HOST);
}

QString pp_port(Map map)
{
    return read(map, PP_PORT);
}

int pp_max_chars(Map map)
{
    return static_cast<int>(read(map, PP_MAX_CHARS));
}

QString pp_layout(Map map)
{
    return read(map, PP_LAYOUT);
}

QString caption_screen_layout(Map map)
{
    return read(map, CAPTION_SCREEN_LAYOUT);
}

int caption_screen_chars(Map map)
{
    return static_cast<int>(read(map, CAPTION_SCREEN_CHARS));
}

QString pp_target(Map map)
{
    return read(map, PP_TARGET);
}

QString pp_stage_language(Map map)
{
    return read(map, PP_STAGE_LANGUAGE);
}

QString pp_audience_language(Map map)
{
    return read(map, PP_AUDIENCE_LANGUAGE);
}

bool transcripts_enabled(Map map)
{
    return read(map, TRANSCRIPTS_ENABLED);
}

QString event_name(Map map)
{
    return read(map, EVENT_NAME).trimmed();
}

QString transcripts_folder(Map map)
{
    const QString folder = read(map, TRANSCRIPTS_FOLDER);
    // Blanks only choose the default folder, but a real path is returned untrimmed, since blanks
    // can belong to a folder name.
    return folder.trimmed().isEmpty() ? QDir::home().filePath(QStringLiteral("Devidaz Azod Transcripts"))
                                      : folder;
}

bool control_enabled(Map map)
{
    return read(map, CONTROL_ENABLED);
}

int control_port(Map map)
{
    return read(map, CONTROL_PORT);
}

bool control_allow_lan(Map map)
{
    return read(map, CONTROL_ALLOW_LAN);
}

QString control_interface(Map map)
{
    return read(map, CONTROL_INTERFACE).trimmed();
}

bool osc_enabled(Map map)
{
    return read(map, OSC_ENABLED);
}

int osc_port(Map map)
{
    return read(map, OSC_PORT);
}

bool osc_allow_lan(Map map)
{
    return read(map, OSC_ALLOW_LAN);
}

bool obs_enabled(Map map)
{
    return read(map, OBS_ENABLED);
}

long long obs_port(Map map)
{
    return read(map, OBS_PORT);
}

bool obs_captions_enabled(Map map)
{
    return read(map, OBS_CAPTIONS_ENABLED);
}

QString obs_captions_host(Map map)
{
    const QString host = read(map, OBS_CAPTIONS_HOST).trimmed();
    // Trimming can leave nothing of a host made of blanks, so the default is applied again here.
    return host.isEmpty() ? fallback_text(OBS_CAPTIONS_HOST) : host;
}

int obs_captions_port(Map map)
{
    return read(map, OBS_CAPTIONS_PORT);
}

QString obs_captions_language(Map map)
{
    return read(map, OBS_CAPTIONS_LANGUAGE);
}

bool cloud_overlay_enabled(Map map)
{
    return read(map, CLOUD_OVERLAY_ENABLED);
}

bool youtube_captions_enabled(Map map)
{
    return read(map, YOUTUBE_CAPTIONS_ENABLED);
}

QString youtube_captions_language(Map map)
{
    return read(map, YOUTUBE_CAPTIONS_LANGUAGE);
}

bool self_relay_enabled(Map map)
{
    return read(map, SELF_RELAY_ENABLED);
}

QString self_relay_address(Map map)
{
    return read(map, SELF_RELAY_ADDRESS);
}

QString self_relay_event(Map map)
{
    return read(map, SELF_RELAY_EVENT);
}

bool ai_notice_shown(Map map)
{
    return read(map, AI_NOTICE_SHOWN);
}

int vad_silence_ms(Map map)
{
    return read(map, VAD_SILENCE_MS);
}

// SessionRunner sizes its audio ring from this: 45000 ms gives 45 + 10 = 55 seconds, while 10000
// ms stays at the minimum of 30.
int live_silence_limit_ms(Map map)
{
    return read(map, LIVE_SILENCE_LIMIT_MS);
}

int live_max_lag_ms(Map map)
{
    return read(map, LIVE_MAX_LAG_MS);
}

QString server_base(Map map)
{
    QString base = read(map, SERVER_URL).value_or(web::PRODUCT_SERVICE);
    // Removes every trailing slash, not just one, so that a path starting with a slash can be
    // appended without doubling it.
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}

QString relay_url(Map map)
{
    return read(map, RELAY_URL).value_or(web::CAPTION_RELAY);
}

// No address is filled in here, unlike in relay_url; nullopt reaches the caller.
std::optional<QString> live_api_url(Map map)
{
    return read(map, LIVE_API_URL);
}

std::optional<long long> device_index(Map map)
{
    return read(map, DEVICE_INDEX);
}

} // namespace settings
