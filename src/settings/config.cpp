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

bool truthy(const std::optional<Json>& value)
{
    if (!value || value->is_null())
        return false;
    if (value->is_boolean())
        return value->get<bool>();
    if (value->is_number_integer() || value->is_number_unsigned())
        return value->get<long long>() != 0;
    if (value->is_number_float())
        return value->get<double>() != 0.0;
    if (value->is_string())
        return !value->get_ref<const std::string&>().empty();
    return !value->empty();
}

bool boolean(const std::optional<Json>& value, bool fallback)
{
    if (value && value->is_boolean())
        return value->get<bool>();
    return fallback;
}

QString text(const std::optional<Json>& value, const QString& fallback)
{
    if (value && value->is_string())
        return qstr(value->get_ref<const std::string&>());
    return fallback;
}

std::optional<long long> integer(const std::optional<Json>& value)
{
    if (value && (value->is_number_integer() || value->is_number_unsigned()))
        return value->get<long long>();
    return std::nullopt;
}

std::optional<double> number(const std::optional<Json>& value)
{
    if (value && value->is_number())
        return value->get<double>();
    return std::nullopt;
}

std::optional<long long> integer_or_numeral(const std::optional<Json>& value)
{
    if (auto i = integer(value))
        return i;
    if (!value || !value->is_string())
        return std::nullopt;
    const QString t = qstr(value->get_ref<const std::string&>()).trimmed();
    bool ok = false;
    const long long n = t.toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return n;
}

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
