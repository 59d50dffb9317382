// The Linux library loaded, its gamma family used on a real X server, and
// unloaded, cycle after cycle: each unload must give back the connection,
// the libraries it loaded and the memory, so that the process holds at the
// end exactly what it held after the warm-up.
//
// Usage: gamma_soak [cycles]   (CTest runs 10000; the X server is its own)
// Run it with GLIBC_TUNABLES=glibc.malloc.tcache_count=0 (CTest does): malloc
// counts what its per-thread cache keeps as in use.
#include "ZentorOptimizer.h"
#include "support/loaded_module.h"
#include "support/soak_run.h"
#include "support/x_server.h"

#include <cstdio>
#include <cstdlib>

namespace {

using zentor::test::LoadedModule;
using zentor::test::soakRequire;

void cycle(long number)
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
    soakRequire(captured && right == 1920 && bottom == 1080 && red != 0, number,
                "the monitor was not captured");
}

}  // namespace

int main(int argc, char **argv)
{
    // Static, so that a failed cycle's exit stops the server too.
    static const zentor::test::XServer server(ZENTOR_TEST_WORK_DIR);
    setenv("DISPLAY", server.display().c_str(), 1);
    return zentor::test::runSoak(argc, argv, cycle, [](std::FILE *, long cycles) {
        soakRequire(!LoadedModule::mapped(), cycles, "the library did not unload");
    });
}
