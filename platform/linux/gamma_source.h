// Where the primary monitor's gamma ramp is found, chosen per capture.
//
// On an X11 session it is the X server's, over RandR (gamma.cpp). Under a
// Wayland session Xwayland's ramps reach no screen: there the compositor
// has to offer gamma itself, and each way one does is a Source (GNOME's
// service, then wlroots' gamma control). gamma.cpp
// hands the Win32 calls to the one this session offers, and keeps RandR
// for the rest.
#pragma once

#include "platform/seam.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zentor::platform::gamma {

// The primary monitor as a source shows it: its rectangle in the desktop's
// coordinates, and its name.
struct Monitor {
    RECT rect;
    std::string name;
};

// What a device context is bound to: a CRTC of one running compositor (what
// tells it from the next: the connection that owns GNOME's service, the
// count of wlroots' connections), and its gamma size.
struct Crtc {
    std::string compositor;
    std::uint32_t index = 0;
    std::uint32_t gammaSize = 0;
};

// A way to the primary monitor's gamma. Every answer is asked of the
// compositor afresh.
struct Source {
    // Whether this session offers it; cheap, since it is asked per capture.
    bool (*offered)();
    std::optional<Monitor> (*primaryMonitor)();
    // The primary monitor's CRTC, when its gamma can be read and set.
    std::optional<Crtc> (*primaryCrtc)();
    // Red, green and blue, crtc.gammaSize entries each, or none for a ramp
    // no client can read (taken as the linear one, as an output shows
    // before anyone sets one); false when the compositor refused, or the
    // CRTC is no longer the one bound.
    bool (*read)(const Crtc &crtc, std::vector<std::uint16_t> &channels);
    bool (*write)(const Crtc &crtc, const std::vector<std::uint16_t> &channels);
};

// GNOME's compositor, over org.gnome.Mutter.DisplayConfig
// (display_config_gamma.cpp).
extern const Source displayConfigGamma;
// A wlroots compositor's gamma control (wlr_gamma.cpp): it keeps the
// control of its first set until unload, and reads back the ramp it set.
extern const Source wlrGamma;

// The source of this session, or null for RandR.
const Source *sessionSource();

// The device context of `contexts` handed out as `dc`, or null; each
// kind of context keeps its handle in `handle`.
template <typename Context>
Context *findDeviceContext(std::vector<Context> &contexts, HDC dc)
{
    const auto handle = reinterpret_cast<std::uintptr_t>(dc);
    const auto found = std::find_if(contexts.begin(), contexts.end(),
                                    [handle](const Context &c) { return c.handle == handle; });
    return found == contexts.end() ? nullptr : &*found;
}

// ---- the Win32 calls over a source (gamma_source.cpp) ----

// Monitor handles and device contexts handed out over a source are told
// from RandR's by their value.
bool fromSource(HMONITOR monitor);
bool fromSource(HDC dc);

HMONITOR primaryMonitor(const Source &source);
std::optional<Monitor> monitorInfo(HMONITOR monitor);
HDC deviceContext(const Source &source);
bool releaseDeviceContext(HDC dc);
bool readRamp(HDC dc, WORD *ramp);
bool writeRamp(HDC dc, const WORD *ramp);

}  // namespace zentor::platform::gamma
