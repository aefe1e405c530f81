/*
 * Takes a table of category names and accessors through three states: as started, with a filter
 * rule set, and with that rule gone. Qt keeps filter rules for the whole process, so the order of
 * the steps matters, and the last one also leaves no rule behind for later tests.
 */
#include "audio/audio_log.h"
#include "captions/captions_log.h"
#include "outputs/outputs_log.h"
#include "secrets/secrets_log.h"
#include "session/session_log.h"
#include "settings/settings_log.h"
#include "ui/ui_log.h"
#include "update/update_log.h"

#include <gtest/gtest.h>

#include <QLoggingCategory>

namespace {

// Holds the accessor instead of the category, so nothing is called while the table is initialised.
struct Category {
    const char* name;
    const QLoggingCategory& (*category)();
};

const Category CATEGORIES[] = {
    {"dz.audio", audio_log},
    {"dz.captions", captions_log},
    {"dz.outputs", outputs_log},
    {"dz.secrets", secrets_log},
    {"dz.session", session_log},
    {"dz.settings", settings_log},
    {"dz.ui", ui_log},
    {"dz.update", update_log},
};

} // namespace

// Every subsystem's diagnostics stay quiet until the rule the README gives
// turns them on, and go quiet again without it; warnings always pass.
TEST(LogCategories, OffByDefaultOnWithTheRule)
{
    if (qEnvironmentVariableIsSet("QT_LOGGING_RULES") || qEnvironmentVariableIsSet("QT_LOGGING_CONF"))
        GTEST_SKIP() << "logging rules come from the environment";
    for (const auto& c : CATEGORIES) {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(c.category().categoryName(), c.name);
        EXPECT_FALSE(c.category().isDebugEnabled());
        EXPECT_FALSE(c.category().isInfoEnabled());
        EXPECT_TRUE(c.category().isWarningEnabled());
    }
    QLoggingCategory::setFilterRules(QStringLiteral("dz.*.debug=true"));
    for (const auto& c : CATEGORIES)
        EXPECT_TRUE(c.category().isDebugEnabled()) << c.name;
    // Setting rules replaces the earlier ones set this way as a whole; it does not add to them.
    QLoggingCategory::setFilterRules(QString());
    for (const auto& c : CATEGORIES)
        EXPECT_FALSE(c.category().isDebugEnabled()) << c.name;
}
