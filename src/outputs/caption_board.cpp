#include "outputs/caption_board.h"

#include "net/http_answer.h"
#include "outputs/ascii_json.h"
#include "outputs/overlay_http.h"

namespace {

std::shared_ptr<CaptionBoard::Bytes> bytes_of(const std::string& json, std::uint64_t version)
{
    auto b = std::make_shared<CaptionBoard::Bytes>();
    b->version = version;
    b->caption_response = overlay_http::ok_response("application/json", json);
    // The JSON is pure ASCII on one line, so one data line carries it.
    b->event = net::stream_event(json);
    return b;
}

} // namespace

CaptionBoard::CaptionBoard()
    : current_(bytes_of(caption_json(QString()), 0))
{
}

bool CaptionBoard::set(const QString& text)
{
    return replace(caption_json(text), text.isEmpty());
}

bool CaptionBoard::set_lines(const QStringList& lines)
{
    return lines.isEmpty() ? replace(caption_json(QString()), true) : replace(lines_json(lines), false);
}

bool CaptionBoard::replace(const std::string& json, bool empty)
{
    // Built outside the lock: readers never wait for the JSON writer.
    auto next = bytes_of(json, 0);
    std::lock_guard lock(mutex_);
    if (next->event == current_->event)
        return false;
    next->version = current_->version + 1;
    next->epoch = current_->epoch;
    if (empty)
        next->ended = current_; // not empty: an equal caption returned above
    current_ = std::move(next);
    return true;
}

void CaptionBoard::restart(std::uint64_t epoch)
{
    auto next = bytes_of(caption_json(QString()), 0);
    next->epoch = epoch;
    std::lock_guard lock(mutex_);
    next->version = current_->version + 1;
    current_ = std::move(next);
}

std::shared_ptr<const CaptionBoard::Bytes> CaptionBoard::current() const
{
    std::lock_guard lock(mutex_);
    return current_;
}
