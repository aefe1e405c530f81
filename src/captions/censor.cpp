#include "captions/censor.h"

#include "captions/caption_constants.h"
#include "captions/captions_log.h"
#include "captions/unicode_text.h"

#include <QSet>

#include <algorithm>
#include <functional>
#include <span>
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

constexpr auto PATTERN_OPTIONS
    = QRegularExpression::UseUnicodePropertiesOption | QRegularExpression::CaseInsensitiveOption;

// One pattern for `entries` (longest first), compiled; invalid when too large.
QRegularExpression join(std::span<const QString> entries)
{
    QString pattern = QStringLiteral("\\b(?:");
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i > 0)
            pattern.append(u'|');
        pattern.append(escape_entry(entries[i]));
    }
    pattern.append(QStringLiteral(")\\b"));
    QRegularExpression re(pattern, PATTERN_OPTIONS);
    // Compile now, on the building thread, so that filtering threads only
    // ever read a finished pattern.
    if (re.isValid())
        re.optimize();
    return re;
}

// Patterns for `entries` in order, halving a group until it compiles; an
// entry that does not fit a pattern of its own is counted as dropped.
void add_patterns(std::span<const QString> entries, std::vector<QRegularExpression>& out, int& dropped)
{
    if (entries.empty())
        return;
    QRegularExpression re = join(entries);
    if (re.isValid()) {
        out.push_back(std::move(re));
        return;
    }
    if (entries.size() == 1) {
        ++dropped;
        return;
    }
    const std::size_t half = entries.size() / 2;
    add_patterns(entries.first(half), out, dropped);
    add_patterns(entries.subspan(half), out, dropped);
}

// `text` with each match of `pattern` that `blocked` accepts (every match
// when there is none) replaced by one star per code point.
QString censor_with(const QRegularExpression& pattern, const QString& text,
    const std::function<bool(QStringView)>& blocked = {})
{
    QRegularExpressionMatchIterator it = pattern.globalMatch(text);
    QString out;
    qsizetype copied = 0;
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        const QStringView found = match.capturedView();
        if (blocked && !blocked(found))
            continue;
        if (out.isNull())
            out.reserve(text.size());
        out.append(QStringView(text).sliced(copied, match.capturedStart() - copied));
        out.append(QString(code_point_count(found), QChar(CENSOR_STAR)));
        copied = match.capturedEnd();
    }
    if (out.isNull())
        return text; // nothing replaced
    out.append(QStringView(text).sliced(copied));
    return out;
}

} // namespace

std::shared_ptr<const CensorFilter> make_censor_filter(QStringList entries)
{
    if (entries.isEmpty())
        return nullptr;
    auto filter = std::make_shared<CensorFilter>();
    // A whole-word match of an entry made only of word characters is exactly
    // a maximal run of word characters: "\w+" in the same engine finds those
    // runs, so the set gives what the pattern would.
    filter->word_ = QRegularExpression(QStringLiteral("\\w+"), PATTERN_OPTIONS);
    filter->word_.optimize();
    const QRegularExpression one_word(QStringLiteral("\\A\\w+\\z"), PATTERN_OPTIONS);

    // Longest first, so that a phrase wins over a word it contains; the name
    // order among equals only keeps the patterns reproducible. A one-word
    // entry never overlaps a longer entry except as a whole word inside it,
    // so the set can come after all patterns.
    std::vector<std::pair<qsizetype, QString>> ordered;
    ordered.reserve(entries.size());
    for (QString& entry : entries) {
        if (one_word.match(entry).hasMatch())
            filter->words_.insert(entry.toCaseFolded());
        else
            ordered.emplace_back(code_point_count(entry), std::move(entry));
    }
    std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    std::vector<QString> phrases;
    phrases.reserve(ordered.size());
    for (auto& [length, entry] : ordered)
        phrases.push_back(std::move(entry));
    add_patterns(phrases, filter->patterns_, filter->dropped_);
    if (filter->patterns_.empty() && filter->words_.isEmpty())
        return nullptr;
    return filter;
}

QString CensorFilter::censor(const QString& text) const
{
    QString out = text;
    for (const QRegularExpression& shared : patterns_) {
        // A copy of its own (a shared reference) per call, as
        // QRegularExpression is documented as reentrant rather than thread-safe.
        const QRegularExpression pattern = shared;
        out = censor_with(pattern, out);
    }
    if (words_.isEmpty())
        return out;
    const QRegularExpression word = word_;
    return censor_with(
        word, out, [this](QStringView found) { return words_.contains(found.toString().toCaseFolded()); });
}

std::shared_ptr<const CensorFilter> build_language_filter(
    const QString& target_language, bool enabled, const QStringList& user_entries)
{
    if (!enabled)
        return nullptr;
    const QStringList built_in = BLOCKLISTS.value(target_language);
    QStringList entries = built_in;
    QSet<QString> seen(built_in.cbegin(), built_in.cend());
    for (const QString& entry : user_entries) {
        if (!seen.contains(entry)) {
            seen.insert(entry);
            entries.append(entry);
        }
    }
    auto filter = make_censor_filter(entries);
    if (filter && filter->dropped() > 0)
        qCDebug(captions_log) << filter->dropped() << "blocklist entries too long to use";
    return filter;
}

} // namespace captions

Censor::Censor(QString blocklist_path)
    : blocklist_path_(std::move(blocklist_path))
{
}

void Censor::build_censor(const QString& target_language, bool enabled)
{
    const QString path = blocklist_path_.isEmpty() ? captions::BLOCKLIST_FILE() : blocklist_path_;
    FilterPtr filter = captions::build_language_filter(
        target_language, enabled, enabled ? captions::read_blocklist_file(path) : QStringList{});
    // Published only when complete; the previous pattern stays in force until then.
    std::lock_guard lock(mutex_);
    filter_ = std::move(filter);
    pending_ = {};
    ++pending_id_;
}

void Censor::set_pending(std::shared_future<FilterPtr> pending)
{
    std::lock_guard lock(mutex_);
    pending_ = std::move(pending);
    ++pending_id_;
}

QString Censor::censor(const QString& text) const
{
    const FilterPtr in_force = filter();
    if (!in_force || text.isEmpty())
        return text;
    return in_force->censor(text);
}

Censor::FilterPtr Censor::filter() const
{
    std::shared_future<FilterPtr> pending;
    std::uint64_t id = 0;
    {
        std::lock_guard lock(mutex_);
        if (!pending_.valid())
            return filter_;
        pending = pending_;
        id = pending_id_;
    }
    // Outside the lock: set_pending() must not wait for a build.
    FilterPtr ready = pending.get();
    std::lock_guard lock(mutex_);
    // A newer build may have been set meanwhile; that one is awaited next time.
    if (pending_id_ == id) {
        filter_ = ready;
        pending_ = {};
    }
    return ready;
}
