#pragma once

#include "settings/settings_keys.h" // AUTO_DETECT, the source choice that names no language

#include <QMap>
#include <QString>
#include <QStringList>

#include <vector>

// One language the user can choose: its English name (menu text and settings
// value), the code the service translates into, and the code of its voice.
struct LanguageRow {
    QString name;
    QString translation_code;
    QString speech_code;
};

// The 78 languages, in table order (which is also their sorted order).
// All of these are built once, on first use, and are safe to read from any thread.
const std::vector<LanguageRow>& language_table();
// Name → translation code, and name → speech code.
const QMap<QString, QString>& language_codes();
const QMap<QString, QString>& speech_codes();
// Names in table order, and in plain character order (the language menus).
const QStringList& languages();
const QStringList& languages_sorted();

// The names the rest of the program uses.
inline const std::vector<LanguageRow>& LANGUAGE_TABLE = language_table();
inline const QMap<QString, QString>& LANGUAGE_CODES = language_codes();
inline const QMap<QString, QString>& SPEECH_CODES = speech_codes();
inline const QStringList& LANGUAGES = languages();
inline const QStringList& LANGUAGES_SORTED = languages_sorted();
