// Text made safe for a terminal: what zentor prints and the simulated
// machine's warnings carry names that come from outside (a driver, a
// display, the user's paths).
#pragma once

#include <string>
#include <string_view>

namespace zentor::common {

// The text with its control characters escaped (ESC as "\x1b", U+0085 as
// "\u0085", the bidirectional controls as U+202E as "\u202e"), so that a
// name from the driver or the display can't steer the terminal.
std::string printable(std::string_view text);

}  // namespace zentor::common
