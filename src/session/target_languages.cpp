/*
 * Builds a run's language list: the primary goes in as given, then each extra is matched to the
 * language table and is added, dropped or written into one note.
 */
#include "session/target_languages.h"

#include "session/language_table.h"

namespace {

// The table's spelling of `name`, or empty when the table has no such language.
QString table_name(const QString& name)
{
    const QString wanted = name.trimmed();
    for (const LanguageRow& row : LANGUAGE_TABLE) {
        if (row.name.compare(wanted, Qt::CaseInsensitive) == 0)
            return row.name;
    }
    return {};
}

} // namespace

TargetLanguages target_languages(const QString& primary, settings::Map map)
{
    TargetLanguages result;
    result.names << primary;
    const settings::NameList::Names extras = settings::extra_target_languages(map);
    QStringList ignored;
    for (const QString& text : extras.ignored)
        ignored << QStringLiteral("%1 (not a list of names)").arg(text);
    for (const QString& name : extras.names) {
        const QString known = table_name(name);
        // Repeats are tested before the limit, so a repeat past the limit is dropped silently
        // instead of noted. With a table row French, the extras "french" and " FRENCH" add one
        // French.
        if (known.isEmpty())
            ignored << QStringLiteral("%1 (unknown)").arg(name);
        else if (result.names.contains(known))
            continue;
        else if (result.names.size() == MAX_TARGET_LANGUAGES)
            ignored << QStringLiteral("%1 (more than %2)").arg(known).arg(MAX_EXTRA_LANGUAGES);
        else
            result.names << known;
    }
    // Both texts go in with one arg call, so a %1 inside an ignored text stays as it is.
    if (!ignored.isEmpty())
        result.note = QStringLiteral("Ignored in %1: %2")
                          .arg(QLatin1StringView(settings::EXTRA_TARGET_LANGUAGES.name), ignored.join(u", "));
    return result;
}
