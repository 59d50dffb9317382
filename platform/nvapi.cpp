// The six NVAPI operations the GPU family calls, on both builds: each is
// resolved once through the driver's nvapi_QueryInterface, behind this
// loaded module's own initialisation gate.
#include "platform/nvapi.h"

namespace {

using zentor::platform::loadNvapiDriver;

// Null until NvAPI_Initialize gets it from the loader, then kept even when the driver's own
// initialisation fails, so a retry loads again only after a null answer.
NvAPI_QueryInterface_t queryInterface = nullptr;
// This module's, not the driver's: a driver initialised by an earlier load
// of the module still sees nothing from this one before its own
// NvAPI_Initialize.
bool initialised = false;

// One slot per gated operation, filled at its first call. Null means not resolved yet, and since a
// null answer is what the slot then holds, an operation the driver lacks is asked for again at
// each call.
struct ResolvedOperations {
    void *enumPhysicalGpus = nullptr;
    void *getFullName = nullptr;
    void *getGpuCoreCount = nullptr;
    void *getMemoryInfo = nullptr;
    void *getDynamicPstatesInfoEx = nullptr;
} resolved;

// Fn must be the driver's exact signature for the interface id, because the slot is untyped and
// nothing checks the cast. The slot comes by reference so that the resolved address outlives the
// call.
template <typename Fn, typename... Args>
NvAPI_Status callDriver(NvU32 interfaceId, void *&slot, Args... args)
{
    // This test must come first: initialised becomes true only after queryInterface has answered,
    // so passing it also proves that queryInterface isn't null below.
    if (!initialised)
        return NVAPI_API_NOT_INITIALIZED;
    if (slot == nullptr)
        slot = queryInterface(interfaceId);
    if (slot == nullptr)
        return NVAPI_NO_IMPLEMENTATION;
    return reinterpret_cast<Fn>(slot)(args...);
}

}  // namespace

extern "C" {

NvAPI_Status NvAPI_Initialize()
{
    if (queryInterface == nullptr)
        queryInterface = loadNvapiDriver();
    if (queryInterface == nullptr)
        return NVAPI_LIBRARY_NOT_FOUND;
    using InitializeFn = NvAPI_Status (*)();
    // Resolved here rather than through callDriver, whose gate would refuse the very call that
    // opens it.
    auto initialize = reinterpret_cast<InitializeFn>(queryInterface(NVAPI_ID_Initialize));
    if (initialize == nullptr)
        return NVAPI_NO_IMPLEMENTATION;
    const NvAPI_Status status = initialize();
    // Only success opens the gate, and nothing here closes it again: a later call that fails
    // returns its status but leaves the other operations open.
    if (status == NVAPI_OK)
        initialised = true;
    return status;
}

NvAPI_Status NvAPI_EnumPhysicalGPUs(NvPhysicalGpuHandle handles[NVAPI_MAX_PHYSICAL_GPUS],
                                    NvU32 *count)
{
    using Fn = NvAPI_Status (*)(NvPhysicalGpuHandle *, NvU32 *);
    return callDriver<Fn>(NVAPI_ID_EnumPhysicalGPUs, resolved.enumPhysicalGpus, handles, count);
}

NvAPI_Status NvAPI_GPU_GetFullName(NvPhysicalGpuHandle gpu, NvAPI_ShortString name)
{
    using Fn = NvAPI_Status (*)(NvPhysicalGpuHandle, char *);
    return callDriver<Fn>(NVAPI_ID_GPU_GetFullName, resolved.getFullName, gpu, name);
}

NvAPI_Status NvAPI_GPU_GetGpuCoreCount(NvPhysicalGpuHandle gpu, NvU32 *count)
{
    using Fn = NvAPI_Status (*)(NvPhysicalGpuHandle, NvU32 *);
    return callDriver<Fn>(NVAPI_ID_GPU_GetGpuCoreCount, resolved.getGpuCoreCount, gpu, count);
}

NvAPI_Status NvAPI_GPU_GetMemoryInfo(NvPhysicalGpuHandle gpu,
                                     NV_DISPLAY_DRIVER_MEMORY_INFO_V3 *info)
{
    using Fn = NvAPI_Status (*)(NvPhysicalGpuHandle, NV_DISPLAY_DRIVER_MEMORY_INFO_V3 *);
    return callDriver<Fn>(NVAPI_ID_GPU_GetMemoryInfo, resolved.getMemoryInfo, gpu, info);
}

NvAPI_Status NvAPI_GPU_GetDynamicPstatesInfoEx(NvPhysicalGpuHandle gpu,
                                               NV_GPU_DYNAMIC_PSTATES_INFO_EX *info)
{
    using Fn = NvAPI_Status (*)(NvPhysicalGpuHandle, NV_GPU_DYNAMIC_PSTATES_INFO_EX *);
    return callDriver<Fn>(NVAPI_ID_GPU_GetDynamicPstatesInfoEx, resolved.getDynamicPstatesInfoEx,
                          gpu, info);
}

}  // extern "C"
