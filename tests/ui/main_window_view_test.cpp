/*
 * Builds the main window without the rest of the application and tests it from both sides. Its
 * setters are called and the widgets read back, and its controls are clicked or typed into while
 * signal spies count what the window asks for. Tests that depend on keyboard focus or shortcuts
 * first show and activate the window and wait for that, since keys reach their target only in an
 * active window. Each test makes its own window from the same small set of starting values.
 */
#include "base/product.h"
#include "ui/level_meter.h"
#include "ui/main_window.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QWheelEvent>

// The main window on its own: what it shows when told, and what it asks for.
namespace {

// The chosen language is the middle one of three, so a step in either direction would show. Later
// tests rely on Swedish being at index 2 and on the list having three entries.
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
    // The letters repeat every 26 characters, so text cut at the wrong place would not compare
    // equal. 799 is the longest text that is left whole.
    for (int i = 0; i < 799; ++i)
        text += QChar(u'a' + i % 26);
    w.append_caption(text);
    EXPECT_EQ(w.widgets().text_display->toPlainText().size(), 799);
    w.append_caption(QStringLiteral("Z"));
    // The 800th character triggers the cut: 498 of the earlier characters and the Z remain, and
    // 301 are dropped.
    EXPECT_EQ(w.widgets().text_display->toPlainText(), (text + QStringLiteral("Z")).right(499));
    w.clear_captions();
    EXPECT_EQ(w.widgets().text_display->toPlainText(), QString());
}

TEST(MainWindowView, TheTrimCountsCharactersNotUtf16Units)
{
    MainWindow w(initial());
    const QString face = QStringLiteral("😀"); // two UTF-16 units
    QString text;
    // 400 letters and 399 faces make 799 characters but 1198 UTF-16 units, so a limit counted in
    // units would already have cut this text.
    for (int i = 0; i < 799; ++i)
        text += i % 2 ? face : QStringLiteral("a");
    w.append_caption(text);
    EXPECT_EQ(w.widgets().text_display->toPlainText(), text) << "799 characters are not cut";
    w.append_caption(face);
    const QString kept = w.widgets().text_display->toPlainText();
    // toUcs4 gives one element per character, so a face counts once here. The text kept starts at
    // character 301, which is a face, so a cut in the middle of a pair would show at the very top.
    EXPECT_EQ(kept.toUcs4().size(), 499);
    EXPECT_FALSE(kept.at(0).isLowSurrogate()) << "no half of a pair is left at the top";
    EXPECT_EQ(kept, (text + face).right(kept.size()));
}

TEST(MainWindowView, TheLanguageMenuChangesOnlyOnADeliberateChoice)
{
    MainWindow w(initial());
    const MainWindow::Widgets& v = w.widgets();
    QSignalSpy chosen(&w, &MainWindow::language_chosen);
    w.show();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));

    // The wheel over the closed menu, focused or not.
    for (bool focused : {false, true}) {
        if (focused)
            v.lang_menu->setFocus();
        const QPointF at(v.lang_menu->width() / 2.0, v.lang_menu->height() / 2.0);
        // One notch is 120. Down, up, down ends one step away from the start, so a menu that
        // followed the wheel could not come out at Icelandic again by chance.
        for (int delta : {-120, 120, -120}) {
            QWheelEvent wheel(at, v.lang_menu->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(v.lang_menu, &wheel);
        }
        // Only the unfocused round can fail this; in the other one the test gave the focus itself.
        EXPECT_FALSE(v.lang_menu->hasFocus() && !focused) << "the wheel gives no focus";
    }
    // Keys that would step or search through the closed menu.
    v.lang_menu->setFocus();
    for (Qt::Key key : {Qt::Key_Down, Qt::Key_Up, Qt::Key_End, Qt::Key_Home, Qt::Key_PageDown, Qt::Key_S})
        QTest::keyClick(v.lang_menu, key);
    // Stands for the wheel turns and the keys together: the text is unchanged and no signal was
    // sent by either.
    EXPECT_EQ(v.lang_menu->currentText(), QStringLiteral("Icelandic"));
    EXPECT_EQ(chosen.count(), 0);

    // A choice in the open list still counts.
    QTest::keyClick(v.lang_menu, Qt::Key_Space);
    ASSERT_TRUE(QTest::qWaitFor([&] { return v.lang_menu->view()->isVisible(); }));
    const QModelIndex swedish = v.lang_menu->model()->index(2, 0);
    // This only moves the highlight in the open list; Return is what makes it the choice.
    v.lang_menu->view()->setCurrentIndex(swedish);
    QTest::keyClick(v.lang_menu->view(), Qt::Key_Return);
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen.at(0).at(0).toString(), QStringLiteral("Swedish"));
}

TEST(MainWindowView, TheMenuShowsTheSavedLanguageEvenWhenNotListed)
{
    // A listed name, a listed name in other letter case, and an unknown one. The last two are
    // shown exactly as saved, each as an entry of its own.
    const struct {
        const char* saved;
        const char* shown;
    } cases[] = {{"Swedish", "Swedish"}, {"icelandic", "icelandic"}, {"Klingon", "Klingon"}};
    for (const auto& c : cases) {
        MainWindow::Initial i = initial();
        i.language = QString::fromUtf8(c.saved);
        MainWindow w(i);
        EXPECT_EQ(w.widgets().lang_menu->currentText(), QString::fromUtf8(c.shown)) << c.saved;
        w.set_language(QStringLiteral("German"));
        EXPECT_EQ(w.widgets().lang_menu->currentText(), QStringLiteral("German"));
        w.set_language(QString::fromUtf8(c.saved));
        EXPECT_EQ(w.widgets().lang_menu->currentText(), QString::fromUtf8(c.shown)) << c.saved;
        // Three listed languages and at most one added. The saved name is set twice, at
        // construction and again after German, and the second time must reuse the entry.
        EXPECT_LE(w.widgets().lang_menu->count(), 4) << "added once";
    }
}

TEST(MainWindowView, ClearAndMuteHaveKeysAlsoWithoutTheBar)
{
    MainWindow w(initial());
    QSignalSpy clear(&w, &MainWindow::clear_requested);
    QSignalSpy mute(&w, &MainWindow::mute_requested);
    w.show();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    // A shortcut that belongs to a hidden widget does not fire in Qt, so with the bar hidden the
    // keys work only if they belong to something still visible.
    w.widgets().controls->hide(); // as in overlay mode
    w.widgets().text_display->setFocus();
    QTest::keyClick(&w, Qt::Key_F3);
    QTest::keyClick(&w, Qt::Key_F4);
    QTest::keyClick(&w, Qt::Key_F4);
    EXPECT_EQ(clear.count(), 1);
    EXPECT_EQ(mute.count(), 2);
}

TEST(MainWindowView, TheSpeakIndicatorIsFilledWithTheBarColour)
{
    MainWindow w(initial());
    QCheckBox* speak = w.widgets().speak_chk;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QStyleOptionButton option;
    option.initFrom(speak);
    // The style says where the indicator is drawn. Its centre lies inside the border, so that
    // pixel shows the fill.
    const QRect box = speak->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, speak);
    const QImage image = speak->grab().toImage();
    EXPECT_EQ(QColor(image.pixel(box.center())), QColor(product::BAR_BG));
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
    w.append_caption(QStringLiteral("Before the clear "));
    w.set_captions_hidden(true);
    EXPECT_EQ(v.clear_btn->text(), QStringLiteral("▷ Show"));
    EXPECT_TRUE(v.text_display->toPlainText().isEmpty());
    w.set_captions_hidden(false);
    EXPECT_EQ(v.clear_btn->text(), QStringLiteral("✕ Clear"));

    // The speaker: named on Enter, shown when named elsewhere.
    QSignalSpy named(&w, &MainWindow::speaker_entered);
    QTest::keyClicks(v.speaker, QStringLiteral("Ann"));
    QTest::keyClick(v.speaker, Qt::Key_Return);
    ASSERT_EQ(named.size(), 1);
    EXPECT_EQ(named[0][0].toString(), QStringLiteral("Ann"));
    w.show_speaker(QStringLiteral("Pastor Bob"));
    EXPECT_EQ(v.speaker->text(), QStringLiteral("Pastor Bob"));

    w.show_status(QStringLiteral("Connection lost"), QStringLiteral("#f59e0b"));
    EXPECT_EQ(v.status->text(), QStringLiteral("Connection lost"));
    EXPECT_EQ(v.status_dot->colour(), QColor(QStringLiteral("#f59e0b")));
    w.show_level(55, QColor(QStringLiteral("#ef4444")));
    EXPECT_EQ(v.level_canvas->bar_width(), 55);
    // The clip light: red at the far end of the bar, whatever the level.
    w.show_level(10, QColor(QStringLiteral("#22c55e")));
    // Reads a pixel just inside the right edge at half height. The unlit colour is sampled before
    // the clip light goes on, so the test need not know it.
    const auto far_end = [&] {
        const QImage image = v.level_canvas->grab().toImage();
        return image.pixelColor(image.width() - 2, image.height() / 2);
    };
    const QColor dark = far_end();
    w.show_clip(true);
    EXPECT_EQ(far_end(), QColor(0xef, 0x44, 0x44));
    EXPECT_FALSE(v.level_canvas->toolTip().isEmpty());
    w.show_clip(false);
    EXPECT_EQ(far_end(), dark);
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
    // setCurrentText alone is a change made by code. Qt sends activated when a user picks an
    // entry, so the test sends it by hand to stand for that.
    emit v.lang_menu->activated(v.lang_menu->currentIndex());
    ASSERT_EQ(language.count(), 1);
    EXPECT_EQ(language.at(0).at(0).toString(), QStringLiteral("Swedish"));
    v.gain_scale->setValue(25);
    ASSERT_EQ(gain.count(), 1);
    // The slider counts in tenths: position 25 is a gain of 2.5.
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
    // The close is turned into a request, and the window stays until its owner acts on it.
    w.close();
    EXPECT_EQ(close.count(), 1);
    EXPECT_TRUE(w.isVisible()) << "the window never closes by itself";
}

} // namespace
