// A ramp of zentor's own (the way back, the ramp a preview found in force)
// goes to the screen here, through the platform's calls: the exports build
// every ramp from the one they captured. The screen is also known here by
// name, so that what zentor keeps of one screen is never offered to
// another.
#pragma once

#include "tools/zentor/library.h"
#include "tools/zentor/ramp.h"
#include "tools/zentor/way_back.h"

#include <optional>

namespace zentor::cli {

// What became of a ramp offered to the screen.
enum class Offer { taken, refused, unreachable };

// Whether a ramp set here lasts only while the library holds the output's
// gamma: a wlroots compositor grants one gamma control per output, the
// library keeps its own until unload, and the compositor puts its own ramp
// back once it goes. No program can offer a ramp beside the library there,
// and the ramp in force before the library's first set is the
// compositor's own (the linear one to the library, which can't read it).
bool rampLastsWhileLoaded();

// Offers the ramp to the whole screen: `unreachable` when the platform
// offers no such call or the screen can't be had (an X server that takes
// no more clients), `refused` when the display turned the ramp down.
// Where a ramp lasts only while the library is loaded, the compositor's
// own ramp is offered by reloading the library (every export resolved
// before is gone then) and any other ramp is refused.
Offer offerRamp(Library &library, const Ramp &ramp);

// The primary monitor that zentor's calls reach, by the display they go to
// and the monitor's device name there; none when it can't be reached.
std::optional<Screen> primaryScreen(const Library &library);

// Why an offer did not land, in words: "the display could not be reached".
const char *offerFailure(Offer offer);

}  // namespace zentor::cli
