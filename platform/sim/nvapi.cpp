// The simulated NVIDIA driver. Like the driver's library it exports one
// function, nvapi_QueryInterface, and serves its operations by interface id.
// Its initialisation is the driver's: it lives outside the module, so it
// outlives any unload of it.
#include "platform/sim/state.h"

#include <algorithm>

namespace zentor::sim {

NvPhysicalGpuHandle gpuHandle(std::size_t position)
{
    const auto &gpus = detail::state().machine.nvidia.gpus;
    std::uint64_t value = 0x00007FF612340000ull + 0x1000ull * (position + 1);
    if (position < gpus.size() && gpus[position].handle != 0)
        value = gpus[position].handle;
    return reinterpret_cast<NvPhysicalGpuHandle>(static_cast<std::uintptr_t>(value));
}

}  // namespace zentor::sim

namespace {

using namespace zentor::sim;
using detail::enter;
using detail::remember;
using detail::state;

std::uint64_t handleValue(NvPhysicalGpuHandle gpu)
{
    return reinterpret_cast<std::uintptr_t>(gpu);
}

// The refusals every operation but initialisation begins with: a fault,
// or the driver not being ready.
std::optional<NvAPI_Status> driverRefusal(Call call)
{
    if (auto status = enter(call))
        return status;
    if (!state().machine.nvidia.driverInstalled)
        return NVAPI_LIBRARY_NOT_FOUND;
    if (!state().nvapiInitialised)
        return NVAPI_API_NOT_INITIALIZED;
    return std::nullopt;
}

const Gpu *findGpu(NvPhysicalGpuHandle gpu)
{
    const auto &gpus = state().machine.nvidia.gpus;
    for (std::size_t i = 0; i < gpus.size(); ++i)
        if (gpuHandle(i) == gpu)
            return &gpus[i];
    return nullptr;
}

// A per-GPU operation, refused as the driver refuses it, in its order: the
// driver's refusals, a handle it never gave out, no record to write, a
// record of another version than `version` (for records that carry one).
// Only a request that passes them all is answered, by `answer`.
template <typename Record, typename Answer>
NvAPI_Status serveGpu(CallRecord &entry, Call call, NvPhysicalGpuHandle gpu, Record *record,
                      NvU32 version, Answer answer)
{
    const Gpu *found = nullptr;
    auto refusal = [&]() -> std::optional<NvAPI_Status> {
        if (auto refused = driverRefusal(call))
            return refused;
        // Only now: a kept machine may have been read again on entry.
        found = findGpu(gpu);
        if (found == nullptr)
            return NVAPI_EXPECTED_PHYSICAL_GPU_HANDLE;
        return zentor::platform::recordRefusal(record, version);
    }();
    if (!refusal)
        answer(*found, record);
    entry.result = refusal.value_or(NVAPI_OK);
    return entry.result;
}

// ---- the operations ----

NvAPI_Status initialize()
{
    CallRecord &entry = remember(Call::NvInitialize, nullptr, 0, 0);
    NvAPI_Status status = NVAPI_OK;
    if (auto fault = enter(Call::NvInitialize))
        status = *fault;
    else if (!state().machine.nvidia.driverInstalled)
        status = NVAPI_LIBRARY_NOT_FOUND;
    else
        state().nvapiInitialised = true;
    entry.result = status;
    return status;
}

NvAPI_Status enumPhysicalGpus(NvPhysicalGpuHandle *handles, NvU32 *count)
{
    CallRecord &entry = remember(Call::NvEnumPhysicalGPUs, nullptr, 0, 0);
    NvAPI_Status status = NVAPI_OK;
    if (auto refused = driverRefusal(Call::NvEnumPhysicalGPUs)) {
        status = *refused;
    } else if (handles == nullptr || count == nullptr) {
        status = NVAPI_INVALID_ARGUMENT;
    } else {
        const Nvidia &nvidia = state().machine.nvidia;
        const std::size_t written =
            std::min<std::size_t>(nvidia.gpus.size(), NVAPI_MAX_PHYSICAL_GPUS);
        for (std::size_t i = 0; i < written; ++i)
            handles[i] = gpuHandle(i);
        *count = nvidia.reportedCount.value_or(static_cast<NvU32>(nvidia.gpus.size()));
    }
    entry.result = status;
    return status;
}

// The name's buffer is not recorded: it arrives with nothing in it.
NvAPI_Status getFullName(NvPhysicalGpuHandle gpu, char *name)
{
    return serveGpu(remember(Call::NvGetFullName, nullptr, 0, handleValue(gpu)),
                    Call::NvGetFullName, gpu, name, 0, [](const Gpu &found, char *out) {
                        const std::size_t length = std::min<std::size_t>(
                            found.fullName.size(), NVAPI_SHORT_STRING_MAX - 1);
                        std::memcpy(out, found.fullName.data(), length);
                        out[length] = '\0';
                    });
}

NvAPI_Status getGpuCoreCount(NvPhysicalGpuHandle gpu, NvU32 *count)
{
    return serveGpu(remember(Call::NvGetGpuCoreCount, count, handleValue(gpu)),
                    Call::NvGetGpuCoreCount, gpu, count, 0,
                    [](const Gpu &found, NvU32 *out) { *out = found.coreCount; });
}

NvAPI_Status getMemoryInfo(NvPhysicalGpuHandle gpu, NV_DISPLAY_DRIVER_MEMORY_INFO_V3 *info)
{
    return serveGpu(remember(Call::NvGetMemoryInfo, info, handleValue(gpu)),
                    Call::NvGetMemoryInfo, gpu, info, NV_DISPLAY_DRIVER_MEMORY_INFO_VER_3,
                    [](const Gpu &found, NV_DISPLAY_DRIVER_MEMORY_INFO_V3 *out) {
                        out->dedicatedVideoMemory = found.dedicatedVideoMemory;
                        out->availableDedicatedVideoMemory = found.availableDedicatedVideoMemory;
                        out->systemVideoMemory = found.systemVideoMemory;
                        out->sharedSystemMemory = found.sharedSystemMemory;
                        out->curAvailableDedicatedVideoMemory =
                            found.curAvailableDedicatedVideoMemory;
                        out->dedicatedVideoMemoryEvictionsSize = 0;
                        out->dedicatedVideoMemoryEvictionCount = 0;
                    });
}

NvAPI_Status getDynamicPstatesInfoEx(NvPhysicalGpuHandle gpu, NV_GPU_DYNAMIC_PSTATES_INFO_EX *info)
{
    return serveGpu(remember(Call::NvGetDynamicPstatesInfoEx, info, handleValue(gpu)),
                    Call::NvGetDynamicPstatesInfoEx, gpu, info, NV_GPU_DYNAMIC_PSTATES_INFO_EX_VER,
                    [](const Gpu &found, NV_GPU_DYNAMIC_PSTATES_INFO_EX *out) {
                        out->flags = found.pstatesFlags;
                        for (int i = 0; i < NVAPI_MAX_GPU_UTILIZATIONS; ++i) {
                            out->utilization[i].bIsPresent = found.utilization[i].present ? 1 : 0;
                            out->utilization[i].percentage = found.utilization[i].percentage;
                        }
                    });
}

}  // namespace

extern "C" ZENTOR_SIM_API void *nvapi_QueryInterface(NvU32 interfaceId)
{
    static constexpr zentor::platform::NvapiOperations operations{
        &initialize,      &enumPhysicalGpus, &getFullName,
        &getGpuCoreCount, &getMemoryInfo,    &getDynamicPstatesInfoEx,
    };
    return zentor::platform::queryNvapiOperation(operations, interfaceId);
}

// The simulated library's driver is linked in: there is nothing to load.
ZENTOR_SIM_API NvAPI_QueryInterface_t zentor::platform::loadNvapiDriver()
{
    return &nvapi_QueryInterface;
}
