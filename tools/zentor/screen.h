// The one platform call zentor makes itself. The exports build every ramp
// from the one they captured, so a ramp of zentor's own (the way back, the
// ramp a preview found in force) goes to the screen here: SetDeviceGammaRamp
// on a screen device context, gdi32's on Windows, the simulated machine's
// over the simulated library.
#pragma once

#include "tools/zentor/ramp.h"

namespace zentor::cli {

// Offers the ramp to the whole screen; false when the platform refused it.
bool offerRamp(const Ramp &ramp);

}  // namespace zentor::cli
