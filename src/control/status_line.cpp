#include "control/status_line.h"

#include "base/product.h"

#include <QStringList>

#include <algorithm>

namespace {

struct Indicator {
    char32_t code_point;
    QLatin1StringView colour;
    bool hidden;
};

constexpr Indicator INDICATORS[] = {
    {U'\U0001F7E2', product::GREEN, true}, // 🟢
    {U'\U0001F7E1', product::AMBER, true}, // 🟡
    {U'\U0001F534', product::RED, true}, // 🔴
    {U'\u26AA', product::MUTED_GREY, true}, // ⚪
    {U'\U0001F514', product::BRAND_ACCENT, false}, // 🔔
    {U'\U0001F507', product::AMBER, false}, // 🔇
};

} // namespace

StatusView derive_status(const QString& status)
{
    if (status.isEmpty())
        return {QString(), QString(product::MUTED_GREY)};
    const char32_t first = status.at(0).isHighSurrogate() && status.size() > 1
        ? QChar::surrogateToUcs4(status.at(0), status.at(1))
        : status.at(0).unicode();
    const qsizetype width = first > 0xFFFF ? 2 : 1;
    for (const Indicator& indicator : INDICATORS) {
        if (indicator.code_point != first)
            continue;
        if (!indicator.hidden)
            return {status, QString(indicator.colour)};
        qsizetype start = width;
        while (start < status.size() && status.at(start).isSpace())
            ++start;
        return {status.mid(start), QString(indicator.colour)};
    }
    return {status, QString(product::MUTED_GREY)};
}

namespace {

const QString NOTE_SEPARATOR = QStringLiteral("  ·  ");
const QString GREEN_INDICATOR = QStringLiteral("🟢");
const QString MUTED_PREFIX = QStringLiteral("🔇 Muted | ");

} // namespace

bool StatusNotes::set(const QString& key, const QString& text)
{
    const auto it
        = std::find_if(notes_.begin(), notes_.end(), [&key](const auto& note) { return note.first == key; });
    if (text.isEmpty()) {
        if (it == notes_.end())
            return false;
        notes_.erase(it);
        return true;
    }
    if (it == notes_.end()) {
        notes_.emplace_back(key, text);
        return true;
    }
    if (it->second == text)
        return false;
    it->second = text;
    return true;
}

QString StatusNotes::text(const QString& key) const
{
    for (const auto& [k, t] : notes_) {
        if (k == key)
            return t;
    }
    return {};
}

StatusView compose_status(const QString& status, bool muted_run, const StatusNotes& notes)
{
    // Green says "translating"; a muted run translates nothing, so the mute
    // takes the indicator's place whatever set the running status.
    StatusView view = muted_run && status.startsWith(GREEN_INDICATOR)
        ? derive_status(MUTED_PREFIX + derive_status(status).text)
        : derive_status(status);
    if (notes.empty())
        return view;
    QStringList parts;
    if (!view.text.isEmpty())
        parts << view.text;
    for (const auto& note : notes.all())
        parts << note.second;
    if (view.dot_colour == QString(product::MUTED_GREY))
        view.dot_colour = derive_status(notes.all().front().second).dot_colour;
    view.text = parts.join(NOTE_SEPARATOR);
    return view;
}

StatusLine::StatusLine(const std::atomic<bool>& muted, const std::atomic<bool>& running, QObject* parent)
    : QObject(parent)
    , muted_(muted)
    , running_(running)
{
}

void StatusLine::set_status(const QString& status)
{
    status_ = status;
    show();
}

void StatusLine::set_note(const QString& key, const QString& text)
{
    if (notes_.set(key, text))
        show();
}

void StatusLine::refresh()
{
    show();
}

void StatusLine::show()
{
    view_ = compose_status(status_, muted_ && running_, notes_);
    emit changed();
}

void StatusLine::start_languages(const QStringList& languages)
{
    links_.clear();
    for (const QString& name : languages)
        links_.push_back({name, ui_message::LinkState::Connecting});
    emit changed();
}

void StatusLine::stop_languages()
{
    for (LanguageLink& link : links_) {
        link.state = ui_message::LinkState::Off;
        link.lag_s = link.caption_lag_s = 0.0;
    }
    emit changed();
}

void StatusLine::set_link(int lane, ui_message::LinkState state)
{
    if (lane < 0 || std::size_t(lane) >= links_.size())
        return;
    LanguageLink& link = links_[std::size_t(lane)];
    if (state == ui_message::LinkState::Off && link.state == ui_message::LinkState::Failed)
        return;
    if (link.state == state)
        return;
    link.state = state;
    // A language that no longer runs is behind nothing; what it skipped stays said.
    if (state == ui_message::LinkState::Off || state == ui_message::LinkState::Failed)
        link.lag_s = link.caption_lag_s = 0.0;
    emit changed();
}

void StatusLine::report(const ui_message::LaneLag& m)
{
    if (m.lane < 0 || std::size_t(m.lane) >= links_.size())
        return;
    LanguageLink& link = links_[std::size_t(m.lane)];
    const LanguageLink before = link;
    link.lag_s = m.lag_s;
    link.caption_lag_s = m.caption_lag_s;
    link.skipped_s = m.skipped_s;
    if (!(link == before))
        emit changed();
}

QStringList StatusLine::languages() const
{
    QStringList names;
    for (const LanguageLink& link : links_)
        names << link.name;
    return names;
}
