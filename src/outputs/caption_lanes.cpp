#include "outputs/caption_lanes.h"

#include "outputs/overlay_http.h"
#include "settings/settings_file.h"

#include <algorithm>

namespace {

char ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool is_code_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

bool same_code(std::string_view a, std::string_view b)
{
    return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// "live": whether a run is on, so that a phone can tell a paused
// translation from a lost connection.
std::string languages_response(const std::vector<CaptionLanguage>& languages, std::size_t count, bool live)
{
    Json list = Json::array();
    for (std::size_t i = 0; i < count; ++i)
        list.push_back(
            Json{{"code", settings::utf8(languages[i].code)}, {"name", settings::utf8(languages[i].name)}});
    return overlay_http::ok_response(
        "application/json", to_settings_json(Json{{"languages", list}, {"live", live}}));
}

} // namespace

bool CaptionLanes::Languages::well_formed(std::optional<std::string_view> lang)
{
    return !lang
        || (!lang->empty() && lang->size() <= MAX_CODE_BYTES && std::ranges::all_of(*lang, is_code_char));
}

std::optional<CaptionLanes::Pick> CaptionLanes::Languages::pick(std::optional<std::string_view> lang) const
{
    if (!lang)
        return Pick{};
    // Outside input: only what a code can be is ever compared.
    if (!well_formed(lang))
        return std::nullopt;
    for (std::size_t lane = 0; lane < codes.size(); ++lane) {
        if (same_code(codes[lane], *lang))
            return Pick{lane, epochs[lane]};
    }
    return std::nullopt;
}

CaptionLanes::CaptionLanes()
{
    auto none = std::make_shared<Languages>();
    none->response = languages_response({}, 0, false);
    languages_ = std::move(none);
}

std::vector<std::size_t> CaptionLanes::set_languages(const std::vector<CaptionLanguage>& languages)
{
    auto next = std::make_shared<Languages>();
    const std::size_t count = std::min(languages.size(), MAX_CAPTION_LANES);
    for (std::size_t i = 0; i < count; ++i)
        next->codes.push_back(settings::utf8(languages[i].code));

    std::vector<std::size_t> restarted;
    std::lock_guard lock(mutex_);
    listed_.assign(languages.begin(), languages.begin() + std::ptrdiff_t(count));
    next->response = languages_response(listed_, count, live_);
    const Languages& was = *languages_;
    next->epochs = was.epochs;
    for (std::size_t lane = 0; lane < MAX_CAPTION_LANES; ++lane) {
        const bool active = lane < next->codes.size();
        const bool was_active = lane < was.codes.size();
        if (active == was_active && (!active || next->codes[lane] == was.codes[lane]))
            continue;
        // Under the lock that publishes the list: whoever finds the new
        // language finds none of the old one's captions, and whoever found
        // the old one in the list before finds its epoch gone.
        next->epochs[lane] = ++last_epoch_;
        boards_[lane].restart(last_epoch_);
        restarted.push_back(lane);
    }
    languages_ = std::move(next);
    return restarted;
}

void CaptionLanes::set_live(bool live)
{
    std::lock_guard lock(mutex_);
    live_ = live;
    auto next = std::make_shared<Languages>(*languages_);
    next->response = languages_response(listed_, listed_.size(), live);
    languages_ = std::move(next);
}

QStringList CaptionLanes::names() const
{
    std::lock_guard lock(mutex_);
    QStringList names;
    for (const CaptionLanguage& language : listed_)
        names.append(language.name);
    return names;
}

std::shared_ptr<const CaptionLanes::Languages> CaptionLanes::languages() const
{
    std::lock_guard lock(mutex_);
    return languages_;
}
