#pragma once

#include "base/run_limits.h"
#include "settings/settings_keys.h"

#include <QString>
#include <QStringList>

// The languages a run translates into: the primary (`target_language`), then
// the extras of `extra_target_languages`, each a live session of its own.
inline constexpr int MAX_TARGET_LANGUAGES = MAX_RUN_LANGUAGES;

struct TargetLanguages {
    QStringList names; // the primary first, then the extras in the order given
    // What a hand edit put there that is of no use, for the status line;
    // empty when nothing was ignored.
    QString note;
};

// Extras are names of the language table (any case, blanks around allowed);
// the primary and repeats are dropped without a word, since a change of the
// primary in the main bar makes them so. Unknown names, members that are no
// names, and those past MAX_EXTRA_LANGUAGES are ignored and named in the
// note. Pure; any thread.
TargetLanguages target_languages(const QString& primary, settings::Map map);
