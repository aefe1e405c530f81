/*
 * Picks the translation message out of ProPresenter's message list and builds the JSON bodies that
 * carry a caption to it or to the stage. Discovery comes first, because the token name it finds is
 * what pp_trigger_body needs. Nothing is kept between calls.
 */
#include "outputs/propresenter_protocol.h"

#include "base/bounded_json.h"
#include "outputs/ascii_json.h"
#include "settings/config.h"

PpTargets pp_targets(const QString& pp_target)
{
    return {
        pp_target.contains(QLatin1StringView("Stage")), pp_target.contains(QLatin1StringView("Audience"))};
}

namespace {

QString member_text(const Json& object, const char* key)
{
    if (!object.is_object())
        return {};
    const auto it = object.find(key);
    // Checked first because get<std::string>() throws on any other type. Callers see one empty
    // string for a missing, mistyped or blank member.
    if (it == object.end() || !it->is_string())
        return {};
    return settings::qstr(it->get<std::string>());
}

} // namespace

PpDiscovery pp_find_translation_message(const QByteArray& body)
{
    PpDiscovery result;
    const Json doc = parse_bounded_json<Json>(body.constData(), body.constData() + body.size());
    if (doc.is_discarded()) {
        result.error = QStringLiteral("the reply is not JSON");
        return result;
    }
    if (!doc.is_array()) {
        result.error = QStringLiteral("the reply is not a list of messages");
        return result;
    }
    for (const Json& message : doc) {
        // A malformed entry becomes a null id with an empty name, so it is skipped and the search
        // goes on.
        const Json id = message.is_object() && message.contains("id") ? message["id"] : Json();
        if (member_text(id, "name").trimmed().toLower() != QLatin1StringView("translation"))
            continue;
        // The first match decides, usable or not.
        const auto tokens = message.find("tokens");
        // No tokens is not an error: every field stays absent, the same result as when no message
        // matches.
        if (tokens == message.end() || !tokens->is_array() || tokens->empty())
            return result;
        const QString uuid = member_text(id, "uuid");
        if (uuid.isEmpty()) {
            result.error = QStringLiteral("the Translation message has no uuid");
            return result;
        }
        result.message_uuid = uuid;
        const Json& first = tokens->front();
        if (first.is_object() && first.contains("name") && first["name"].is_string())
            result.token_name = settings::qstr(first["name"].get<std::string>());
        return result;
    }
    return result;
}

QByteArray pp_stage_body(const QString& caption)
{
    return QByteArray::fromStdString(ascii_json_string(caption));
}

QByteArray pp_trigger_body(const QString& token_name, const QString& caption)
{
    // ascii_json_string has to supply the quotes around both values, since none are added here.
    return QByteArray::fromStdString("[{\"name\": " + ascii_json_string(token_name)
        + ", \"text\": {\"text\": " + ascii_json_string(caption) + "}}]");
}
