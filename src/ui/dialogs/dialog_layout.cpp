/*
 * Makes the rows, hints, separators and scroll areas that the settings tabs are put together from,
 * and works out window sizes that fit a screen. The helpers that add to a tab append at the end of
 * its layout, so the order of calls is the order on screen. They take the parent of new widgets
 * from the layout, which must therefore already be set on its widget. Widths are counted in
 * average characters of the widget's font and so follow the font size.
 */
#include "ui/dialogs/dialog_layout.h"

#include "ui/dialogs/dialog_texts.h"

#include <QBoxLayout>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QRect>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QToolButton>

namespace dialogs {
namespace {

// A layout asks a label its height for the layout's width, not for the
// narrower width the label's maximum gives it; a long hint then gets too few
// lines of room and its end is cut off.
class HintLabel : public QLabel {
public:
    using QLabel::QLabel;
    int heightForWidth(int width) const override
    {
        // Offered 800 pixels with a maximum of 520, the label measures its lines for 520, the
        // width it will really have.
        return QLabel::heightForWidth(std::min(width, maximumWidth()));
    }
    // The text's own width up to the maximum, so that a "?" beside a short
    // hint follows its text (a wrapping label guesses a narrow width).
    QSize sizeHint() const override
    {
        // Adds the margin and frame of both sides, and one spare pixel so that a text of exactly
        // this width does not wrap. A text of 300 pixels with no margin or frame asks for 301; one
        // of 900 is held to the maximum.
        const int text = fontMetrics().horizontalAdvance(this->text()) + 2 * (margin() + frameWidth()) + 1;
        const int width = std::min(text, maximumWidth());
        return {width, heightForWidth(width)};
    }
};

} // namespace

int chars_wide(const QWidget* widget, int chars)
{
    // An average, not a limit: at 7 pixels a character, 12 characters give 84 pixels, and a text
    // of wide letters may need more.
    return widget->fontMetrics().averageCharWidth() * chars;
}

void add_field(QBoxLayout* tab, const QString& label, QWidget* widget, int label_chars, int space_above)
{
    tab->addSpacing(space_above);
    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    auto* caption = new QLabel(label, tab->parentWidget());
    caption->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Labels with the same font and `label_chars` get the same width, so the fields of successive
    // rows start at the same x.
    caption->setFixedWidth(chars_wide(caption, label_chars));
    caption->setBuddy(widget);
    row->addWidget(caption);
    row->addWidget(widget, 1);
    tab->addLayout(row);
}

QLineEdit* narrow_entry(QWidget* parent, int chars, const QString& text)
{
    auto* edit = new QLineEdit(text, parent);
    // The frame is counted on both sides, plus 4 pixels of slack. With characters of 7 pixels and
    // a frame of 2, a port entry of 7 characters is 49 + 4 + 4 = 57 pixels wide.
    edit->setFixedWidth(
        chars_wide(edit, chars) + 2 * edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth) + 4);
    return edit;
}

// Adds no stretch, so several pairs can share a row; the caller ends the row with a stretch to
// keep them at the left.
void add_labelled(QHBoxLayout* row, QWidget* parent, const QString& text, QWidget* widget, int gap_after)
{
    auto* label = new QLabel(text, parent);
    label->setBuddy(widget);
    row->addWidget(label);
    row->addSpacing(4);
    row->addWidget(widget);
    row->addSpacing(gap_after);
}

// Returns the label of `text`, never the one of `more`, so a caller can restyle or rewrite the
// visible hint later.
QLabel* add_hint(QBoxLayout* tab, const QString& text, const QString& more)
{
    tab->addSpacing(2);
    QWidget* parent = tab->parentWidget();
    auto muted = [parent](const QString& words) {
        auto* label = new HintLabel(words, parent);
        label->setWordWrap(true);
        label->setMaximumWidth(HINT_WRAP);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setStyleSheet(QStringLiteral("color: %1;").arg(MUTED));
        return label;
    };
    QLabel* hint = muted(text);
    if (more.isEmpty()) {
        tab->addWidget(hint);
        return hint;
    }
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    row->addWidget(hint);
    auto* ask = new QToolButton(parent);
    ask->setText(QStringLiteral("?"));
    // Checkable, so that each press flips a state and `toggled` carries it straight to the
    // visibility of the longer text.
    ask->setCheckable(true);
    ask->setAutoRaise(true);
    ask->setToolTip(more);
    ask->setAccessibleName(QStringLiteral("More about this"));
    row->addWidget(ask, 0, Qt::AlignTop);
    row->addStretch(1);
    tab->addLayout(row);
    QLabel* rest = muted(more);
    rest->setObjectName(QStringLiteral("hint_more"));
    // Hidden to match the unchecked button; from here on the two change together.
    rest->hide();
    tab->addWidget(rest);
    QObject::connect(ask, &QToolButton::toggled, rest, &QLabel::setVisible);
    return hint;
}

void add_separator(QBoxLayout* tab, int space)
{
    tab->addSpacing(space);
    auto* line = new QFrame(tab->parentWidget());
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    tab->addWidget(line);
    tab->addSpacing(space);
}

QScrollArea* scrolled(QWidget* tab)
{
    // Has no parent yet, so the caller must put it into a window or delete it. The area owns `tab`
    // from setWidget() on.
    auto* area = new QScrollArea;
    area->setWidget(tab);
    // Lets the tab follow the width of the area. Without it the tab would keep its own size, and
    // with the horizontal bar off a part too wide could not be reached.
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab and Shift+Tab go through the tab's fields as before.
    area->setFocusPolicy(Qt::NoFocus);
    return area;
}

QSize fitting(const QSize& wanted, const QRect& available)
{
    // A title bar and a frame, generously.
    constexpr int FRAME_W = 16;
    constexpr int FRAME_H = 48;
    // Each side is limited by itself: 800 by 900 wanted on a free area of 1366 by 768 gives 800 by
    // 720. A size that already fits is not enlarged.
    return {std::min(wanted.width(), available.width() - FRAME_W),
        std::min(wanted.height(), available.height() - FRAME_H)};
}

QSize fitting_on_screen(const QWidget* near, const QSize& wanted)
{
    const QScreen* screen = near ? near->screen() : QGuiApplication::primaryScreen();
    // The available geometry leaves out task bars and docks. With no screen at all the wanted size
    // is returned unchanged.
    return screen ? fitting(wanted, screen->availableGeometry()) : wanted;
}

QString as_written(const QString& text)
{
    // Works on a copy, since replace() changes the string in place: "Sound & Light" comes back as
    // "Sound && Light".
    QString escaped = text;
    return escaped.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

} // namespace dialogs
