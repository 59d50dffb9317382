// The Linux library's soak: loads it, calls the GPU family's exports as a
// host would, over the stand-in NVML (found through LD_LIBRARY_PATH), and
// unloads it, cycle after cycle. After every unload NVML's count of
// initialisations is back at zero; the process's memory and descriptors at
// the end are what they were after the first thousand cycles.
//
// Usage: linux_soak [cycles]   (100000 by default)
#include "ZentorOptimizer.h"
#include "linux/fake_nvml_controls.h"
#include "support/loaded_module.h"
#include "support/soak_run.h"

#include <cstdio>
#include <optional>

namespace {

using zentor::test::FakeNvml;
using zentor::test::LoadedModule;
using zentor::test::soakRequire;

// Held for the whole run, so that its counts outlive each unload.
std::optional<FakeNvml> nvml;

void cycle(long number)
{
    {
        const LoadedModule m;
        zentor::test::soakGpuFamily(m, number,
                                    {.gpus = 3, .selected = 1, .nameStarts = 'N', .cores = 18176,
                                     .memoryKib = 50331648, .utilisation = 7});
        soakRequire(nvml->initialisations() == 1, number, "NVML initialised other than once");
    }
    soakRequire(!LoadedModule::mapped(), number, "the library did not unload");
    soakRequire(nvml->initialisations() == 0, number, "the unload left NVML initialised");
}

}  // namespace

int main(int argc, char **argv)
{
    try {
        nvml.emplace();
        nvml->configure("");
    } catch (const std::exception &error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 2;
    }
    return zentor::test::runSoak(argc, argv, cycle, [](std::FILE *report, long cycles) {
        std::fprintf(report,
                     "NVML: %d initialisations and %d shutdowns in %ld loads; "
                     "none outstanding after any unload\n",
                     nvml->calls("nvmlInit_v2"), nvml->calls("nvmlShutdown"), cycles);
    });
}
