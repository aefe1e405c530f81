/*
 * Two fixed-size widgets paint themselves wholly from stored state. A setter that changes
 * something stores it and calls update(), which only schedules the repaint, so several changes in
 * a row can share one. An unchanged value returns early and costs no repaint.
 */
#include "ui/level_meter.h"

#include <QPainter>

LevelBar::LevelBar(QWidget* parent, QSize size, QColor background, QColor initial_fill)
    : QWidget(parent)
    , background_(std::move(background))
    , fill_(std::move(initial_fill))
{
    setFixedSize(size);
    setFocusPolicy(Qt::NoFocus);
}

void LevelBar::set_bar(int width_px, const QColor& fill)
{
    if (width_px == width_ && fill == fill_)
        return;
    width_ = width_px;
    fill_ = fill;
    update();
}

void LevelBar::set_clip(bool on)
{
    if (on == clip_)
        return;
    clip_ = on;
    setToolTip(
        on ? QStringLiteral("Clipping: the gain pushes the input past full scale — lower it") : QString());
    update();
}

void LevelBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), background_);
    if (width_ > 0)
        painter.fillRect(QRect(0, 0, width_, height()), fill_);
    // Drawn after the fill so that a full bar cannot hide it: on a 100 px wide widget it covers x
    // 94 to 99.
    if (clip_)
        painter.fillRect(
            QRect(width() - CLIP_LIGHT_PX, 0, CLIP_LIGHT_PX, height()), QColor(0xef, 0x44, 0x44));
}

StatusDot::StatusDot(QWidget* parent, QColor background)
    : QWidget(parent)
    , background_(std::move(background))
    , fill_(QStringLiteral("#8888a0"))
{
    setFixedSize(14, 14);
    setFocusPolicy(Qt::NoFocus);
}

void StatusDot::set_colour(const QColor& fill)
{
    if (fill == fill_)
        return;
    fill_ = fill;
    update();
}

void StatusDot::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), background_);
    painter.setRenderHint(QPainter::Antialiasing);
    // The default pen would add a dark outline around the dot.
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill_);
    // 3 + 8 = 11 leaves a 3 px margin on every side of the 14 px canvas.
    painter.drawEllipse(QRectF(3, 3, 8, 8));
}
