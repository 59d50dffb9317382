/*
 * Reads three environment variables into a Session and judges from those strings alone what
 * becomes of a gamma ramp, without asking the compositor. An unset variable counts the same as an
 * empty one.
 */
#include "tools/zentor/session.h"

#include <cstdlib>

namespace zentor::cli {

namespace {

std::string variable(const char *name)
{
    const char *value = std::getenv(name);
    return value != nullptr ? value : "";
}

bool listHolds(const std::string &list, const std::string &name)
{
    // Compares whole items, case included: "ubuntu:GNOME" is tried as characters 0 to 5, then from
    // 7 to the end, so "GNOME" is found but "GNO" would not be.
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = list.find(':', start);
        if (list.compare(start, end == std::string::npos ? std::string::npos : end - start,
                         name) == 0)
            return true;
        if (end == std::string::npos)
            return false;
        start = end + 1;
    }
}

bool onWayland(const Session &session)
{
    return session.type == "wayland" || !session.waylandDisplay.empty();
}

}  // namespace

Session Session::current()
{
    return {variable("XDG_SESSION_TYPE"), variable("WAYLAND_DISPLAY"),
            variable("XDG_CURRENT_DESKTOP")};
}

bool rampEndsWithItsSetter(const Session &session)
{
    return onWayland(session) && !listHolds(session.desktop, "GNOME");
}

bool offersNoRamp(const Session &session)
{
    return onWayland(session) && listHolds(session.desktop, "KDE");
}

std::string displayName(std::string display)
{
    if (display.rfind("unix:", 0) == 0)
        display.erase(0, 4);
    // Only a dot after the last colon marks a screen number, so one in a host name doesn't count:
    // "unix:0" becomes ":0", then ":0.0".
    const std::size_t colon = display.rfind(':');
    if (colon != std::string::npos && display.find('.', colon) == std::string::npos)
        display += ".0";
    return display;
}

}  // namespace zentor::cli
