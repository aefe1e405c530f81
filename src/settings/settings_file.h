#pragma once

#include "settings/config.h"

#include <tl/expected.hpp>

#include <QString>

#include <optional>
#include <string>

// The settings file ~/.devidaz-azod-config.json: one JSON object on one line,
// pure ASCII, members in their first-written order, mode 0600. Every write
// goes through a temporary file renamed over the old one, so a crash or a
// full disk never leaves a half-written file behind. Any thread: the
// process's changes of the file are made one at a time.
class SettingsFile {
public:
    // The file in the user's home directory.
    static QString default_path();

    explicit SettingsFile(QString path);

    const QString& path() const { return path_; }

    // The map read from the file; an empty object when the file is missing,
    // unreadable, not JSON or not a JSON object.
    Json load() const;

    // Puts one key into the file and leaves every other member as it is.
    // Leaves the file untouched when it exists but does not parse. Silent:
    // returns false on any failure.
    bool save_key(const std::string& key, const Json& value) const;

    struct MergeOutcome {
        // The system's reason when the file was not written.
        std::optional<QString> failure;
        // Where a file that could not be read was kept before it was replaced.
        std::optional<QString> backup;
    };
    // Copies every member of `result` except "device_index" into the file,
    // keeping unknown members in place. A file that is there but cannot be
    // read is first moved to `backup_path()` (an older backup is replaced);
    // when that fails nothing is written.
    MergeOutcome merge_write(const Json& result) const;

    // The file's name with ".bak" added, next to it.
    QString backup_path() const;

private:
    std::optional<Json> read_object() const;
    tl::expected<void, QString> write(const Json& object) const;

    QString path_;
};

// The exact written form: ", " and ": " separators, \u escapes for every
// non-ASCII character, shortest round-trip numbers with ".0" on whole floats.
std::string to_settings_json(const Json& value);
