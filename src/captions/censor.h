#pragma once

#include "captions/blocklist_file.h"
#include "captions/blocklists.h"

#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>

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

} // namespace captions

// The profanity filter: the blocked words of the caption language and the
// user's own words, however many, rebuilt at every run start. The filter is
// published as a whole, so a thread that is still filtering for the previous
// run uses either the old or the new one, never a mix.
class Censor {
public:
    // `blocklist_path` names the user blocklist file; when empty, the file in
    // the home directory is looked up at each build.
    explicit Censor(QString blocklist_path = {});

    // Builds the filter from the built-in list of `target_language` and the
    // user blocklist file, or clears it when `enabled` is false or there is
    // no entry at all. UI thread (at a run start).
    void build_censor(const QString& target_language, bool enabled);

    // `text` with each blocked word replaced by one "✱" per character;
    // unchanged when no filter is in force. Any thread.
    QString censor(const QString& text) const;

    // The filter in force, or null when nothing is filtered. Any thread.
    std::shared_ptr<const captions::CensorFilter> filter() const;

private:
    QString blocklist_path_;
    mutable std::mutex mutex_;
    std::shared_ptr<const captions::CensorFilter> filter_;
};
