// The Linux library loaded, its gamma family used on a real X server, and
// unloaded, cycle after cycle: each unload must give back the connection,
// the libraries it loaded and the memory, so that the process holds at the
// end exactly what it held after the warm-up.
//
// Usage: gamma_soak [cycles]   (10000 by default; the X server is its own)
// Run it with GLIBC_TUNABLES=glibc.malloc.tcache_count=0 (CTest does): malloc
// counts what its per-thread cache keeps as in use.
#include "ZentorOptimizer.h"
#include "support/loaded_module.h"
#include "support/process_memory.h"
#include "support/x_server.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

using zentor::test::LoadedModule;
using zentor::test::measureProcess;

bool cycle(long number)
{
    const LoadedModule m;
    ZENTOR_RESOLVE_EXPORT(m, initMainGAMMARAMP)();
    std::int16_t right = 0, top = 0, left = 0, bottom = 0, count = 0;
    const bool captured =
        ZENTOR_RESOLVE_EXPORT(m, rectMainDisplay)(&right, &top, &left, &bottom, &count);
    // Every other cycle leaves the ramp adjusted, so that the next capture
    // reads a ramp of its own.
    const float gamma = number % 2 == 0 ? 1.0f : 1.8f;
    ZENTOR_RESOLVE_EXPORT(m, adjustMainGAMMARAMP)(gamma, gamma, gamma, 1.0f);
    std::uint16_t red = 0, green = 0, blue = 0;
    ZENTOR_RESOLVE_EXPORT(m, initialGAMMAelement)(255, &red, &green, &blue);
    if (captured && right == 1920 && bottom == 1080 && red != 0)
        return true;
    std::fprintf(stderr, "cycle %ld: the monitor was not captured\n", number);
    return false;
}

}  // namespace

int main(int argc, char **argv)
{
    const long cycles = argc > 1 ? std::atol(argv[1]) : 10000;
    const long warmUp = 1000;
    if (cycles <= warmUp) {
        std::fprintf(stderr, "usage: gamma_soak [cycles], more than %ld\n", warmUp);
        return 2;
    }
    const zentor::test::XServer server(ZENTOR_TEST_WORK_DIR);
    setenv("DISPLAY", server.display().c_str(), 1);

    const auto start = std::chrono::steady_clock::now();
    for (long i = 1; i <= warmUp; ++i)
        if (!cycle(i))
            return 1;
    measureProcess();  // its own first use touches memory of its own
    const auto afterWarmUp = measureProcess();
    for (long i = warmUp + 1; i <= cycles; ++i)
        if (!cycle(i))
            return 1;
    const auto atEnd = measureProcess();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (LoadedModule::mapped()) {
        std::fprintf(stderr, "the library did not unload\n");
        return 1;
    }
    return zentor::test::reportSoak(stdout, cycles, warmUp, seconds, afterWarmUp, atEnd) ? 0 : 1;
}
