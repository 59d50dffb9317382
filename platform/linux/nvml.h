// The part of NVML, the NVIDIA driver's management library on Linux, that the
// GPU family's Linux backend speaks to, declared from its public
// documentation: the functions' C signatures, two records and the statuses.
//
// The library is libnvidia-ml.so.1, installed with the driver where the
// dynamic loader finds it; it is opened at run time by that name only.
#pragma once

#include <cstdint>

namespace zentor::platform::nvml {

// nvmlReturn_t, a C enum: 32 bits.
using Return = std::int32_t;
inline constexpr Return SUCCESS = 0;
inline constexpr Return ERROR_UNINITIALIZED = 1;
inline constexpr Return ERROR_INVALID_ARGUMENT = 2;
inline constexpr Return ERROR_NOT_SUPPORTED = 3;
inline constexpr Return ERROR_NO_PERMISSION = 4;
inline constexpr Return ERROR_DRIVER_NOT_LOADED = 9;
inline constexpr Return ERROR_LIBRARY_NOT_FOUND = 12;
inline constexpr Return ERROR_FUNCTION_NOT_FOUND = 13;
inline constexpr Return ERROR_INSUFFICIENT_SIZE = 7;
inline constexpr Return ERROR_GPU_IS_LOST = 15;
inline constexpr Return ERROR_UNKNOWN = 999;

// nvmlDevice_t: opaque, valid from nvmlInit_v2 to its nvmlShutdown.
struct DeviceRecord;
using Device = DeviceRecord *;

// nvmlMemory_t, in bytes.
struct Memory {
    unsigned long long total;
    unsigned long long free;
    unsigned long long used;
};
static_assert(sizeof(Memory) == 24);

// nvmlMemory_v2_t, in bytes: `reserved` is what the driver and the firmware
// keep for themselves; `version` is memoryV2Version.
struct MemoryV2 {
    unsigned int version;
    unsigned long long total;
    unsigned long long reserved;
    unsigned long long free;
    unsigned long long used;
};
static_assert(sizeof(MemoryV2) == 40);
// nvmlMemory_v2: the record's size, and its version in the top byte.
inline constexpr unsigned int memoryV2Version = sizeof(MemoryV2) | (2u << 24);

// nvmlUtilization_t, percent busy over the driver's last sample period.
struct Utilization {
    unsigned int gpu;
    unsigned int memory;
};
static_assert(sizeof(Utilization) == 8);

// NVML_DEVICE_NAME_V2_BUFFER_SIZE: room for any name and its terminator.
inline constexpr unsigned int deviceNameBufferSize = 96;

// The functions the backend uses, under their own names. Any may be null
// when the library lacks it (nvmlDeviceGetMemoryInfo_v2 came with the R510
// drivers, nvmlDeviceGetNumGpuCores with the R520 ones).
struct Functions {
    Return (*nvmlInit_v2)();
    Return (*nvmlShutdown)();
    Return (*nvmlDeviceGetCount_v2)(unsigned int *deviceCount);
    Return (*nvmlDeviceGetHandleByIndex_v2)(unsigned int index, Device *device);
    Return (*nvmlDeviceGetName)(Device device, char *name, unsigned int length);
    Return (*nvmlDeviceGetNumGpuCores)(Device device, unsigned int *numCores);
    Return (*nvmlDeviceGetMemoryInfo)(Device device, Memory *memory);
    Return (*nvmlDeviceGetMemoryInfo_v2)(Device device, MemoryV2 *memory);
    Return (*nvmlDeviceGetUtilizationRates)(Device device, Utilization *utilization);
};

// The loaded library: opened by its soname, its functions resolved once,
// closed again when this object goes (with the module that holds it).
class Library {
public:
    Library() = default;
    Library(const Library &) = delete;
    Library &operator=(const Library &) = delete;
    ~Library();

    // Opens the library if it isn't open yet; false when it can't be.
    bool open();
    const Functions &functions() const { return functions_; }

private:
    void *handle_ = nullptr;
    Functions functions_{};
};

}  // namespace zentor::platform::nvml
