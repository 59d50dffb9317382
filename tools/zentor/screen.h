// A ramp of zentor's own (the way back, the ramp a preview found in force)
// goes to the screen here, through the platform's calls: the exports build
// every ramp from the one they captured.
#pragma once

#include "tools/zentor/library.h"
#include "tools/zentor/ramp.h"

namespace zentor::cli {

// Offers the ramp to the whole screen; false when the platform refused it
// or offers no such call.
bool offerRamp(const Library &library, const Ramp &ramp);

}  // namespace zentor::cli
