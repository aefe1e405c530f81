#include "outputs/ascii_json.h"

#include "settings/settings_file.h"

// The settings file's writer already writes this form.
std::string ascii_json_string(const QString& text)
{
    return to_settings_json(Json(settings::utf8(text)));
}

std::string caption_json(const QString& text)
{
    return to_settings_json(Json{{"text", settings::utf8(text)}});
}

std::string lines_json(const QStringList& lines)
{
    Json list = Json::array();
    for (const QString& line : lines)
        list.push_back(settings::utf8(line));
    return to_settings_json(Json{{"text", settings::utf8(lines.join(u'\n'))}, {"lines", std::move(list)}});
}
