#pragma once

#include <string>

namespace relay {

// The viewer page of /e/<event>: one self-contained HTML document, the same
// for every event (it reads the event from its own address). Any thread.
const std::string& viewer_page();

} // namespace relay
