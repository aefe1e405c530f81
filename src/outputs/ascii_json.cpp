#include "outputs/ascii_json.h"

#include <cstdio>

std::string ascii_json_string(const QString& text)
{
    std::string out;
    out.reserve(static_cast<std::size_t>(text.size()) + 2);
    out.push_back('"');
    // QString holds UTF-16 code units, so a character beyond the BMP already
    // arrives as its two surrogates and is written as two escapes.
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        switch (u) {
        case u'"':
            out += "\\\"";
            break;
        case u'\\':
            out += "\\\\";
            break;
        case u'\n':
            out += "\\n";
            break;
        case u'\r':
            out += "\\r";
            break;
        case u'\t':
            out += "\\t";
            break;
        case u'\b':
            out += "\\b";
            break;
        case u'\f':
            out += "\\f";
            break;
        default:
            if (u < 0x20 || u > 0x7e) {
                if (u == 0x7f) {
                    out.push_back('\x7f');
                    break;
                }
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(u));
                out += buf;
            } else {
                out.push_back(static_cast<char>(u));
            }
        }
    }
    out.push_back('"');
    return out;
}

std::string caption_json(const QString& text)
{
    return "{\"text\": " + ascii_json_string(text) + "}";
}
