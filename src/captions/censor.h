#pragma once

#include "captions/blocklist_file.h"
#include "captions/blocklists.h"

#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

namespace captions {

// A compiled filter. Entries that are one word each (as the patterns' "\w"
// sees words) are looked up in a set, so that thousands of them cost no more
// than a few; the rest (phrases, entries with other characters) are joined
// into patterns, longest entries first, several patterns when one would be
// too large. Immutable once made; any thread.
class CensorFilter {
public:
    // `text` with each blocked word replaced by one "✱" per code point.
    QString censor(const QString& text) const;

    // How many entries could not be used at all (only an entry too long for
    // a pattern of its own).
    int dropped() const { return dropped_; }

private:
    friend std::shared_ptr<const CensorFilter> make_censor_filter(QStringList entries);

    std::vector<QRegularExpression> patterns_; // applied in order
    QSet<QString> words_; // case-folded
    QRegularExpression word_; // one word as the patterns' \b bounds it
    int dropped_ = 0;
};

// A filter matching any of `entries` as a whole word, longest entry first,
// every character literal, case ignored, with Unicode word boundaries; null
// when `entries` is empty or no entry can be used.
std::shared_ptr<const CensorFilter> make_censor_filter(QStringList entries);

// The filter of `target_language`: its built-in list and `user_entries`
// (the user blocklist file's), each entry once; null when `enabled` is false
// or there is no entry at all. Any thread; compiling a large list takes a
// while, so not the UI thread.
std::shared_ptr<const CensorFilter> build_language_filter(
    const QString& target_language, bool enabled, const QStringList& user_entries);

} // namespace captions

// The profanity filter: the blocked words of the caption language and the
// user's own words, however many, rebuilt at every run start. The filter is
// published as a whole, so a thread that is still filtering for the previous
// run uses either the old or the new one, never a mix.
class Censor {
public:
    using FilterPtr = std::shared_ptr<const captions::CensorFilter>;

    // `blocklist_path` names the user blocklist file; when empty, the file in
    // the home directory is looked up at each build.
    explicit Censor(QString blocklist_path = {});

    // Builds the filter from the built-in list of `target_language` and the
    // user blocklist file, or clears it when `enabled` is false or there is
    // no entry at all, on the calling thread (see CensorBuilds for the UI
    // thread's way).
    void build_censor(const QString& target_language, bool enabled);

    // Any thread: the filter from now on is the one `pending` brings. Until
    // it is ready, censor() and filter() wait for it: no text passes with
    // the previous run's filter or none.
    void set_pending(std::shared_future<FilterPtr> pending);

    // `text` with each blocked word replaced by one "✱" per character;
    // unchanged when no filter is in force. Any thread.
    QString censor(const QString& text) const;

    // The filter in force, or null when nothing is filtered. Any thread.
    FilterPtr filter() const;

    // The user blocklist file this censor reads (empty: the home directory's).
    const QString& blocklist_path() const { return blocklist_path_; }

private:
    QString blocklist_path_;
    mutable std::mutex mutex_;
    // Guarded by mutex_; filter() takes a pending build in when it is ready.
    mutable FilterPtr filter_;
    mutable std::shared_future<FilterPtr> pending_; // valid while a build is awaited
    std::uint64_t pending_id_ = 0; // which set_pending() pending_ came from
};
