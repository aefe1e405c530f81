#include "captions/censor.h"

#include "captions/caption_constants.h"
#include "captions/unicode_text.h"

#include <QSet>

#include <algorithm>
#include <utility>

namespace captions {

namespace {

// QRegularExpression::escape writes a NUL as "\0", which a following digit
// turns into an octal escape ("\01" is U+0001): an entry with a NUL before a
// digit would not match itself. NULs go in as "\x{0}" instead.
QString escape_entry(const QString& entry)
{
    const QStringList parts = entry.split(QChar(u'\0'));
    QString out;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (i > 0)
            out.append(QStringLiteral("\\x{0}"));
        out.append(QRegularExpression::escape(parts[i]));
    }
    return out;
}

} // namespace

std::shared_ptr<const QRegularExpression> make_censor_pattern(QStringList entries)
{
    if (entries.isEmpty())
        return nullptr;

    // Longest first, so that a phrase wins over a word it contains; the name
    // order among equals only keeps the pattern reproducible.
    std::vector<std::pair<qsizetype, QString>> ordered;
    ordered.reserve(entries.size());
    for (QString& entry : entries)
        ordered.emplace_back(code_point_count(entry), std::move(entry));
    std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });

    QString pattern = QStringLiteral("\\b(?:");
    for (std::size_t i = 0; i < ordered.size(); ++i) {
        if (i > 0)
            pattern.append(u'|');
        pattern.append(escape_entry(ordered[i].second));
    }
    pattern.append(QStringLiteral(")\\b"));

    auto re = std::make_shared<QRegularExpression>(
        pattern, QRegularExpression::UseUnicodePropertiesOption | QRegularExpression::CaseInsensitiveOption);
    if (!re->isValid())
        return nullptr;
    // Compile now, on the building thread, so that filtering threads only
    // ever read a finished pattern.
    re->optimize();
    return re;
}

QString censor_with(const QRegularExpression& pattern, const QString& text)
{
    QRegularExpressionMatchIterator it = pattern.globalMatch(text);
    if (!it.hasNext())
        return text;
    QString out;
    out.reserve(text.size());
    qsizetype copied = 0;
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        out.append(QStringView(text).sliced(copied, match.capturedStart() - copied));
        out.append(QString(code_point_count(match.capturedView()), QChar(CENSOR_STAR)));
        copied = match.capturedEnd();
    }
    out.append(QStringView(text).sliced(copied));
    return out;
}

} // namespace captions

Censor::Censor(QString blocklist_path)
    : blocklist_path_(std::move(blocklist_path))
{
}

void Censor::build_censor(const QString& target_language, bool enabled)
{
    std::shared_ptr<const QRegularExpression> pattern;
    if (enabled) {
        const QStringList built_in = captions::BLOCKLISTS.value(target_language);
        QStringList entries = built_in;
        QSet<QString> seen(built_in.cbegin(), built_in.cend());
        const QString path = blocklist_path_.isEmpty() ? captions::BLOCKLIST_FILE() : blocklist_path_;
        for (const QString& entry : captions::read_blocklist_file(path)) {
            if (!seen.contains(entry)) {
                seen.insert(entry);
                entries.append(entry);
            }
        }
        pattern = captions::make_censor_pattern(entries);
        // A user file too large for one pattern must not switch the filter
        // off: the built-in words still apply.
        if (!pattern && entries.size() > built_in.size())
            pattern = captions::make_censor_pattern(built_in);
    }
    // Published only when complete; the previous pattern stays in force until then.
    std::lock_guard lock(mutex_);
    censor_re_ = std::move(pattern);
}

QString Censor::censor(const QString& text) const
{
    const std::shared_ptr<const QRegularExpression> pattern = censor_re();
    if (!pattern || text.isEmpty())
        return text;
    // A copy of its own (a shared reference) per call, as QRegularExpression
    // is documented as reentrant rather than thread-safe.
    const QRegularExpression re = *pattern;
    return captions::censor_with(re, text);
}

std::shared_ptr<const QRegularExpression> Censor::censor_re() const
{
    std::lock_guard lock(mutex_);
    return censor_re_;
}
