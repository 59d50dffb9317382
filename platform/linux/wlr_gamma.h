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

// The ramp in force as far as a program can know it: the one set through
// the module's control (3 * gammaSize() entries), or, where none is, an
// empty table for the compositor's own, which can't be read. Nullopt as
// gammaSize().
std::optional<std::vector<std::uint16_t>> rampInForce();

// Sets the output's ramp (3 * gammaSize() entries) through the control the
// module keeps until its unload (or the compositor fails it).
bool set(const std::vector<std::uint16_t> &ramp);

}  // namespace zentor::platform::wlrgamma
