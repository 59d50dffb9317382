// The GPU family: enumeration and selection of NVIDIA GPUs and the
// per-GPU queries, over the NVIDIA driver interface.
#include "ZentorOptimizer.h"
#include "module/family_turn.h"
#include "platform/nvapi.h"
#include "platform/seam.h"

#include <cstdint>

namespace {

std::int32_t gpuCount = 0;
std::int32_t selectedGpuIndex = 0;
NvPhysicalGpuHandle *gpuHandles = nullptr;  // kept for the life of the process
NvAPI_ShortString gpuFullName = {};

constexpr int nameAttempts = 10;

// The selection index is never negative (a negative index is refused), so
// this is the one test the queries need: has a count found this GPU?
bool selectedGpuKnown()
{
    return selectedGpuIndex < gpuCount;
}

NvPhysicalGpuHandle selectedGpu()
{
    return gpuHandles[selectedGpuIndex];
}

// One figure of the selected GPU's memory record; -1 when it can't be read.
std::int32_t memoryFigure(NvU32 NV_DISPLAY_DRIVER_MEMORY_INFO_V3::*figure)
{
    NV_DISPLAY_DRIVER_MEMORY_INFO_V3 nvGpuMemoryInfo = {};
    nvGpuMemoryInfo.version = NV_DISPLAY_DRIVER_MEMORY_INFO_VER_3;
    if (!selectedGpuKnown() || NvAPI_GPU_GetMemoryInfo(selectedGpu(), &nvGpuMemoryInfo) != NVAPI_OK)
        return -1;
    return static_cast<std::int32_t>(nvGpuMemoryInfo.*figure);
}

// One export of the family at a time, whatever a host's threads do: the
// state above and the driver's session are shared by all of them.
pthread_mutex_t familyLock = PTHREAD_MUTEX_INITIALIZER;

}  // namespace

extern "C" {

std::int32_t ZentorNV_Initialize(void)
{
    const zentor::FamilyTurn turn(familyLock);
    return NvAPI_Initialize();
}

std::int32_t ZentorNV_GPUCount(void)
{
    const zentor::FamilyTurn turn(familyLock);
    if (gpuCount != 0)
        return gpuCount;

    // A failed enumeration keeps its array, and the next count reuses it:
    // the module holds one handle array at most.
    if (gpuHandles == nullptr) {
        gpuHandles = static_cast<NvPhysicalGpuHandle *>(
            HeapAlloc(GetProcessHeap(), 0, sizeof(NvPhysicalGpuHandle) * NVAPI_MAX_PHYSICAL_GPUS));
        if (gpuHandles == nullptr)
            return -1;
    }

    NvU32 nvGPUcount = 0;
    if (NvAPI_EnumPhysicalGPUs(gpuHandles, &nvGPUcount) != NVAPI_OK)
        return -1;

    // The array has room for 64 handles: a larger count would index past it.
    gpuCount = nvGPUcount > NVAPI_MAX_PHYSICAL_GPUS ? NVAPI_MAX_PHYSICAL_GPUS
                                                    : static_cast<std::int32_t>(nvGPUcount);
    return gpuCount;
}

std::int32_t ZentorNV_GPUxGetHandle(std::int32_t index)
{
    const zentor::FamilyTurn turn(familyLock);
    if (index < 0 || index >= gpuCount)
        return -1;

    for (int attempt = 0; attempt < nameAttempts; ++attempt) {
        if (NvAPI_GPU_GetFullName(gpuHandles[index], gpuFullName) == NVAPI_OK) {
            selectedGpuIndex = index;
            return static_cast<std::int32_t>(
                static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(gpuHandles[index])));
        }
    }
    return -1;
}

char ZentorNV_GPUxFullNameByChar(std::int32_t position)
{
    const zentor::FamilyTurn turn(familyLock);
    if (!selectedGpuKnown() || position < 0 || position >= NVAPI_SHORT_STRING_MAX)
        return 0;
    return gpuFullName[position];
}

std::int32_t ZentorNV_GPUxCoreCount(void)
{
    const zentor::FamilyTurn turn(familyLock);
    NvU32 count = 0;
    if (!selectedGpuKnown())
        return -1;
    if (NvAPI_GPU_GetGpuCoreCount(selectedGpu(), &count) != NVAPI_OK)
        return -1;
    return static_cast<std::int32_t>(count);
}

std::int32_t ZentorNV_GPUxDedicatedVideoMemory(void)
{
    const zentor::FamilyTurn turn(familyLock);
    return memoryFigure(&NV_DISPLAY_DRIVER_MEMORY_INFO_V3::dedicatedVideoMemory);
}

std::int32_t ZentorNV_GPUxAvailableDedicatedVideoMemory(void)
{
    const zentor::FamilyTurn turn(familyLock);
    return memoryFigure(&NV_DISPLAY_DRIVER_MEMORY_INFO_V3::availableDedicatedVideoMemory);
}

std::int32_t ZentorNV_GPUxUtilization(void)
{
    const zentor::FamilyTurn turn(familyLock);
    NV_GPU_DYNAMIC_PSTATES_INFO_EX nvGpuPstatesEx = {};
    nvGpuPstatesEx.version = NV_GPU_DYNAMIC_PSTATES_INFO_EX_VER;
    if (!selectedGpuKnown())
        return -1;
    if (NvAPI_GPU_GetDynamicPstatesInfoEx(selectedGpu(), &nvGpuPstatesEx) != NVAPI_OK)
        return -1;
    // Entry 0 is the graphics engine; its bIsPresent bit is not consulted.
    return static_cast<std::int32_t>(
        nvGpuPstatesEx.utilization[NVAPI_GPU_UTILIZATION_DOMAIN_GPU].percentage);
}

}  // extern "C"
