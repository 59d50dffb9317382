// Loads the library, calls every export once as a host would, and unloads
// it, cycle after cycle. Each loaded module may keep one handle array and
// one device context and nothing else (the simulated machine gives them
// back after each unload, as the end of the process would); the process's
// memory at the end must be what it was after the first thousand cycles.
//
// Usage: soak [cycles]   (100000 by default)
#include "ZentorOptimizer.h"
#include "platform/sim/machine.h"
#include "support/loaded_module.h"
#include "support/soak_run.h"

#include <cstdio>

namespace {

using zentor::test::LoadedModule;
namespace sim = zentor::sim;

const auto require = zentor::test::soakRequire;

// One load, a call of every export, one unload.
void cycle(long number)
{
    sim::load(sim::defaultMachine());
    {
        const LoadedModule m;
        zentor::test::soakGpuFamily(m, number, {.gpus = 1, .selected = 0, .nameStarts = 'N',
                                                .cores = 3072, .memoryKib = {}, .utilisation = 17});

        ZENTOR_RESOLVE_EXPORT(m, initMainGAMMARAMP)();
        ZENTOR_RESOLVE_EXPORT(m, adjustMainGAMMARAMP)(2.2f, 2.2f, 2.2f, 0.9f);
        std::uint16_t red = 0, green = 0, blue = 0;
        ZENTOR_RESOLVE_EXPORT(m, initialGAMMAelement)(255, &red, &green, &blue);
        require(red == 65535, number, "initialGAMMAelement");
        ZENTOR_RESOLVE_EXPORT(m, currentGAMMAelement)(255, &red, &green, &blue);
        require(red != 0 && red < 65535, number, "currentGAMMAelement");
        std::int16_t right = 0, top = 0, left = 0, bottom = 0, count = 0;
        require(ZENTOR_RESOLVE_EXPORT(m, rectMainDisplay)(&right, &top, &left, &bottom, &count) &&
                    right == 2560,
                number, "rectMainDisplay");

        require(ZENTOR_RESOLVE_EXPORT(m, grabMainScreen)() == 125, number, "grabMainScreen");
        require(ZENTOR_RESOLVE_EXPORT(m, setMainScreenScaling)(150), number,
                "setMainScreenScaling");
        require(ZENTOR_RESOLVE_EXPORT(m, getMainScreenScaling)() == 150, number,
                "getMainScreenScaling");
    }
    require(!LoadedModule::mapped(), number, "the library did not unload");
    require(sim::liveHeapBlocks() == 1, number, "a module kept other than one heap block");
    require(sim::openDeviceContexts() == 1, number,
            "a module kept other than one device context");
    sim::reclaimProcessResources();
}

}  // namespace

int main(int argc, char **argv)
{
    return zentor::test::runSoak(argc, argv, cycle, [](std::FILE *, long) {});
}
