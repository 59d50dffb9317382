// The process heap (kernel32) on Linux: the C library's allocator. What the
// module never frees is freed when the module is unloaded: on Windows the
// process heap outlives a module, here nothing would own it afterwards.
#include "platform/seam.h"

#include <cstdlib>
#include <vector>

namespace {

struct Blocks {
    std::vector<void *> live;
    ~Blocks()
    {
        for (void *block : live)
            std::free(block);
    }
} blocks;

}  // namespace

extern "C" {

HANDLE WINAPI GetProcessHeap()
{
    // Any non-null value: there is one heap.
    return &blocks;
}

LPVOID WINAPI HeapAlloc(HANDLE, DWORD, SIZE_T bytes)
{
    void *block = std::malloc(bytes);
    if (block == nullptr)
        return nullptr;
    try {
        blocks.live.push_back(block);
    } catch (...) {
        std::free(block);
        return nullptr;
    }
    return block;
}

}  // extern "C"
