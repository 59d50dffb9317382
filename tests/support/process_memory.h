// What the process holds, for the soaks: the heap malloc has handed out,
// the process's own resident pages and its open descriptors.
#pragma once

#include <dirent.h>
#include <malloc.h>

#include <cstddef>
#include <cstdio>

namespace zentor::test {

struct ProcessMemory {
    std::size_t heapInUse;     // bytes handed out by malloc and not freed
    std::size_t anonymousKiB;  // the process's own pages in memory, mapped files aside
    std::size_t descriptors;   // open file descriptors
};

inline ProcessMemory measureProcess()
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
    if (DIR *open = opendir("/proc/self/fd")) {
        while (const dirent *entry = readdir(open))
            descriptors += entry->d_name[0] != '.';
        closedir(open);
        --descriptors;  // the listing's own
    }
    return {mallinfo2().uordblks, anonymous, descriptors};
}

// Prints a soak's figures; whether the process held, at the end, what it
// held after the warm-up. The heap and the descriptors must be exactly
// what they were. Resident pages may differ by the few that the allocator
// and the stack touch for the first time later on: a leak of a byte per
// cycle would show in the heap anyway.
inline bool reportSoak(std::FILE *report, long cycles, long warmUp, double seconds,
                       const ProcessMemory &afterWarmUp, const ProcessMemory &atEnd)
{
    std::fprintf(report, "%ld cycles in %.1f s\n", cycles, seconds);
    std::fprintf(report, "heap in use: %zu bytes after %ld cycles, %zu bytes at the end\n",
                 afterWarmUp.heapInUse, warmUp, atEnd.heapInUse);
    std::fprintf(report, "anonymous resident: %zu KiB after %ld cycles, %zu KiB at the end\n",
                 afterWarmUp.anonymousKiB, warmUp, atEnd.anonymousKiB);
    std::fprintf(report, "open descriptors: %zu after %ld cycles, %zu at the end\n",
                 afterWarmUp.descriptors, warmUp, atEnd.descriptors);
    const std::size_t pageSlackKiB = 16;
    const bool steady = atEnd.heapInUse <= afterWarmUp.heapInUse &&
                        atEnd.anonymousKiB <= afterWarmUp.anonymousKiB + pageSlackKiB &&
                        atEnd.descriptors <= afterWarmUp.descriptors;
    std::fprintf(report, "%s\n", steady ? "steady" : "MEMORY GREW");
    return steady;
}

}  // namespace zentor::test
