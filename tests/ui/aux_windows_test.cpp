/*
 * Tests the help window, the AI notice, the update prompt and the online guide through the
 * windows, callbacks and addresses they produce. Update tests serve a manifest from a local
 * ManifestServer, start an UpdatePrompt with short delays, and run the event loop until a status
 * or question arrives or the time is up. A replaced ask_yes_no answers at once, except in one test
 * that clicks the real message box. UrlRecorder takes over web links, so no browser opens while it
 * lives.
 */
#include "ui/dialogs/ai_notice.h"
#include "ui/dialogs/dialog_texts.h"
#include "ui/dialogs/help_text.h"
#include "ui/dialogs/help_window.h"
#include "ui/dialogs/update_prompt.h"

#include "base/product.h"

#include "update/manifest_server.h"

#include <gtest/gtest.h>

#include <httplib.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <thread>

// Receives the URLs the code under test asks the desktop to open.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    // Qt calls the handler by its name as text, so open_url must stay a slot of a Q_OBJECT class
    // and keep its spelling. Handlers are registered per scheme for the whole process, so two
    // recorders must not be alive together.
    UrlRecorder()
    {
        for (const char* scheme : {"http", "https"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open_url");
    }
    // Qt would otherwise keep the handler pointing at a destroyed object.
    ~UrlRecorder() override
    {
        for (const char* scheme : {"http", "https"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }
    QList<QUrl> opened;
public Q_SLOTS:
    void open_url(const QUrl& url) { opened.append(url); }
};

namespace dialogs {
namespace {

TEST(HelpWindow, EachPressOpensAReadOnlyWindowThatEscapeCloses)
{
    QWidget main_window;
    main_window.show();
    QPointer<QWidget> first = show_help(&main_window);
    QPointer<QWidget> second = show_help(&main_window);
    ASSERT_TRUE(first && second);
    // A second press makes another window instead of raising the first.
    EXPECT_NE(first.data(), second.data());
    EXPECT_EQ(first->windowTitle(), QStringLiteral("Devidaz Azod — Help"));
    EXPECT_EQ(first->size(), QSize(680, 640));
    EXPECT_TRUE(first->isWindow());
    const QPlainTextEdit* text = help_text_view(first);
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->isReadOnly());
    EXPECT_EQ(text->toPlainText(), HELP_TEXT);
    EXPECT_EQ(text->font().family(), MONO_FONT);
    EXPECT_EQ(text->font().pointSize(), 12);
    EXPECT_EQ(text->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(text->lineWrapMode(), QPlainTextEdit::WidgetWidth);

    // The key goes to the text view, which has the focus in normal use, so Escape has to work from
    // there and not just on the window itself.
    QTest::keyClick(help_text_view(second), Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return second.isNull(); }));
    // Closing one help window must leave the other and the main window alone.
    EXPECT_FALSE(first.isNull());
    EXPECT_TRUE(main_window.isVisible());
}

TEST(AiNotice, ShowsBothLanguagesAndReportsTheClose)
{
    QWidget main_window;
    int closed = 0;
    QPointer<QMessageBox> box = show_ai_notice(&main_window, [&] { ++closed; });
    ASSERT_TRUE(box);
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Om AI-översättning / About AI translation"));
    const QStringList paragraphs = box->text().split(QStringLiteral("\n\n"));
    ASSERT_EQ(paragraphs.size(), 3);
    EXPECT_TRUE(paragraphs[0].startsWith(QStringLiteral("Devidaz Azod översätter med AI.")));
    EXPECT_EQ(paragraphs[1],
        QStringLiteral("Se texten som ett stöd för åhörarna, inte som auktoriserad tolkning."));
    EXPECT_TRUE(paragraphs[2].startsWith(QStringLiteral("AI translation is very good but not perfect")));
    EXPECT_EQ(closed, 0);
    box->button(QMessageBox::Ok)->click();
    // The callback must run during the click, since no events are processed before this check; the
    // box itself may be deleted later, hence the wait that follows.
    EXPECT_EQ(closed, 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return box.isNull(); }));
}

// What one prompt run left behind, copied out so that it can be checked after the server and
// windows are gone.
struct PromptRun {
    QStringList questions;
    QStringList statuses;
    QList<QUrl> opened;
};

// Runs one update check against a local server, with 1.16 as the running version, and records the
// outcome. It waits for a status and ignores a timeout, so a manifest that leads to no status uses
// up all of wait_ms and returns empty lists.
PromptRun run_prompt(const std::string& manifest, bool answer_yes, int wait_ms = 3000)
{
    ManifestServer server(manifest);
    UrlRecorder urls;
    QWidget main_window;
    PromptRun run;
    MessageBoxes boxes;
    boxes.ask_yes_no = [&](QWidget* parent, const QString& title, const QString& text) {
        EXPECT_EQ(parent, &main_window);
        EXPECT_EQ(title, QStringLiteral("Update available"));
        run.questions << text;
        return answer_yes;
    };
    UpdatePrompt prompt(
        &main_window, [&](const QString& status) { run.statuses << status; }, boxes);
    prompt.start(server.base(), QStringLiteral("1.16"), std::chrono::milliseconds(20));
    (void)QTest::qWaitFor([&] { return !run.statuses.isEmpty(); }, wait_ms);
    run.opened = urls.opened;
    return run;
}

TEST(UpdatePrompt, NoPromptForTheRunningVersion)
{
    // Silence is the expected result, so the full wait is spent; 500 ms keeps it short.
    const PromptRun run = run_prompt(R"({"version": "1.16"})", true, 500);
    EXPECT_TRUE(run.questions.isEmpty());
    EXPECT_TRUE(run.statuses.isEmpty());
}

TEST(UpdatePrompt, NoStillSetsTheBellStatus)
{
    const PromptRun run
        = run_prompt(R"({"version": "1.16.1", "url": "https://example.org/get", "notes": "Fixes."})", false);
    ASSERT_EQ(run.questions.size(), 1);
    EXPECT_EQ(run.questions[0],
        QStringLiteral(
            "A new version of Devidaz Azod (1.16.1) is available.\n\nFixes.\n\nOpen the download page now?"));
    EXPECT_EQ(run.statuses,
        QStringList{QStringLiteral("🔔 Update 1.16.1 available — 📖 Guide bar → example.org/get")});
    EXPECT_TRUE(run.opened.isEmpty());
}

TEST(UpdatePrompt, YesOpensOnlyAWebAddress)
{
    const PromptRun safe = run_prompt(R"({"version": "2", "url": "https://example.org/get"})", true);
    EXPECT_EQ(safe.opened, QList<QUrl>{QUrl(QStringLiteral("https://example.org/get"))});
    // The answer is yes again, but a file address from the manifest must be replaced by the fixed
    // download page.
    const PromptRun unsafe = run_prompt(R"({"version": "2", "url": "file:///bin/sh"})", true);
    EXPECT_EQ(unsafe.opened, QList<QUrl>{QUrl(web::DOWNLOAD_PAGE)});
    ASSERT_EQ(unsafe.questions.size(), 1);
    // The notes sit between two blank lines, so empty notes leave two pairs of newlines side by
    // side.
    EXPECT_TRUE(unsafe.questions[0].contains(QStringLiteral("\n\n\n\n"))); // no notes
}

TEST(UpdatePrompt, NothingWhenTheMainWindowIsGone)
{
    ManifestServer server(R"({"version": "3"})");
    int asked = 0;
    int statuses = 0;
    MessageBoxes boxes;
    // The comma operator counts the question and then answers no.
    boxes.ask_yes_no = [&](QWidget*, const QString&, const QString&) { return ++asked, false; };
    // Held by pointer so that the window can be destroyed in the middle of the test while the
    // prompt lives on.
    auto main_window = std::make_unique<QWidget>();
    UpdatePrompt prompt(
        main_window.get(), [&](const QString&) { ++statuses; }, boxes);
    prompt.start(server.base(), QStringLiteral("1.16"), std::chrono::milliseconds(300));
    QTest::qWait(100);
    // The window goes after about 100 ms, before the 300 ms delay is over; the 600 ms wait then
    // runs well past the moment the check would start.
    main_window.reset();
    QTest::qWait(600);
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(statuses, 0);
}

TEST(UpdatePrompt, TheQuestionWaitsWhileHeldButTheBellShowsAtOnce)
{
    ManifestServer server(R"({"version": "1.17"})");
    QWidget main_window;
    QStringList questions;
    QStringList statuses;
    bool held = true;
    MessageBoxes boxes;
    boxes.ask_yes_no
        = [&](QWidget*, const QString&, const QString& text) { return questions << text, false; };
    // The prompt asks the lambda again at each 20 ms recheck, so setting held to false later is
    // enough to release the question.
    UpdatePrompt prompt(
        &main_window, [&](const QString& s) { statuses << s; }, boxes, nullptr, [&] { return held; },
        std::chrono::milliseconds(20));
    prompt.start(server.base(), QStringLiteral("1.16"), std::chrono::milliseconds(10));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !statuses.isEmpty(); }, 5000));
    QTest::qWait(200); // many rechecks while held
    EXPECT_TRUE(questions.isEmpty());
    EXPECT_TRUE(statuses[0].startsWith(QStringLiteral("🔔 Update 1.17 available")));
    held = false;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !questions.isEmpty(); }, 2000));
    // The rechecks made while held must not have piled up into several questions.
    EXPECT_EQ(questions.size(), 1);
}

TEST(UpdatePrompt, RealBoxAnsweredNo)
{
    ManifestServer server(R"({"version": "1.17"})");
    QWidget main_window;
    main_window.show();
    QStringList statuses;
    QString seen;
    // No MessageBoxes are passed, so the prompt falls back to its real box.
    UpdatePrompt prompt(&main_window, [&](const QString& s) { statuses << s; });
    // Answer the real question box when it comes up.
    QTimer answer;
    // A modal box runs its own event loop, so the test cannot continue past it; a timer still
    // fires there and can press the button. Ticks before the box appears find no active modal
    // widget and do nothing.
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            seen = box->text();
            box->button(QMessageBox::No)->click();
        }
    });
    answer.start(20);
    prompt.start(server.base(), QStringLiteral("1.16"), std::chrono::milliseconds(10));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !statuses.isEmpty(); }, 5000));
    EXPECT_TRUE(seen.startsWith(QStringLiteral("A new version of Devidaz Azod (1.17) is available.")));
    EXPECT_TRUE(
        statuses[0].startsWith(QStringLiteral("🔔 Update 1.17 available — 📖 Guide bar → devidazazod.app/")));
}

TEST(OnlineGuide, OpensTheTutorialPage)
{
    // The recorder must exist before the call, or the page would go to the desktop's browser.
    UrlRecorder urls;
    open_online_guide();
    EXPECT_EQ(urls.opened, QList<QUrl>{QUrl(web::TUTORIAL_PAGE)});
}

} // namespace
} // namespace dialogs

#include "aux_windows_test.moc"
