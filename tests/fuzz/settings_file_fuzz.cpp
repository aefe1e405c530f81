// libFuzzer target for the settings file reader; the input is the whole file.
// Checks that any bytes load as an object whose members every typed reader
// takes without throwing; that writing what was loaded gives one line of pure
// ASCII that loads back to the same members in the same order (less
// "device_index") and writes again to the same bytes; that save_key changes
// only its own key and leaves a file that does not load untouched; and that
// the service address taken from the file never ends in "/".
#include "fuzz_check.h"
#include "settings/config.h"
#include "settings/settings_file.h"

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

// Every reader the program applies to settings values; none may throw.
void read_every_way(const Config& config, const std::string& key)
{
    const std::optional<Json> value = config.get(key);
    CHECK(value.has_value());
    settings::truthy(value);
    settings::boolean(value, false);
    settings::text(value, QString());
    settings::number(value);
    const auto integer = settings::integer(value);
    const auto numeral = settings::integer_or_numeral(value);
    if (integer)
        CHECK(numeral == integer);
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
    const Config config(file.load());
    for (const auto& [key, value] : loaded.items())
        read_every_way(config, key);
    CHECK(!server_base(config).endsWith(QLatin1Char('/')));

    // What the settings dialog writes after reading this file.
    QFile::remove(p.copy);
    const SettingsFile copy(p.copy);
    CHECK(!copy.merge_write(loaded).has_value());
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
