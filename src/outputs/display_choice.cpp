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
        return {ScreenStep::Action::ShowOnDisplay, main_display == 0 ? 1 : 0};
    }
    // No wrap-around: after the last display the window closes.
    const int next = current_index ? *current_index + 1 : 0;
    if (next >= count)
        return {ScreenStep::Action::Close};
    return {ScreenStep::Action::ShowOnDisplay, next};
}

int caption_font_size(int display_height)
{
    return std::max(28, display_height / 12);
}
