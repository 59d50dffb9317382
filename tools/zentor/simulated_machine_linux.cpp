#include "tools/zentor/simulated_machine.h"

#include "tools/zentor/screen.h"

#include <dlfcn.h>

#include <optional>

namespace zentor::cli {

namespace {

template <typename Function>
bool find(void *library, const char *name, Function *&slot)
{
    slot = reinterpret_cast<Function *>(dlsym(library, name));
    return slot != nullptr;
}

// The C++ controls by their mangled names (machine.h's declarations, which
// the slots' types are taken from).
std::optional<SimulatedMachine> resolve(void *library)
{
    SimulatedMachine found{};
    if (find(library, "_ZN6zentor3sim14defaultMachineEv", found.defaultMachine) &&
        find(library, "_ZN6zentor3sim4loadERKNS0_7MachineE", found.load) &&
        find(library, "_ZN6zentor3sim7machineEv", found.machine) &&
        find(library, "_ZN6zentor3sim12setRecordingEb", found.setRecording) &&
        find(library, "GetDC", found.getDC) && find(library, "ReleaseDC", found.releaseDC) &&
        find(library, "SetDeviceGammaRamp", found.setDeviceGammaRamp))
        return found;
    return std::nullopt;
}

}  // namespace

const SimulatedMachine *simulatedMachine()
{
    static std::optional<SimulatedMachine> machine;
    if (!machine) {
        // Only looked for among what is loaded already; the reference it
        // takes is never given back, as the machine lives to the end.
        if (void *library = dlopen(ZENTOR_SIMULATED_MACHINE_FILE, RTLD_NOW | RTLD_NOLOAD))
            machine = resolve(library);
    }
    return machine ? &*machine : nullptr;
}

// The way back goes to the simulated machine's screen; over the Linux
// library there is none to go to yet.
bool offerRamp(const Ramp &ramp)
{
    const SimulatedMachine *simulated = simulatedMachine();
    if (simulated == nullptr)
        return false;
    const HDC screen = simulated->getDC(nullptr);
    if (screen == nullptr)
        return false;
    static_assert(sizeof(Ramp) == 3 * 256 * sizeof(WORD));
    Ramp offered = ramp;
    const bool taken = simulated->setDeviceGammaRamp(screen, offered.data()) != FALSE;
    simulated->releaseDC(nullptr, screen);
    return taken;
}

}  // namespace zentor::cli
