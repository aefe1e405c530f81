#pragma once

#include <optional>
#include <vector>

// The caption screen's choice of display for each press of the screen
// button, as pure functions over the display list. Any thread.

struct DisplayRect {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;

    bool contains(int px, int py) const { return x <= px && px < x + w && y <= py && py < y + h; }
    bool operator==(const DisplayRect&) const = default;
};

struct ScreenStep {
    enum class Action { OpenWindowed, ShowOnDisplay, Close };
    Action action = Action::Close;
    int index = -1; // the display to fill, for ShowOnDisplay

    bool operator==(const ScreenStep&) const = default;
};

// What one press does. `window_open` with `current_index` absent means the
// window is in windowed mode. (cx, cy) is the main window's centre.
ScreenStep caption_screen_step(const std::vector<DisplayRect>& displays, bool window_open,
    std::optional<int> current_index, int cx, int cy);

// Where the audience card goes, and whether the caption screen is showing
// there so that the operator is asked first.
struct CardPlace {
    int index = -1; // into the display list; -1 when there is none
    bool over_caption_screen = false;

    bool operator==(const CardPlace&) const = default;
};

// The display the caption screen fills, else the one its first press would
// fill, else the main window's (centre (cx, cy)). A caption screen in a
// window may be anywhere, so it counts as showing on every display.
CardPlace audience_card_place(const std::vector<DisplayRect>& displays, bool caption_window_open,
    std::optional<int> caption_index, int cx, int cy);

// Caption font size on a display of this height: max(28, height / 12).
int caption_font_size(int display_height);
