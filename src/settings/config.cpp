/*
 * Holds the settings as a shared JSON object that is replaced, never edited in place. Readers copy
 * the pointer under the mutex and search without it, and an old map lives until its last reader
 * lets go. Input that is no object becomes an empty one, so lookups can count on an object.
 */
#include "settings/config.h"

namespace {
const Json& empty_object()
{
    static const Json empty = Json::object();
    return empty;
}
} // namespace

Config::Config()
    : data_(std::make_shared<const Json>(Json::object()))
{
}

Config::Config(Json object)
    : data_(std::make_shared<const Json>(object.is_object() ? std::move(object) : empty_object()))
{
}

std::optional<Json> Config::get(const std::string& key) const
{
    const auto data = snapshot();
    const auto it = data->find(key);
    if (it == data->end())
        return std::nullopt;
    return *it;
}

std::shared_ptr<const Json> Config::snapshot() const
{
    std::lock_guard lock(mutex_);
    return data_;
}

void Config::set(const std::string& key, Json value)
{
    std::lock_guard lock(mutex_);
    // The copy is made under the lock too; otherwise two writers could start from the same map and
    // one change would be lost.
    auto next = std::make_shared<Json>(*data_);
    (*next)[key] = std::move(value);
    data_ = std::move(next);
}

void Config::replace(Json object)
{
    auto next = std::make_shared<const Json>(object.is_object() ? std::move(object) : empty_object());
    std::lock_guard lock(mutex_);
    data_ = std::move(next);
}

namespace settings {

// The pointer leads into `object` and holds only while that lives unchanged. A member that is JSON
// null gives a pointer, not nullptr.
const Json* member(const Json& object, const char* key)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

QString json_text(const Json* value, const QString& fallback)
{
    if (value && value->is_string())
        return qstr(value->get_ref<const std::string&>());
    if (value && value->is_number())
        return qstr(value->dump());
    return fallback;
}

std::string utf8(const QString& text)
{
    return text.toStdString();
}

QString qstr(const std::string& utf8)
{
    return QString::fromStdString(utf8);
}

} // namespace settings
