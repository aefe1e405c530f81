#pragma once

#include <nlohmann/json.hpp>

#include <QString>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

using Json = nlohmann::ordered_json;

// The in-memory settings map. The UI thread replaces single keys or the whole
// map; worker threads read keys at any time. Each write publishes a new
// immutable snapshot, so a reader sees either the old or the new value.
class Config {
public:
    Config();
    explicit Config(Json object);

    // Any thread. nullopt when the key is absent (a JSON null is present).
    std::optional<Json> get(const std::string& key) const;
    bool contains(const std::string& key) const { return get(key).has_value(); }
    // Any thread: the whole map as it stands.
    std::shared_ptr<const Json> snapshot() const;

    // UI thread.
    void set(const std::string& key, Json value);
    void replace(Json object);

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const Json> data_;
};

// Reading helpers with the conversion rules the settings readers share.
namespace settings {

// Absent, null, false, 0, 0.0 and "" are false; everything else is true.
bool truthy(const std::optional<Json>& value);
// A JSON boolean, else `fallback` (the dialog's check boxes).
bool boolean(const std::optional<Json>& value, bool fallback);
// A JSON string as text, else `fallback`.
QString text(const std::optional<Json>& value, const QString& fallback);
// A JSON integer (not a float, not a bool).
std::optional<long long> integer(const std::optional<Json>& value);
// A JSON number (integer or float, not a bool).
std::optional<double> number(const std::optional<Json>& value);
// An integer, or a text that spells a decimal integer (blanks around allowed).
std::optional<long long> integer_or_numeral(const std::optional<Json>& value);

// The member `key` of `object`; nullptr when it is absent or `object` is no
// object.
const Json* member(const Json& object, const char* key);
// A JSON value as text: a string as it is, a number in its JSON form (8899,
// 1.17); `fallback` for any other value and for nullptr.
QString json_text(const Json* value, const QString& fallback = QString());

std::string utf8(const QString& text);
QString qstr(const std::string& utf8);

} // namespace settings
