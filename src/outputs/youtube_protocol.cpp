#include "outputs/youtube_protocol.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>

namespace youtube {

QString post_url(const QString& ingestion_url, long long seq)
{
    QString url = ingestion_url.trimmed();
    if (const qsizetype hash = url.indexOf(u'#'); hash >= 0)
        url.truncate(hash);
    const qsizetype question = url.indexOf(u'?');
    const QString seq_param = QStringLiteral("seq=%1").arg(seq);
    if (question < 0)
        return url + u'?' + seq_param;
    QStringList kept;
    for (const QString& param : url.mid(question + 1).split(u'&', Qt::SkipEmptyParts)) {
        if (param != QLatin1String("seq") && !param.startsWith(QLatin1String("seq=")))
            kept << param;
    }
    kept << seq_param;
    return url.left(question + 1) + kept.join(u'&');
}

QString utc_timestamp(WallTime at)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc())
        .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

QByteArray caption_body(WallTime at, const QStringList& lines)
{
    QStringList flat;
    for (const QString& line : lines) {
        QString one = line;
        one.replace(QLatin1String("\r\n"), QLatin1String(" "));
        one.replace(u'\r', u' ');
        one.replace(u'\n', u' ');
        flat << one.trimmed();
    }
    return (utc_timestamp(at) + u'\n' + flat.join(QLatin1String("<br>")) + u'\n').toUtf8();
}

std::optional<WallTime> parse_answer(const QByteArray& body)
{
    // A timestamp is 23 characters; anything much longer is not one.
    if (body.size() > 256)
        return std::nullopt;
    static const QRegularExpression shape(QStringLiteral(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}$)"));
    const QString text = QString::fromLatin1(body.trimmed());
    if (!shape.match(text).hasMatch())
        return std::nullopt;
    QDateTime time = QDateTime::fromString(text, QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    if (!time.isValid())
        return std::nullopt;
    time.setTimeZone(QTimeZone::utc());
    // The system clock counts in nanoseconds: it spans the years 1678 to 2262.
    using std::chrono::milliseconds;
    constexpr long long latest = std::chrono::duration_cast<milliseconds>(WallTime::duration::max()).count();
    const long long ms = time.toMSecsSinceEpoch();
    if (ms >= latest || ms <= -latest)
        return std::nullopt;
    return WallTime(milliseconds(ms));
}

PostVerdict classify(const HttpOutcome& outcome)
{
    if (!outcome.completed)
        return {Verdict::Retry, outcome.error.isEmpty() ? QStringLiteral("no answer") : outcome.error};
    const int status = outcome.status;
    if (status >= 200 && status < 300)
        return {Verdict::Delivered, {}};
    // A server fault or "too many requests" passes; the caption waits for it.
    if (status >= 500 || status == 429)
        return {Verdict::Retry, QStringLiteral("HTTP %1").arg(status)};
    const QString why = status == 400 ? QStringLiteral("the caption was not accepted")
        : status == 404               ? QStringLiteral("the stream is not found — check the ingestion URL")
                                      : QStringLiteral("check the ingestion URL");
    return {
        Verdict::Refused, QStringLiteral("YouTube refused the captions (HTTP %1) — %2").arg(status).arg(why)};
}

} // namespace youtube
