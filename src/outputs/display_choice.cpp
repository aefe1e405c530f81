/*
 * Picks a display for the caption screen and for the audience card from the display list and the
 * main window's centre; the card reuses the closed-window step, so both agree.
 */
#include "outputs/display_choice.h"

#include <algorithm>

ScreenStep caption_screen_step(const std::vector<DisplayRect>& displays, bool window_open,
    std::optional<int> current_index, int cx, int cy)
{
    const int count = static_cast<int>(displays.size());
    if (!window_open) {
        if (count <= 1)
            return {ScreenStep::Action::OpenWindowed};
        int main_display = 0;
        for (int i = 0; i < count; ++i) {
            if (displays[static_cast<std::size_t>(i)].contains(cx, cy)) {
                main_display = i;
                break;
            }
        }
        // Centre on display 0, or on none, gives 1; centre on 2 gives 0.
        return {ScreenStep::Action::ShowOnDisplay, main_display == 0 ? 1 : 0};
    }
    // No wrap-around: after the last display the window closes.
    const int next = current_index ? *current_index + 1 : 0;
    // Windowed mode starts at 0, so one display still gets filled; an empty list closes.
    if (next >= count)
        return {ScreenStep::Action::Close};
    return {ScreenStep::Action::ShowOnDisplay, next};
}

CardPlace audience_card_place(const std::vector<DisplayRect>& displays, bool caption_window_open,
    std::optional<int> caption_index, int cx, int cy)
{
    const int count = static_cast<int>(displays.size());
    if (count == 0)
        return {};
    // An index left over from a longer list falls through to a fresh choice.
    if (caption_window_open && caption_index && *caption_index < count)
        return {*caption_index, true};
    const ScreenStep first = caption_screen_step(displays, false, std::nullopt, cx, cy);
    int index = 0;
    if (first.action == ScreenStep::Action::ShowOnDisplay)
        index = first.index;
    return {index, caption_window_open};
}

int caption_font_size(int display_height)
{
    // A height of 1080 gives 90; below 336 the floor holds.
    return std::max(28, display_height / 12);
}
