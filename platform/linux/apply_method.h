// Which ApplyMonitorsConfig method keeps a set without a question.
//
// GNOME Shell asks "Keep these display settings?" for every persistent
// configuration and puts the old one back when nobody answers (about 20 s
// later); the temporary method asks nothing and is not undone, but lasts
// only for the session. Bare mutter asks nothing, so there the persistent
// method keeps the set across logins as well.
#pragma once

#include <cstdint>

namespace zentor::platform::displayconfig {

inline constexpr std::uint32_t temporaryMethod = 1;
inline constexpr std::uint32_t persistentMethod = 2;

// The shell is the compositor itself: org.gnome.Shell is owned by the same
// connection as the display configuration. Persistent where it isn't, or
// where the bus can't tell.
std::uint32_t applyMethod();

}  // namespace zentor::platform::displayconfig
