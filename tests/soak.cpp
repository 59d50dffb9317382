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
#include "support/process_memory.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>

namespace {

using zentor::test::LoadedModule;
using zentor::test::measureProcess;
namespace sim = zentor::sim;

void require(bool holds, long cycle, const char *what)
{
    if (holds)
        return;
    std::fprintf(stderr, "cycle %ld: %s\n", cycle, what);
    std::exit(1);
}

// One load, a call of every export, one unload.
void cycle(long number)
{
    sim::load(sim::defaultMachine());
    {
        const LoadedModule m;
        require(ZENTOR_RESOLVE_EXPORT(m, ZentorNV_Initialize)() == 0, number,
                "ZentorNV_Initialize");
        require(ZENTOR_RESOLVE_EXPORT(m, ZentorNV_GPUCount)() == 1, number, "ZentorNV_GPUCount");
        require(ZENTOR_RESOLVE_EXPORT(m, ZentorNV_GPUxGetHandle)(0) != -1, number,
                "ZentorNV_GPUxGetHandle");
        require(ZENTOR_RESOLVE_EXPORT(m, ZentorNV_GPUxFullNameByChar)(0) == 'N', number,
                "ZentorNV_GPUxFullNameByChar");
        require(ZENTOR_RESOLVE_EXPORT(m, ZentorNV_GPUxCoreCount)() == 3072, number,
                "ZentorNV_GPUxCoreCount");
        require(ZENTOR_RESOLVE_EXPORT(m, ZentorNV_GPUxDedicatedVideoMemory)() > 0, number,
                "ZentorNV_GPUxDedicatedVideoMemory");
        require(ZENTOR_RESOLVE_EXPORT(m, ZentorNV_GPUxAvailableDedicatedVideoMemory)() > 0, number,
                "ZentorNV_GPUxAvailableDedicatedVideoMemory");
        require(ZENTOR_RESOLVE_EXPORT(m, ZentorNV_GPUxUtilization)() == 17, number,
                "ZentorNV_GPUxUtilization");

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
    const long cycles = argc > 1 ? std::atol(argv[1]) : 100000;
    const long warmUp = 1000;
    if (cycles <= warmUp) {
        std::fprintf(stderr, "usage: soak [cycles], more than %ld\n", warmUp);
        return 2;
    }

    // The library's diagnostic lines go nowhere; the report goes where
    // standard output went.
    std::FILE *report = fdopen(dup(STDOUT_FILENO), "w");
    const int nowhere = open("/dev/null", O_WRONLY);
    if (report == nullptr || nowhere < 0 || dup2(nowhere, STDOUT_FILENO) < 0) {
        std::perror("soak");
        return 2;
    }

    const auto start = std::chrono::steady_clock::now();
    for (long i = 1; i <= warmUp; ++i)
        cycle(i);
    std::fflush(stdout);
    measureProcess();  // its own first use touches memory of its own
    const auto afterWarmUp = measureProcess();
    for (long i = warmUp + 1; i <= cycles; ++i)
        cycle(i);
    std::fflush(stdout);
    const auto atEnd = measureProcess();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    const bool steady = zentor::test::reportSoak(report, cycles, warmUp, seconds, afterWarmUp, atEnd);
    std::fclose(report);
    return steady ? 0 : 1;
}
