// The NVIDIA driver interface on Windows: the driver's nvapi64.dll, loaded
// from the system folder at the first NvAPI_Initialize and never unloaded,
// with each operation resolved through its one export, nvapi_QueryInterface.
#include "platform/nvapi.h"
#include "platform/windows_api.h"

#include <cwchar>

namespace {

using QueryInterfaceFn = void *(__cdecl *)(NvU32 interfaceId);

namespace interface_id {
// Keys that nvapi_QueryInterface turns into function addresses. Each must stay paired with the
// signature its wrapper casts to, since the lookup returns an untyped pointer.
constexpr NvU32 initialize = 0x0150E828;
constexpr NvU32 enumPhysicalGpus = 0xE5AC921F;
constexpr NvU32 getFullName = 0xCEEE8E9F;
constexpr NvU32 getGpuCoreCount = 0xC7026A87;
constexpr NvU32 getMemoryInfo = 0x07F9B368;
constexpr NvU32 getDynamicPstatesInfoEx = 0x60DED2ED;
}  // namespace interface_id

// Stays null after a failed load, so the next NvAPI_Initialize tries again.
QueryInterfaceFn queryInterface = nullptr;
// Set once the driver's own initialise returns NVAPI_OK and never cleared: a later failing
// NvAPI_Initialize doesn't shut the operations off.
bool initialised = false;

// Addresses cached by callDriver. Null means not resolved yet or not offered, so an operation the
// driver lacks is asked for again on each call.
struct ResolvedOperations {
    void *enumPhysicalGpus = nullptr;
    void *getFullName = nullptr;
    void *getGpuCoreCount = nullptr;
    void *getMemoryInfo = nullptr;
    void *getDynamicPstatesInfoEx = nullptr;
} resolved;

// Only the system folder: a DLL of the same name planted beside the host or
// in the current directory must never be loaded in the driver's place.
HMODULE loadDriverLibrary()
{
    static const wchar_t fileName[] = L"\\nvapi64.dll";
    wchar_t path[MAX_PATH];
    const UINT length = GetSystemDirectoryW(path, MAX_PATH);
    // A buffer that is too small makes GetSystemDirectoryW return the size it needs, which this
    // test also catches. The name adds 12 characters: a folder of 247 fits with its terminator
    // (259 < 260), one of 248 doesn't.
    if (length == 0 || length + std::wcslen(fileName) >= MAX_PATH)
        return nullptr;
    std::wcscpy(path + length, fileName);
    return LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

// Fn must be the driver function's exact signature and calling convention, as the compiler can't
// check a cast from void *.
template <typename Fn, typename... Args>
NvAPI_Status callDriver(NvU32 interfaceId, void *&slot, Args... args)
{
    // Also protects the queryInterface call below: initialised turns true only after that pointer
    // was found.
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
    // Repeat calls skip only the loading; the driver's initialise still runs each time and its
    // status is returned.
    if (queryInterface == nullptr) {
        HMODULE driver = loadDriverLibrary();
        if (driver == nullptr)
            return NVAPI_LIBRARY_NOT_FOUND;
        queryInterface = reinterpret_cast<QueryInterfaceFn>(
            reinterpret_cast<void *>(GetProcAddress(driver, "nvapi_QueryInterface")));
        if (queryInterface == nullptr)
            return NVAPI_LIBRARY_NOT_FOUND;
    }
    using InitializeFn = NvAPI_Status(__cdecl *)();
    // Resolved directly, not through callDriver, which refuses every call until initialised is
    // set.
    auto initialize = reinterpret_cast<InitializeFn>(queryInterface(interface_id::initialize));
    if (initialize == nullptr)
        return NVAPI_NO_IMPLEMENTATION;
    const NvAPI_Status status = initialize();
    if (status == NVAPI_OK)
        initialised = true;
    return status;
}

NvAPI_Status NvAPI_EnumPhysicalGPUs(NvPhysicalGpuHandle handles[NVAPI_MAX_PHYSICAL_GPUS],
                                    NvU32 *count)
{
    using Fn = NvAPI_Status(__cdecl *)(NvPhysicalGpuHandle *, NvU32 *);
    return callDriver<Fn>(interface_id::enumPhysicalGpus, resolved.enumPhysicalGpus, handles,
                          count);
}

NvAPI_Status NvAPI_GPU_GetFullName(NvPhysicalGpuHandle gpu, NvAPI_ShortString name)
{
    using Fn = NvAPI_Status(__cdecl *)(NvPhysicalGpuHandle, char *);
    return callDriver<Fn>(interface_id::getFullName, resolved.getFullName, gpu, name);
}

NvAPI_Status NvAPI_GPU_GetGpuCoreCount(NvPhysicalGpuHandle gpu, NvU32 *count)
{
    using Fn = NvAPI_Status(__cdecl *)(NvPhysicalGpuHandle, NvU32 *);
    return callDriver<Fn>(interface_id::getGpuCoreCount, resolved.getGpuCoreCount, gpu, count);
}

NvAPI_Status NvAPI_GPU_GetMemoryInfo(NvPhysicalGpuHandle gpu,
                                     NV_DISPLAY_DRIVER_MEMORY_INFO_V3 *info)
{
    using Fn = NvAPI_Status(__cdecl *)(NvPhysicalGpuHandle, NV_DISPLAY_DRIVER_MEMORY_INFO_V3 *);
    return callDriver<Fn>(interface_id::getMemoryInfo, resolved.getMemoryInfo, gpu, info);
}

NvAPI_Status NvAPI_GPU_GetDynamicPstatesInfoEx(NvPhysicalGpuHandle gpu,
                                               NV_GPU_DYNAMIC_PSTATES_INFO_EX *info)
{
    using Fn = NvAPI_Status(__cdecl *)(NvPhysicalGpuHandle, NV_GPU_DYNAMIC_PSTATES_INFO_EX *);
    return callDriver<Fn>(interface_id::getDynamicPstatesInfoEx, resolved.getDynamicPstatesInfoEx,
                          gpu, info);
}

}  // extern "C"
