// The primary monitor and its gamma over the X server's RandR: what the
// gamma calls ask the server, each question sent in as few round trips as
// its answers depend on one another, within one deadline.
#pragma once

#include "platform/linux/randr_replies.h"
#include "platform/linux/xcb.h"

#include <cstdint>
#include <optional>
#include <string>

namespace zentor::platform::randr {

// Where a CRTC shows its output on the screen.
struct Shown {
    xcb_randr_output_t output;
    std::string name;
    xcb_randr_crtc_t crtc;
    CrtcRect rect;
};

// The primary monitor as one read of the server finds it: RandR's primary
// output, or, when none is set (or it shows nothing), the first output that
// shows a monitor in the server's order; its CRTC's rectangle, gamma size
// (0 when the CRTC has no gamma) and ramp (none when the server refused
// it). Three round trips: the primary and the outputs, each output's
// information, then the CRTC's. Null when no output shows a monitor, a
// request the answer needs was refused, or any reply is malformed.
struct PrimaryMonitor {
    Shown shown;
    std::uint16_t gammaSize;
    std::optional<Ramp> ramp;
};
std::optional<PrimaryMonitor> readPrimaryMonitor(const xcb::Display &d,
                                                 const xcb::Deadline &deadline);

// The output `id`, when a CRTC shows it: two round trips.
std::optional<Shown> readOutput(const xcb::Display &d, xcb_randr_output_t id,
                                const xcb::Deadline &deadline);

// The CRTC's ramp: one round trip.
std::optional<Ramp> readRamp(const xcb::Display &d, xcb_randr_crtc_t crtc,
                             const xcb::Deadline &deadline);

// Puts `ramp` on the CRTC, resampled to its gamma size; whether the server
// carried it out. One round trip.
bool writeRamp(const xcb::Display &d, xcb_randr_crtc_t crtc, std::uint16_t gammaSize,
               const Ramp &ramp, const xcb::Deadline &deadline);

// Xwayland takes a ramp and shows it nowhere: the compositor owns the
// screen's colour. Its outputs are XWAYLAND0, XWAYLAND1, ...
bool isXwayland(const Shown &shown);

}  // namespace zentor::platform::randr
