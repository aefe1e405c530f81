/*
 * Holds the shared wording, colours and measures of the dialogs as constants, so that tabs and
 * message boxes use the same ones. The variables are inline, which lets several source files
 * include the header and still share one object for each. A text with %1 is a pattern: its user
 * must fill it with arg() before showing it.
 */
#pragma once

#include <QLatin1StringView>
#include <QString>
#include <QStringList>

// Texts and measures of the settings dialog and the small windows beside it.
namespace dialogs {

// In pixels. The tabs set it as the left and right margin of their outer layout, so a row must not
// add it again.
inline constexpr int PADX = 22; // side margin of every row, check box, hint and separator
// This and the warning colour are put into style sheets as "color: %1;", so each must stay a
// colour that Qt style sheets can read.
inline constexpr QLatin1StringView MUTED{"#888"}; // hint text colour
inline constexpr QLatin1StringView WARNING_COLOUR{"#b36b00"}; // a hint that needs attention
// In pixels, the maximum width of a hint label; longer hints wrap, shorter ones keep their own
// width.
inline constexpr int HINT_WRAP = 520;

inline const QString SETTINGS_TITLE = QStringLiteral("Devidaz Azod — Settings");
inline const QString START_BUTTON = QStringLiteral("▶  Start Translation");
// Holds a plain "&". As a tab title it has to go through as_written(), which makes it "Language &&
// AI", or Qt takes the sign as a shortcut mark.
inline const QString TAB_LANGUAGE = QStringLiteral("Language & AI");
inline const QString TAB_AUDIO = QStringLiteral("Audio");
inline const QString TAB_OUTPUTS = QStringLiteral("ProPresenter / OBS");
inline const QString TAB_CONTROL = QStringLiteral("Control");

// The order counts wherever an entry is used by index: 0 is both screens, 1 the stage, 2 the
// audience. Moving an entry changes what a given index means.
inline const QStringList PP_TARGETS = {QStringLiteral("Audience + Stage"),
    QStringLiteral("Stage only (speaker screen)"), QStringLiteral("Audience only")};

inline const QString ERROR_TITLE = QStringLiteral("Error");
inline const QString NO_INPUT_DEVICE = QStringLiteral("Please select an audio input device");
inline const QString BLOCKED_WORDS_TITLE = QStringLiteral("Blocked words");
inline const QString GLOSSARY_TITLE = QStringLiteral("Glossary");
// The glossary file as "Open file…" first makes it.
inline const QString GLOSSARY_TEMPLATE
    = QStringLiteral("# Glossary: what the translation writes wrong the same way every time.\n"
                     "# One correction per line: the language (or * for every language), the text as\n"
                     "# the captions show it, \"=>\", and the text to show instead. Whole words, any case.\n"
                     "# Saved changes apply at once, during a run too. For example:\n"
                     "#\n"
                     "# Spanish: Santa Cena => Santa Cena de la Iglesia\n"
                     "# *: devidas azod => Devidaz Azod\n");
inline const QString SETTINGS_NOT_SAVED_TITLE = QStringLiteral("Settings not saved");
inline const QString KEYCHAIN_TITLE = QStringLiteral("System keychain");
// %1: the wait in seconds.
inline const QString KEYCHAIN_NOT_ANSWERING = QStringLiteral(
    "Not saved to the keychain: the system keychain did not answer within %1 seconds.\n\nThe other "
    "settings are saved. Enter the key again in ⚙ Settings once the keychain works.");
// Shown in the read-only blocked-words box; %1: the file.
inline const QString BLOCKLIST_UNUSABLE = QStringLiteral(
    "The file %1 could not be read as UTF-8 text, so it is left exactly as it is and these words are "
    "not used. Open the file, save it as UTF-8 and this box shows it again.");
// %1: where the unreadable settings file was kept.
inline const QString SETTINGS_BACKUP_KEPT
    = QStringLiteral("The settings file could not be read: it was kept as %1 and replaced");

// The show-control token: shown only masked, never a character of it.
inline const QString TOKEN_MASK = QStringLiteral("••••••••••");
// Stands in the token's place while none is stored. Its promise rests on Copy calling
// ensure_control_token(), which makes the token first.
inline const QString TOKEN_NONE = QStringLiteral("none yet — Copy makes one");
// Shown once the token is on the clipboard; after a failure the keychain's reason appears instead.
inline const QString TOKEN_COPIED = QStringLiteral("Token copied");
// Tells the operator to act, because the surfaces still hold the old token and the new one has not
// been copied yet.
inline const QString TOKEN_REPLACED = QStringLiteral("New token made — update your control surfaces");
// Shown in two waits: from the opening of the tab until the first answer, and during each token
// action.
inline const QString TOKEN_ASKING = QStringLiteral("Asking the system keychain…");
// %1: the keychain's reason.
inline const QString TOKEN_KEYCHAIN_FAILED = QStringLiteral("The system keychain failed: %1");
// Unlike the failure text above, this one goes with buttons that stay disabled. %1 is the error
// reported with the token's presence.
inline const QString TOKEN_KEYCHAIN_UNAVAILABLE
    = QStringLiteral("The system keychain is not available (%1), so no token can be kept.");
inline const QString NEW_TOKEN_TITLE = QStringLiteral("New token");
// Asked before the keychain is touched. It has to name the consequence, since the stored token is
// replaced as soon as the operator agrees.
inline const QString NEW_TOKEN_QUESTION
    = QStringLiteral("Make a new token? Every control surface that uses the old one (Companion, a "
                     "Stream Deck, scripts) stops working until you paste the new one into it.");

inline const QString HELP_TITLE = QStringLiteral("Devidaz Azod — Help");
inline const QString UPDATE_TITLE = QStringLiteral("Update available");

inline const QString AI_NOTICE_TITLE = QStringLiteral("Om AI-översättning / About AI translation");
// One text for both languages, Swedish first and then English, with blank lines between the
// paragraphs. A change of meaning has to be made in both halves.
inline const QString AI_NOTICE_TEXT = QStringLiteral(
    "Devidaz Azod översätter med AI. Kvaliteten är mycket hög men inte perfekt — enstaka ord, "
    "namn eller siffror kan bli fel.\n\n"
    "Se texten som ett stöd för åhörarna, inte som auktoriserad tolkning.\n\n"
    "AI translation is very good but not perfect — treat the captions as a support for the "
    "audience, not certified interpretation.");

// The font of the help text.
#ifdef Q_OS_MACOS
inline const QString MONO_FONT = QStringLiteral("Menlo");
#else
// Used on each platform other than macOS. Where the font is not installed, Qt picks a substitute,
// which need not have letters of equal width. Q_OS_MACOS comes from Qt's own headers, so the
// includes must stay above this test.
inline const QString MONO_FONT = QStringLiteral("Consolas");
#endif

} // namespace dialogs
