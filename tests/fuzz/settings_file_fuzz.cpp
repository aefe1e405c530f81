// libFuzzer target for the settings file reader; the input is the whole file.
// Checks that any bytes load as an object that every typed reader, and every
// reading rule on every member, takes without throwing; that writing what was loaded gives one line of pure
// ASCII that loads back to the same members in the same order (less
// "device_index") and writes again to the same bytes; that save_key changes
// only its own key and leaves a file that does not load untouched.
#include "fuzz_check.h"
#include "settings/config.h"
#include "settings/settings_file.h"
#include "settings/settings_keys.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

struct Paths {
    QTemporaryDir dir;
    QString input = dir.filePath(QStringLiteral("input.json"));
    QString copy = dir.filePath(QStringLiteral("copy.json"));
};

const Paths& paths()
{
    static const Paths* p = new Paths;
    return *p;
}

QByteArray read_all(const QString& path)
{
    QFile file(path);
    CHECK(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

void write_all(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    CHECK(file.write(bytes) == bytes.size());
}

bool one_ascii_line(const QByteArray& bytes)
{
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x80 || u == '\n' || u == '\r')
            return false;
    }
    return true;
}

// Every typed reader the program reads settings with; none may throw, and
// the service address never ends in "/".
void read_every_key(const Config& config)
{
    using namespace settings;
    target_language(config);
    source_language(config);
    audio_in_name(config);
    audio_in_device(config);
    audio_out_enabled(config);
    audio_out_device(config);
    audio_out_name(config);
    mic_gain(config);
    noise_gate(config);
    gate_threshold(config);
    profanity_filter(config);
    rules(config);
    pp_enabled(config);
    pp_host(config);
    pp_port(config);
    CHECK(pp_max_chars(config) >= 1);
    pp_target(config);
    obs_enabled(config);
    obs_port(config);
    control_enabled(config);
    const int control = control_port(config);
    CHECK(control >= 0 && control <= 65535);
    control_allow_lan(config);
    osc_enabled(config);
    const int osc = osc_port(config);
    CHECK(osc >= 0 && osc <= 65535);
    cloud_overlay_enabled(config);
    ai_notice_shown(config);
    const int silence_ms = vad_silence_ms(config);
    CHECK(silence_ms >= VAD_SILENCE_MS.rule.min && silence_ms <= VAD_SILENCE_MS.rule.max);
    const int max_lag_ms = live_max_lag_ms(config);
    CHECK(max_lag_ms >= LIVE_MAX_LAG_MS.rule.min && max_lag_ms <= LIVE_MAX_LAG_MS.rule.max);
    CHECK(!server_base(config).endsWith(QLatin1Char('/')));
    relay_url(config);
    live_api_url(config);
    device_index(config);
}

// Every rule of the key table applied to a value, whichever key holds it.
void read_every_way(const Json& value)
{
    using namespace settings;
    RULES.rule.read(&value);
    PP_PORT.rule.read(&value);
    NOISE_GATE.rule.read(&value);
    AUDIO_IN_DEVICE.rule.read(&value);
    CHECK(PP_MAX_CHARS.rule.read(&value) >= PP_MAX_CHARS.rule.min);
    OBS_PORT.rule.read(&value);
    const int port = CONTROL_PORT.rule.read(&value);
    CHECK(port >= 0 && port <= 65535);
    MIC_GAIN.rule.read(&value);
    GATE_THRESHOLD.rule.read(&value);
    VAD_SILENCE_MS.rule.read(&value);
    SERVER_URL.rule.read(&value);
    LIVE_API_URL.rule.read(&value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const Paths& p = paths();
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    write_all(p.input, bytes);

    const SettingsFile file(p.input);
    const Json loaded = file.load();
    CHECK(loaded.is_object());

    // The program moves the map it loads into its settings and reads keys
    // from there.
    read_every_key(Config(file.load()));
    for (const auto& [key, value] : loaded.items())
        read_every_way(value);

    // What the settings dialog writes after reading this file.
    QFile::remove(p.copy);
    const SettingsFile copy(p.copy);
    CHECK(!copy.merge_write(loaded).failure.has_value());
    const QByteArray written = read_all(p.copy);
    CHECK(one_ascii_line(written));
    Json expected = file.load();
    expected.erase("device_index");
    const Json reloaded = copy.load();
    CHECK(reloaded == expected);
    CHECK(to_settings_json(reloaded) == written.toStdString());

    // One key saved into the file itself: an existing key keeps its place.
    const std::string key = loaded.empty() ? std::string("obs_port") : loaded.items().begin().key();
    const Json value = Json::array({key, 1.5});
    Json updated = file.load();
    updated[key] = value;
    if (file.save_key(key, value)) {
        CHECK(file.load() == updated);
    } else {
        CHECK(loaded.empty());
        CHECK(read_all(p.input) == bytes);
    }
    return 0;
}
