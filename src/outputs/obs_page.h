#pragma once

#include <string_view>

// The caption overlay page served at "/" and "/index.html": a transparent
// full-size view that shows the caption at the bottom centre, styled by its
// own query parameters (size, bottom, color, bg, bgopacity, text) and fed by
// the event stream at /events, or by polling /caption four times a second
// where the stream is missing or down, or with poll=1. UTF-8.
extern const std::string_view OBS_PAGE;
