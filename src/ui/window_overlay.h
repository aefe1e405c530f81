#pragma once

#include <tl/expected.hpp>

#include <QString>

class QWidget;

// Makes the window's background see-through so only the caption text shows
// (entering), or opaque black again (leaving). Returns an error text where
// the system cannot do it.
tl::expected<void, QString> set_window_transparent(QWidget* window, QWidget* caption_area, bool enter);
