// On Linux the simulated machine is the one the simulated library brought
// into the process: zentor finds it through the library it loaded, and
// links none, so that over the Linux library it needs none.
#pragma once

#include "platform/sim/machine.h"

namespace zentor::cli {

// The machine's controls and calls that zentor uses.
struct SimulatedMachine {
    decltype(&sim::defaultMachine) defaultMachine;
    decltype(&sim::load) load;
    decltype(&sim::machine) machine;
    decltype(&sim::setRecording) setRecording;
    decltype(&::GetDC) getDC;
    decltype(&::ReleaseDC) releaseDC;
    decltype(&::SetDeviceGammaRamp) setDeviceGammaRamp;
};

// The simulated machine in this process; null while no loaded library has
// brought one (before the library is loaded, or over the Linux library).
const SimulatedMachine *simulatedMachine();

}  // namespace zentor::cli
