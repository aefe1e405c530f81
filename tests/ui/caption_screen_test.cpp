#include "ui/caption_screen.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QPixmap>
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

namespace {

// The rows of `image` that hold white text, as runs of consecutive rows
// (lines of text), and the widest extent of white in any row.
struct TextShape {
    int lines = 0;
    int width = 0;
};

TextShape text_shape(const QImage& image)
{
    TextShape shape;
    bool in_line = false;
    for (int y = 0; y < image.height(); ++y) {
        int left = image.width();
        int right = -1;
        for (int x = 0; x < image.width(); ++x) {
            if (qGray(image.pixel(x, y)) > 160) {
                left = std::min(left, x);
                right = x;
            }
        }
        if (right >= 0)
            shape.width = std::max(shape.width, right - left + 1);
        if (right >= 0 && !in_line)
            ++shape.lines;
        in_line = right >= 0;
    }
    return shape;
}

} // namespace

TEST(CaptionScreenWidget, LongCaptionsUseTheWrapWidthNotANarrowColumn)
{
    const QString caption = QStringLiteral("Welcome everyone to the morning service at our church today.");
    const struct {
        std::vector<DisplayRect> displays;
        int presses; // to reach the mode
        int wrap;
    } cases[] = {
        {{}, 1, 800},
        {{{0, 0, 1600, 900}, {1600, 0, 1600, 900}}, 1, 1440},
    };
    for (const auto& c : cases) {
        QWidget main_window;
        main_window.setGeometry(10, 10, 400, 300);
        CaptionScreen screen(&main_window,
            {[&] { return caption; }, [](const QString&) {}, [] {}, [&] { return c.displays; }});
        for (int i = 0; i < c.presses; ++i)
            screen.toggle_caption_screen();
        ASSERT_NE(screen.window(), nullptr);
        QApplication::processEvents();
        EXPECT_EQ(screen.label()->width(), c.wrap);
        // A picture of what the screen shows: the caption's lines span the
        // wrap width, not a column a third of it.
        const TextShape shape = text_shape(screen.label()->grab().toImage());
        EXPECT_GT(shape.width, c.wrap * 2 / 3) << c.wrap;
        // The narrow column took six lines; how many the full width takes
        // depends on the font the system picks.
        EXPECT_LE(shape.lines, 3) << c.wrap;
        EXPECT_GE(shape.lines, 1) << c.wrap;
    }
}

// Laid-out lines stand as the engine set them: never wrapped again, always
// the style's number of lines (bottom-aligned), in a type where the style's
// columns fit; a caption that passes through wraps as before.
TEST(CaptionScreenWidget, LaidOutLinesStayTheStylesLinesInATypeThatFits)
{
    QWidget main_window;
    CaptionScreen screen(&main_window,
        {[] { return QStringLiteral("as it came"); }, [](const QString&) {}, [] {},
            [] {
                return std::vector<DisplayRect>{{0, 0, 1280, 720}};
            }});
    captions::layout::Style style;
    style.chars = 42;
    const QString line(42, u'W');
    screen.show({{line}, style}); // kept while closed, shown when it opens
    screen.toggle_caption_screen();
    screen.toggle_caption_screen();
    ASSERT_EQ(screen.index(), std::optional<int>(0));
    QLabel* label = screen.label();
    EXPECT_FALSE(label->wordWrap());
    EXPECT_EQ(label->text(), QString(u'\n' + line));
    EXPECT_LE(QFontMetrics(label->font()).horizontalAdvance(line), label->width());
    EXPECT_LT(label->font().pointSize(), 60) << "42 wide letters need a smaller type than the display's";

    screen.show({{QStringLiteral("one"), QStringLiteral("two")}, style});
    EXPECT_EQ(label->text(), QStringLiteral("one\ntwo"));
    screen.show_caption(QStringLiteral("a caption as it came"));
    EXPECT_TRUE(label->wordWrap());
    EXPECT_EQ(label->font().pointSize(), 60);
    EXPECT_EQ(label->text(), QStringLiteral("a caption as it came"));
}
