#include "ui/level_meter.h"
#include "ui/main_window.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>

// The main window on its own: what it shows when told, and what it asks for.
namespace {

MainWindow::Initial initial()
{
    MainWindow::Initial i;
    i.languages = {QStringLiteral("German"), QStringLiteral("Icelandic"), QStringLiteral("Swedish")};
    i.language = QStringLiteral("Icelandic");
    return i;
}

TEST(MainWindowView, TheCaptionAreaIsCutToTheNewest499At800)
{
    MainWindow w(initial());
    QString text;
    for (int i = 0; i < 799; ++i)
        text += QChar(u'a' + i % 26);
    w.append_caption(text);
    EXPECT_EQ(w.widgets().text_display->toPlainText().size(), 799);
    w.append_caption(QStringLiteral("Z"));
    EXPECT_EQ(w.widgets().text_display->toPlainText(), (text + QStringLiteral("Z")).right(499));
    w.clear_captions();
    EXPECT_EQ(w.widgets().text_display->toPlainText(), QString());
}

TEST(MainWindowView, ShowsRunMuteHiddenStatusAndLevel)
{
    MainWindow w(initial());
    const MainWindow::Widgets& v = w.widgets();
    w.set_running(true);
    EXPECT_FALSE(v.start_btn->isEnabled());
    EXPECT_TRUE(v.stop_btn->isEnabled());
    w.set_running(false);
    EXPECT_TRUE(v.start_btn->isEnabled());
    EXPECT_FALSE(v.stop_btn->isEnabled());

    w.set_muted(true);
    EXPECT_EQ(v.mute_btn->text(), QStringLiteral("🔴 Unmute"));
    w.set_muted(false);
    EXPECT_EQ(v.mute_btn->text(), QStringLiteral("🔇 Mute"));
    w.set_captions_hidden(true);
    EXPECT_EQ(v.clear_btn->text(), QStringLiteral("▷ Show"));
    w.set_captions_hidden(false);
    EXPECT_EQ(v.clear_btn->text(), QStringLiteral("✕ Clear"));

    w.show_status({QStringLiteral("Connection lost"), QStringLiteral("#f59e0b")});
    EXPECT_EQ(v.status->text(), QStringLiteral("Connection lost"));
    EXPECT_EQ(v.status_dot->colour(), QColor(QStringLiteral("#f59e0b")));
    w.show_level(55, QColor(QStringLiteral("#ef4444")));
    EXPECT_EQ(v.level_canvas->bar_width(), 55);
    w.show_gain(2.5);
    EXPECT_EQ(v.gain_label->text(), QStringLiteral("Gain 2.5×"));
}

TEST(MainWindowView, ControlsSayWhatTheOperatorAskedFor)
{
    MainWindow w(initial());
    const MainWindow::Widgets& v = w.widgets();
    QSignalSpy start(&w, &MainWindow::start_requested);
    QSignalSpy language(&w, &MainWindow::language_chosen);
    QSignalSpy gain(&w, &MainWindow::gain_moved);
    QSignalSpy settings(&w, &MainWindow::settings_requested);
    QSignalSpy close(&w, &MainWindow::close_requested);

    v.start_btn->click();
    EXPECT_EQ(start.count(), 1);
    v.lang_menu->setCurrentText(QStringLiteral("Swedish"));
    emit v.lang_menu->activated(v.lang_menu->currentIndex());
    ASSERT_EQ(language.count(), 1);
    EXPECT_EQ(language.at(0).at(0).toString(), QStringLiteral("Swedish"));
    v.gain_scale->setValue(25);
    ASSERT_EQ(gain.count(), 1);
    EXPECT_DOUBLE_EQ(gain.at(0).at(0).toDouble(), 2.5);

    // Programmatic choices ask for nothing.
    w.set_language(QStringLiteral("German"));
    w.set_speak(true);
    EXPECT_EQ(language.count(), 1);

    w.show();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    QTest::keyClick(&w, Qt::Key_F1);
    EXPECT_EQ(settings.count(), 1);
    w.close();
    EXPECT_EQ(close.count(), 1);
    EXPECT_TRUE(w.isVisible()) << "the window never closes by itself";
}

} // namespace
