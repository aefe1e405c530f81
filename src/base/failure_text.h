#pragma once

#include <tl/expected.hpp>

#include <QString>

// The status line's note for a step that can fail: its failure text, "" when
// it worked.
inline QString failure_text(const tl::expected<void, QString>& outcome)
{
    return outcome ? QString() : outcome.error();
}
