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
