// The NVIDIA driver interface as the GPU family sees it: six operations,
// the statuses its backends answer, and the two versioned records it reads.
//
// Contract: every operation returns NVAPI_OK (0) on success and a negative
// status otherwise; one the driver doesn't offer answers
// NVAPI_NO_IMPLEMENTATION. The operations are the module's own
// (platform/nvapi.cpp, on every backend): each is resolved by its interface
// id through the driver's one export, nvapi_QueryInterface, and all but
// NvAPI_Initialize answer NVAPI_API_NOT_INITIALIZED, without reaching the
// driver, until NvAPI_Initialize has succeeded in this loaded module. That
// gate belongs to the module, not to the driver: a driver may stay loaded and
// initialised across unloads of the module (nvapi64.dll and the simulated
// machine's do), while a module loaded again starts uninitialised. Where the driver comes from is the backend's
// (loadNvapiDriver, below).
#pragma once

#include <cstdint>
#include <optional>

extern "C" {

using NvU32 = std::uint32_t;
using NvS32 = std::int32_t;

using NvAPI_Status = std::int32_t;
inline constexpr NvAPI_Status NVAPI_OK = 0;
inline constexpr NvAPI_Status NVAPI_ERROR = -1;
inline constexpr NvAPI_Status NVAPI_LIBRARY_NOT_FOUND = -2;
inline constexpr NvAPI_Status NVAPI_NO_IMPLEMENTATION = -3;
inline constexpr NvAPI_Status NVAPI_API_NOT_INITIALIZED = -4;
inline constexpr NvAPI_Status NVAPI_INVALID_ARGUMENT = -5;
inline constexpr NvAPI_Status NVAPI_NVIDIA_DEVICE_NOT_FOUND = -6;
inline constexpr NvAPI_Status NVAPI_INCOMPATIBLE_STRUCT_VERSION = -9;
inline constexpr NvAPI_Status NVAPI_HANDLE_INVALIDATED = -10;
inline constexpr NvAPI_Status NVAPI_EXPECTED_PHYSICAL_GPU_HANDLE = -101;
inline constexpr NvAPI_Status NVAPI_NOT_SUPPORTED = -104;
inline constexpr NvAPI_Status NVAPI_INVALID_USER_PRIVILEGE = -137;

inline constexpr int NVAPI_MAX_PHYSICAL_GPUS = 64;
inline constexpr int NVAPI_SHORT_STRING_MAX = 64;
inline constexpr int NVAPI_MAX_GPU_UTILIZATIONS = 8;

// The handle is opaque: only its address-sized value identifies a GPU.
struct NvPhysicalGpuHandle__;
using NvPhysicalGpuHandle = NvPhysicalGpuHandle__ *;

using NvAPI_ShortString = char[NVAPI_SHORT_STRING_MAX];

// A record's version word: its byte size in the low half, its version in
// the high half.
constexpr NvU32 MAKE_NVAPI_VERSION(std::uint32_t size, std::uint32_t version)
{
    return size | (version << 16);
}

struct NV_DISPLAY_DRIVER_MEMORY_INFO_V3 {
    NvU32 version;
    NvU32 dedicatedVideoMemory;  // kilobytes
    NvU32 availableDedicatedVideoMemory;
    NvU32 systemVideoMemory;
    NvU32 sharedSystemMemory;
    NvU32 curAvailableDedicatedVideoMemory;
    NvU32 dedicatedVideoMemoryEvictionsSize;
    NvU32 dedicatedVideoMemoryEvictionCount;
};
static_assert(sizeof(NV_DISPLAY_DRIVER_MEMORY_INFO_V3) == 32);
inline constexpr NvU32 NV_DISPLAY_DRIVER_MEMORY_INFO_VER_3 =
    MAKE_NVAPI_VERSION(sizeof(NV_DISPLAY_DRIVER_MEMORY_INFO_V3), 3);
static_assert(NV_DISPLAY_DRIVER_MEMORY_INFO_VER_3 == 0x00030020);

struct NV_GPU_DYNAMIC_PSTATES_INFO_EX {
    NvU32 version;
    NvU32 flags;
    struct {
        NvU32 bIsPresent;  // only bit 0 carries meaning
        NvU32 percentage;
    } utilization[NVAPI_MAX_GPU_UTILIZATIONS];
};
static_assert(sizeof(NV_GPU_DYNAMIC_PSTATES_INFO_EX) == 72);
inline constexpr NvU32 NV_GPU_DYNAMIC_PSTATES_INFO_EX_VER =
    MAKE_NVAPI_VERSION(sizeof(NV_GPU_DYNAMIC_PSTATES_INFO_EX), 1);
static_assert(NV_GPU_DYNAMIC_PSTATES_INFO_EX_VER == 0x00010048);

// Entry 0 of the utilisation array: the graphics engine.
inline constexpr int NVAPI_GPU_UTILIZATION_DOMAIN_GPU = 0;

// The driver's one export: the address of the operation with this
// interface id, null when the driver doesn't offer it.
using NvAPI_QueryInterface_t = void *(*)(NvU32 interfaceId);

// Interface ids of the six operations.
inline constexpr NvU32 NVAPI_ID_Initialize = 0x0150E828;
inline constexpr NvU32 NVAPI_ID_EnumPhysicalGPUs = 0xE5AC921F;
inline constexpr NvU32 NVAPI_ID_GPU_GetFullName = 0xCEEE8E9F;
inline constexpr NvU32 NVAPI_ID_GPU_GetGpuCoreCount = 0xC7026A87;
inline constexpr NvU32 NVAPI_ID_GPU_GetMemoryInfo = 0x07F9B368;
inline constexpr NvU32 NVAPI_ID_GPU_GetDynamicPstatesInfoEx = 0x60DED2ED;

// Passes the status of the driver's initialisation through; where the
// driver's library can't be loaded, NVAPI_LIBRARY_NOT_FOUND.
NvAPI_Status NvAPI_Initialize();
// Writes at most NVAPI_MAX_PHYSICAL_GPUS handles and their number.
NvAPI_Status NvAPI_EnumPhysicalGPUs(NvPhysicalGpuHandle handles[NVAPI_MAX_PHYSICAL_GPUS],
                                    NvU32 *count);
// Writes the name, zero-terminated within the 64 bytes.
NvAPI_Status NvAPI_GPU_GetFullName(NvPhysicalGpuHandle gpu, NvAPI_ShortString name);
NvAPI_Status NvAPI_GPU_GetGpuCoreCount(NvPhysicalGpuHandle gpu, NvU32 *count);
// The record's version word must be set by the caller.
NvAPI_Status NvAPI_GPU_GetMemoryInfo(NvPhysicalGpuHandle gpu,
                                     NV_DISPLAY_DRIVER_MEMORY_INFO_V3 *info);
NvAPI_Status NvAPI_GPU_GetDynamicPstatesInfoEx(NvPhysicalGpuHandle gpu,
                                               NV_GPU_DYNAMIC_PSTATES_INFO_EX *info);

}  // extern "C"

namespace zentor::platform {

// The driver's query function, its library loaded at the first call; null
// when it can't be loaded. Every backend defines it: nvapi64.dll from the
// system folder on Windows (platform/windows/), never unloaded; the Linux
// backend's over NVML on linux (platform/linux/), which closes NVML with the
// module; the simulated machine's driver on sim (platform/sim/).
NvAPI_QueryInterface_t loadNvapiDriver();

// The six operations of a driver this project writes (over NVML, simulated),
// and its query, which hands each out by its interface id.
struct NvapiOperations {
    NvAPI_Status (*initialize)();
    NvAPI_Status (*enumPhysicalGpus)(NvPhysicalGpuHandle *handles, NvU32 *count);
    NvAPI_Status (*getFullName)(NvPhysicalGpuHandle gpu, char *name);
    NvAPI_Status (*getGpuCoreCount)(NvPhysicalGpuHandle gpu, NvU32 *count);
    NvAPI_Status (*getMemoryInfo)(NvPhysicalGpuHandle gpu, NV_DISPLAY_DRIVER_MEMORY_INFO_V3 *info);
    NvAPI_Status (*getDynamicPstatesInfoEx)(NvPhysicalGpuHandle gpu,
                                            NV_GPU_DYNAMIC_PSTATES_INFO_EX *info);
};

// How a driver this project writes refuses a per-GPU query's record, as
// the Windows driver does: none given, or a versioned one of another
// version. Nothing when the record may be filled.
template <typename Record>
std::optional<NvAPI_Status> recordRefusal(const Record *record, NvU32 version)
{
    if (record == nullptr)
        return NVAPI_INVALID_ARGUMENT;
    if constexpr (requires { record->version; })
        if (record->version != version)
            return NVAPI_INCOMPATIBLE_STRUCT_VERSION;
    return std::nullopt;
}

inline void *queryNvapiOperation(const NvapiOperations &operations, NvU32 interfaceId)
{
    switch (interfaceId) {
    case NVAPI_ID_Initialize: return reinterpret_cast<void *>(operations.initialize);
    case NVAPI_ID_EnumPhysicalGPUs: return reinterpret_cast<void *>(operations.enumPhysicalGpus);
    case NVAPI_ID_GPU_GetFullName: return reinterpret_cast<void *>(operations.getFullName);
    case NVAPI_ID_GPU_GetGpuCoreCount: return reinterpret_cast<void *>(operations.getGpuCoreCount);
    case NVAPI_ID_GPU_GetMemoryInfo: return reinterpret_cast<void *>(operations.getMemoryInfo);
    case NVAPI_ID_GPU_GetDynamicPstatesInfoEx:
        return reinterpret_cast<void *>(operations.getDynamicPstatesInfoEx);
    default: return nullptr;
    }
}

}  // namespace zentor::platform
