// The gamma of a wlroots compositor's output (zwlr_gamma_control_manager_v1),
// over the gamma family's own connection. The protocol can't read a ramp,
// only learn its size, and a ramp set lasts while its control lives: the
// compositor puts the output's own back when the control is destroyed, by
// us or by the connection's end. A control is exclusive: while another
// client holds one, ours fails.
#pragma once

#include "platform/seam.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zentor::platform::wlrgamma {

struct Monitor {
    std::string name;
    RECT rect;  // in the compositor's logical pixels
};

// Whether the session's compositor offers the protocol; the gamma calls
// are then answered from it.
bool offered();

// The primary output: the compositor's first.
std::optional<Monitor> primary();

// Counts the connections opened in this load: what was learnt on one is
// not used on the next.
std::uint32_t generation();

// The primary output's gamma size, learnt from a control (ours, or one
// asked for and let go of); nullopt when the compositor refuses one
// (another client holds it, or the output has no gamma).
std::optional<std::uint32_t> gammaSize();

// Lets go of the control a ramp was set through, so that the compositor
// puts the output's own back; its gamma size, nullopt as gammaSize(). That
// ramp can't be read: a capture takes it as linear.
std::optional<std::uint32_t> capture();

// Sets the output's ramp (3 * gammaSize() entries) through the control the
// module keeps until the next capture or its unload.
bool set(const std::vector<std::uint16_t> &ramp);

}  // namespace zentor::platform::wlrgamma
