#pragma once

#include "outputs/http_call.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

// YouTube Live's caption ingestion over HTTP, as pure functions: the stream's
// caption ingestion URL (from YouTube Studio or the Data API's
// closedCaptionsIngestionUrl) takes one POST per caption, the URL with a
// `seq` that rises by one per new caption and stays the same for a retry,
// the body a UTC timestamp line and the caption text after it.
namespace youtube {

using WallTime = std::chrono::system_clock::time_point;

// The ingestion URL with `seq` set: added as another parameter when the URL
// has a query, as the query when it has none, and in place of a `seq`
// already there (a URL copied from an earlier request). A fragment is
// dropped; it never reaches a server anyway.
QString post_url(const QString& ingestion_url, long long seq);

// `at` in UTC as YouTube reads it: YYYY-MM-DDTHH:MM:SS.mmm.
QString utc_timestamp(WallTime at);

// The body of one caption: its timestamp line, then its lines on one text
// line joined by YouTube's line break (<br>). Line breaks inside a line
// become spaces, so the text cannot start another timestamp line.
QByteArray caption_body(WallTime at, const QStringList& lines);

// YouTube's answer to a delivered caption is its own time, a timestamp like
// ours; nullopt when the body holds none (a proxy's page, nothing at all) or
// a time the system clock cannot hold. Only whitespace may surround it.
std::optional<WallTime> parse_answer(const QByteArray& body);

enum class Verdict {
    Delivered,
    Retry, // no answer, or a server fault: the same seq and body again, after a backoff
    Refused, // YouTube will not take it: the caption is dropped and the operator told why
};

struct PostVerdict {
    Verdict verdict = Verdict::Delivered;
    QString reason; // Retry: for the log; Refused: the operator's note, without the "🟡 "
    bool operator==(const PostVerdict&) const = default;
};

PostVerdict classify(const HttpOutcome& outcome);

} // namespace youtube
