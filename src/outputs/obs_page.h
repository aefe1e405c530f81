#pragma once

#include <string_view>

// The caption overlay page served at "/" and "/index.html": a transparent
// full-size view that shows the caption at the bottom centre, styled by its
// own query parameters (size, bottom, color, bg, bgopacity, text) and fed by
// polling /caption four times a second. UTF-8.
extern const std::string_view OBS_PAGE;
