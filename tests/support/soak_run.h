// The soaks' common run: warm-up cycles, then the rest, and the process's
// memory and descriptors compared between the two. A soak supplies its
// cycle (which ends the process through soakRequire when a cycle goes
// wrong) and may add lines to the report.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include "ZentorOptimizer.h"
#include "support/loaded_module.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace zentor::test {

inline void soakRequire(bool holds, long cycle, const char *what)
{
    if (holds)
        return;
    std::fprintf(stderr, "cycle %ld: %s\n", cycle, what);
    std::exit(1);
}

// What one cycle expects of the GPU family: after the driver's
// initialisation, `gpus` GPUs, the one at `selected` chosen, its name's
// first character, its cores, its memory (both figures; none: any amount)
// and its utilisation.
struct GpuFigures {
    std::int32_t gpus;
    std::int32_t selected;
    char nameStarts;
    std::int32_t cores;
    std::optional<std::int32_t> memoryKib;
    std::int32_t utilisation;
};

// Every export of the GPU family once, in a host's order.
inline void soakGpuFamily(const LoadedModule &module, long cycle, const GpuFigures &expected)
{
    const auto memoryHolds = [&](std::int32_t kib) {
        return expected.memoryKib ? kib == *expected.memoryKib : kib > 0;
    };
    soakRequire(ZENTOR_RESOLVE_EXPORT(module, ZentorNV_Initialize)() == 0, cycle,
                "ZentorNV_Initialize");
    soakRequire(ZENTOR_RESOLVE_EXPORT(module, ZentorNV_GPUCount)() == expected.gpus, cycle,
                "ZentorNV_GPUCount");
    soakRequire(ZENTOR_RESOLVE_EXPORT(module, ZentorNV_GPUxGetHandle)(expected.selected) != -1,
                cycle, "ZentorNV_GPUxGetHandle");
    soakRequire(ZENTOR_RESOLVE_EXPORT(module, ZentorNV_GPUxFullNameByChar)(0) ==
                    expected.nameStarts,
                cycle, "ZentorNV_GPUxFullNameByChar");
    soakRequire(ZENTOR_RESOLVE_EXPORT(module, ZentorNV_GPUxCoreCount)() == expected.cores, cycle,
                "ZentorNV_GPUxCoreCount");
    soakRequire(memoryHolds(ZENTOR_RESOLVE_EXPORT(module, ZentorNV_GPUxDedicatedVideoMemory)()),
                cycle, "ZentorNV_GPUxDedicatedVideoMemory");
    soakRequire(
        memoryHolds(ZENTOR_RESOLVE_EXPORT(module, ZentorNV_GPUxAvailableDedicatedVideoMemory)()),
        cycle, "ZentorNV_GPUxAvailableDedicatedVideoMemory");
    soakRequire(ZENTOR_RESOLVE_EXPORT(module, ZentorNV_GPUxUtilization)() ==
                    expected.utilisation,
                cycle, "ZentorNV_GPUxUtilization");
}

struct ProcessUse {
    std::size_t heapInUse;     // bytes handed out by malloc and not freed
    std::size_t anonymousKiB;  // the process's own pages in memory, mapped files aside
    std::size_t descriptors;   // open file descriptors
};

inline ProcessUse processUse()
{
    std::size_t anonymous = 0;
    if (std::FILE *status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status) != nullptr)
            if (std::sscanf(line, "RssAnon: %zu kB", &anonymous) == 1)
                break;
        std::fclose(status);
    }
    std::size_t descriptors = 0;
    if (DIR *folder = opendir("/proc/self/fd")) {
        while (const dirent *entry = readdir(folder))
            descriptors += entry->d_name[0] != '.';
        closedir(folder);
        --descriptors;  // the folder's own
    }
    return {mallinfo2().uordblks, anonymous, descriptors};
}

// Usage: PROGRAM [cycles], more than the thousand of the warm-up. The
// library's diagnostic lines go nowhere; the report goes where standard
// output went, and `moreReport` may add to it. 0 when the process holds at
// the end what it held after the warm-up, 1 when not, 2 on bad usage.
template <typename Cycle, typename MoreReport>
int runSoak(int argc, char **argv, Cycle cycle, MoreReport moreReport)
{
    const long cycles = argc > 1 ? std::atol(argv[1]) : 100000;
    const long warmUp = 1000;
    if (cycles <= warmUp) {
        std::fprintf(stderr, "usage: %s [cycles], more than %ld\n", argv[0], warmUp);
        return 2;
    }

    std::FILE *report = fdopen(dup(STDOUT_FILENO), "w");
    const int nowhere = open("/dev/null", O_WRONLY);
    if (report == nullptr || nowhere < 0 || dup2(nowhere, STDOUT_FILENO) < 0) {
        std::perror(argv[0]);
        return 2;
    }
    close(nowhere);

    const auto start = std::chrono::steady_clock::now();
    for (long i = 1; i <= warmUp; ++i)
        cycle(i);
    std::fflush(stdout);
    processUse();  // its own first use touches memory of its own
    const ProcessUse afterWarmUp = processUse();
    for (long i = warmUp + 1; i <= cycles; ++i)
        cycle(i);
    std::fflush(stdout);
    const ProcessUse atEnd = processUse();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    std::fprintf(report, "%ld cycles in %.1f s\n", cycles, seconds);
    std::fprintf(report, "heap in use: %zu bytes after %ld cycles, %zu bytes at the end\n",
                 afterWarmUp.heapInUse, warmUp, atEnd.heapInUse);
    std::fprintf(report, "anonymous resident: %zu KiB after %ld cycles, %zu KiB at the end\n",
                 afterWarmUp.anonymousKiB, warmUp, atEnd.anonymousKiB);
    std::fprintf(report, "open descriptors: %zu after %ld cycles, %zu at the end\n",
                 afterWarmUp.descriptors, warmUp, atEnd.descriptors);
    moreReport(report, cycles);
    // The heap must hold exactly what it held. Resident pages may differ by
    // the few that the allocator and the stack touch for the first time
    // later on: a leak of a byte per cycle would show in the heap anyway.
    const std::size_t pageSlackKiB = 16;
    const bool memorySteady = atEnd.heapInUse <= afterWarmUp.heapInUse &&
                              atEnd.anonymousKiB <= afterWarmUp.anonymousKiB + pageSlackKiB;
    const bool descriptorsSteady = atEnd.descriptors <= afterWarmUp.descriptors;
    std::fprintf(report, "%s\n",
                 !memorySteady        ? "MEMORY GREW"
                 : !descriptorsSteady ? "DESCRIPTORS GREW"
                                      : "steady");
    std::fclose(report);
    return memorySteady && descriptorsSteady ? 0 : 1;
}

}  // namespace zentor::test
