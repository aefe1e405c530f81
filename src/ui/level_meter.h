#pragma once

#include <QColor>
#include <QWidget>

// A bar on a dark canvas; used for the input level meter. UI thread only.
class LevelBar : public QWidget {
    Q_OBJECT
public:
    LevelBar(QWidget* parent, QSize size, QColor background, QColor initial_fill);

    void set_bar(int width_px, const QColor& fill);
    int bar_width() const { return width_; }
    // The clip light: a red block at the bar's far end while on.
    void set_clip(bool on);
    bool clip() const { return clip_; }

    static constexpr int CLIP_LIGHT_PX = 6;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor background_;
    QColor fill_;
    int width_ = 0;
    bool clip_ = false;
};

// The status dot: one circle from (3, 3) to (11, 11) on a 14 × 14 canvas.
class StatusDot : public QWidget {
    Q_OBJECT
public:
    StatusDot(QWidget* parent, QColor background);

    void set_colour(const QColor& fill);
    QColor colour() const { return fill_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor background_;
    QColor fill_;
};
