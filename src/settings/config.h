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

// Small helpers for JSON values that several layers share.
namespace settings {

// The member `key` of `object`; nullptr when it is absent or `object` is no
// object.
const Json* member(const Json& object, const char* key);
// A JSON value as text: a string as it is, a number in its JSON form (8899,
// 1.17); `fallback` for any other value and for nullptr.
QString json_text(const Json* value, const QString& fallback = QString());

std::string utf8(const QString& text);
QString qstr(const std::string& utf8);

} // namespace settings
