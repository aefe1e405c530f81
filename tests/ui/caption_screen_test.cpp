#include "ui/caption_screen.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <QWidget>

TEST(CaptionScreenWidget, OpensWindowedShowsPushedCaptionsAndRestoresTheStatusOnEscape)
{
    QWidget main_window;
    main_window.setGeometry(100, 100, 800, 600);
    QString status;
    QString caption = QStringLiteral("  first <b>caption</b> ");
    int closed = 0;
    CaptionScreen screen(&main_window,
        {[&] { return caption.trimmed(); }, [&](const QString& s) { status = s; },
            [&] {
                ++closed;
                status = QStringLiteral("⚪ Ready — press ▶ Start");
            },
            [] { return std::vector<DisplayRect>{}; }});

    screen.toggle_caption_screen();
    QWidget* win = screen.window();
    ASSERT_NE(win, nullptr);
    EXPECT_EQ(win->windowTitle(), QStringLiteral("Devidaz Azod — captions"));
    EXPECT_EQ(win->geometry(), QRect(120, 120, 960, 540));
    EXPECT_EQ(win->cursor().shape(), Qt::BlankCursor);
    EXPECT_EQ(status,
        QStringLiteral("🖥 Caption window opened — drag it to the right screen, double-click for "
                       "fullscreen, ESC closes"));
    EXPECT_EQ(screen.label()->text(), QStringLiteral("first <b>caption</b>"));
    EXPECT_EQ(screen.label()->textFormat(), Qt::PlainText); // markup shows as itself
    EXPECT_EQ(screen.label()->font().pointSize(), 40);
    EXPECT_FALSE(screen.index().has_value());

    // Later changes are pushed, not read on a timer.
    screen.show_caption(QStringLiteral("second"));
    EXPECT_EQ(screen.label()->text(), QStringLiteral("second"));
    screen.show_caption(QString());
    EXPECT_TRUE(screen.label()->text().isEmpty());

    QTest::keyClick(win, Qt::Key_Escape);
    EXPECT_EQ(screen.window(), nullptr);
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(status, QStringLiteral("⚪ Ready — press ▶ Start"));
}

TEST(CaptionScreenWidget, OneDisplayCyclesWindowedFullScreenClosed)
{
    QWidget main_window;
    QString status;
    int closed = 0;
    CaptionScreen screen(&main_window,
        {[] { return QStringLiteral("x"); }, [&](const QString& s) { status = s; }, [&] { ++closed; },
            [] {
                return std::vector<DisplayRect>{{0, 0, 1024, 720}};
            }});
    screen.toggle_caption_screen();
    ASSERT_NE(screen.window(), nullptr);
    screen.toggle_caption_screen();
    ASSERT_NE(screen.window(), nullptr);
    EXPECT_EQ(screen.index(), std::optional<int>(0));
    EXPECT_EQ(
        status, QStringLiteral("🖥 Captions on display 1/1 — press 🖥 again to move, ESC to close"));
    EXPECT_EQ(screen.label()->font().pointSize(), 60);
    EXPECT_EQ(screen.label()->maximumWidth(), 1024 - 160);
    screen.toggle_caption_screen();
    EXPECT_EQ(screen.window(), nullptr);
    EXPECT_EQ(closed, 1);

    // A window closed by its close button goes the same way.
    screen.toggle_caption_screen();
    ASSERT_NE(screen.window(), nullptr);
    screen.window()->close();
    EXPECT_EQ(screen.window(), nullptr);
    EXPECT_EQ(closed, 2);
}
