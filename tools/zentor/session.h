// What zentor tells of the desktop session it runs in, from the variables
// the session sets.
#pragma once

#include <string>

namespace zentor::cli {

struct Session {
    std::string type;            // XDG_SESSION_TYPE
    std::string waylandDisplay;  // WAYLAND_DISPLAY
    std::string desktop;         // XDG_CURRENT_DESKTOP, a list separated by ':'

    static Session current();
};

// Whether a gamma ramp set here lasts only while the process that set it
// runs: a Wayland session whose ramps don't go through GNOME's service (a
// wlroots compositor takes a ramp back when the client that set it goes).
bool rampEndsWithItsSetter(const Session &session);

// Whether the desktop offers programs no gamma ramp at all: KDE Plasma on
// Wayland, whose KWin keeps colour to its own Night Color.
bool offersNoRamp(const Session &session);
// Why, in words.
inline constexpr const char *noRampOffered =
    "KDE Plasma on Wayland offers programs no gamma ramp (its Night Color is its own)";

// An X display as DISPLAY names it, one way for each screen: ":0",
// ":0.0" and "unix:0.0" are one (a screen number stays, as it names
// another screen).
std::string displayName(std::string display);

}  // namespace zentor::cli
