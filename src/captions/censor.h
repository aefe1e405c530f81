#pragma once

#include "captions/blocklist_file.h"
#include "captions/blocklists.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>

// The profanity filter: one pattern joining the blocked words of the caption
// language and the user's own words, rebuilt at every run start. The pattern
// is published as a whole, so a thread that is still filtering for the
// previous run uses either the old or the new pattern, never a mix.
class Censor {
public:
    // `blocklist_path` names the user blocklist file; when empty, the file in
    // the home directory is looked up at each build.
    explicit Censor(QString blocklist_path = {});

    // Builds the pattern from the built-in list of `target_language` and the
    // user blocklist file, or clears it when `enabled` is false or there is
    // no entry at all. UI thread (at a run start).
    void build_censor(const QString& target_language, bool enabled);

    // `text` with each blocked word replaced by one "✱" per character;
    // unchanged when no pattern is in force. Any thread.
    QString censor(const QString& text) const;

    // The pattern in force, or null when nothing is filtered. Any thread.
    std::shared_ptr<const QRegularExpression> censor_re() const;

private:
    QString blocklist_path_;
    mutable std::mutex mutex_;
    std::shared_ptr<const QRegularExpression> censor_re_;
};

namespace captions {

// One pattern matching any of `entries` as a whole word, longest entry
// first, every character literal, case ignored, with Unicode word
// boundaries; null when `entries` is empty or the pattern cannot be compiled.
std::shared_ptr<const QRegularExpression> make_censor_pattern(QStringList entries);

// `text` with each match of `pattern` replaced by one star per code point.
QString censor_with(const QRegularExpression& pattern, const QString& text);

} // namespace captions
