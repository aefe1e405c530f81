/*
 * Reads the settings file into a JSON object and writes changes back as one line of text. Both
 * ways of changing it read the present file, alter members in memory and replace the whole file,
 * under one process-wide mutex. They differ when the file is there but unusable: saving one key
 * gives up, while merging moves the file aside and starts afresh. Failures are logged and
 * returned, and the log leaves out the values.
 */
#include "settings/settings_file.h"

#include "base/bounded_json.h"
#include "base/product.h"
#include "settings/settings_keys.h"
#include "settings/settings_log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <filesystem>
#include <mutex>
#include <system_error>

namespace {

constexpr QFileDevice::Permissions OWNER_RW = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Calls itself for each nested value, because dump() alone writes no blank after separators in its
// one-line form. {"a":[1,2]} comes out as {"a": [1, 2]}.
void write_value(std::string& out, const Json& value)
{
    switch (value.type()) {
    case Json::value_t::object: {
        out += '{';
        bool first = true;
        for (const auto& [key, member] : value.items()) {
            if (!first)
                out += ", ";
            first = false;
            out += Json(key).dump(-1, ' ', true, Json::error_handler_t::replace);
            out += ": ";
            write_value(out, member);
        }
        out += '}';
        break;
    }
    case Json::value_t::array: {
        out += '[';
        bool first = true;
        for (const auto& element : value) {
            if (!first)
                out += ", ";
            first = false;
            write_value(out, element);
        }
        out += ']';
        break;
    }
    default:
        // Scalars: nlohmann already writes shortest round-trip floats with a
        // ".0" on whole values and escapes non-ASCII as \u (surrogate pairs).
        out += value.dump(-1, ' ', true, Json::error_handler_t::replace);
    }
}

} // namespace

std::string to_settings_json(const Json& value)
{
    std::string out;
    write_value(out, value);
    return out;
}

QString SettingsFile::default_path()
{
    return QDir::home().filePath(QStringLiteral(".devidaz-azod-config.json"));
}

SettingsFile::SettingsFile(QString path)
    : path_(std::move(path))
{
}

// A missing file and an unusable one both give nullopt, so a caller that must tell them apart
// checks for the file itself.
std::optional<Json> SettingsFile::read_object() const
{
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly)) {
        if (file.exists())
            qCDebug(settings_log) << "settings file unreadable:" << file.errorString();
        else
            qCDebug(settings_log) << "no settings file yet; defaults apply";
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    Json parsed = parse_bounded_json<Json>(bytes.constData(), bytes.constData() + bytes.size());
    if (parsed.is_discarded() || !parsed.is_object()) {
        // Where it went wrong, not what it says: the file is the operator's.
        qCDebug(settings_log) << "settings file of" << bytes.size() << "bytes ignored:"
                              << (parsed.is_discarded() ? "not JSON, or nested too deep"
                                                        : "not a JSON object");
        return std::nullopt;
    }
    return parsed;
}

Json SettingsFile::load() const
{
    return read_object().value_or(Json::object());
}

// Takes no lock: the callers hold update_mutex(), which is not recursive. Until commit() the old
// file stays as it was.
tl::expected<void, QString> SettingsFile::write(const Json& object) const
{
    const auto failed = [](const QString& reason) {
        qCDebug(settings_log) << "settings file not written:" << reason;
        return tl::unexpected(reason);
    };
    const std::string text = to_settings_json(object);
    QSaveFile file(path_);
    if (!file.open(QIODevice::WriteOnly))
        return failed(file.errorString());
    // Restrict the temporary file before any setting is in it.
    file.setPermissions(OWNER_RW);
    // A short write counts as a failure too, so a cut text is never committed.
    if (file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size())) {
        // Taken before cancelWriting(), so that the text still tells of the failed write.
        const QString reason = file.errorString();
        file.cancelWriting();
        return failed(reason);
    }
    if (!file.commit())
        return failed(file.errorString());
    // Set again on the final path. The result is not checked, since the settings are already
    // written by now.
    QFile::setPermissions(path_, OWNER_RW);
    return {};
}

namespace {

// Held for each read, change and write of the file: the key saves' thread and
// the settings dialog must not interleave theirs and lose one's change.
std::mutex& update_mutex()
{
    // One mutex for the process, not one per object, so two SettingsFile objects on the same path
    // also wait for each other.
    static std::mutex mutex;
    return mutex;
}

} // namespace

bool SettingsFile::save_key(const std::string& key, const Json& value) const
{
    std::lock_guard lock(update_mutex());
    Json object = Json::object();
    // Only a missing file may start from an empty object. Doing so for an unreadable one would
    // replace all its settings with this single key.
    if (QFile::exists(path_)) {
        auto existing = read_object();
        if (!existing) {
            qCDebug(settings_log) << "setting" << QString::fromStdString(key)
                                  << "not saved: the file is there but cannot be used";
            return false;
        }
        object = std::move(*existing);
    }
    object[key] = value;
    return write(object).has_value();
}

QString SettingsFile::backup_path() const
{
    return path_ + QStringLiteral(".bak");
}

SettingsFile::MergeOutcome SettingsFile::merge_write(const Json& result) const
{
    std::lock_guard lock(update_mutex());
    MergeOutcome outcome;
    std::optional<Json> existing = read_object();
    if (!existing && QFileInfo::exists(path_)) {
        // The operator's other settings are in there: keep them where they
        // can be mended by hand. A rename needs no read access and replaces
        // the previous backup in one step.
        std::error_code error;
        // With the error_code argument a failed rename is reported in `error` and does not throw.
        std::filesystem::rename(std::filesystem::path(path_.toStdU16String()),
            std::filesystem::path(backup_path().toStdU16String()), error);
        // Must return before write(), which would replace the one copy of the old settings.
        if (error) {
            outcome.failure = QStringLiteral("The file could not be read and could not be kept as %1: %2")
                                  .arg(backup_path(), QString::fromLocal8Bit(error.message()));
            qCDebug(settings_log) << "settings file not replaced:" << *outcome.failure;
            return outcome;
        }
        qCDebug(settings_log) << "unreadable settings file kept as" << backup_path();
        // Set before the write, so the caller learns where the old file went even when writing the
        // new one fails.
        outcome.backup = backup_path();
    }
    Json object = existing.value_or(Json::object());
    // A key already in the file keeps its place and gets the new value; a new key goes to the end.
    // With {"a": 1, "b": 2} and a result of {"c": 4, "a": 3}, the file becomes {"a": 3, "b": 2,
    // "c": 4}. A device_index already in the file keeps its old value.
    for (const auto& [key, value] : result.items()) {
        if (key != settings::DEVICE_INDEX.name)
            object[key] = value;
    }
    if (auto written = write(object); !written)
        outcome.failure = std::move(written.error());
    return outcome;
}
