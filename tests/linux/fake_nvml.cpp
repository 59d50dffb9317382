// A stand-in for the NVIDIA driver's libnvidia-ml.so.1, for the Linux
// library's tests, which find it through LD_LIBRARY_PATH.
//
// It exports the NVML functions the library uses and answers them from a
// table of GPUs, set by a script: "key=value;key=value;...", given to
// FakeNvml_Configure or, until that is called, read from the environment
// variable ZENTOR_FAKE_NVML. Keys:
//   gpus=N                      number of GPUs (default 3, at most 80)
//   count=N                     the count nvmlDeviceGetCount_v2 answers, if
//                               not the number of GPUs (up to 4294967295)
//   samehandle=1                every index's handle is GPU 0's
//   name<i>, cores<i>, total<i>, free<i>, reserved<i>
//                               GPU i's name (up to 127 bytes), core count,
//                               memory, free and reserved memory in bytes
//   util<i>=P[,P...]            its graphics utilisation in percent: one
//                               figure per call, the last one kept
//   lost<i>=1                   GPU i has fallen off the bus
//   <function>=S                the NVML function answers status S ...
//   <function>=S*K              ... for its first K calls only
//   <function>@<i>=S[*K]        ... for GPU i only
// The default table: an ordinary name, a 90-byte one, and one whose 64th
// byte falls inside a three-byte UTF-8 sequence; all above 4 GiB, the first
// with memory the driver reserves (nvmlDeviceGetMemoryInfo_v2's record; the
// first version has none).
//
// Its state is plain data, so that it still answers a shutdown from a host's
// exit handlers after its own have run.
#include "platform/linux/nvml.h"
#include "support/stand_in_script.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using Return = int;
constexpr Return success = 0;
constexpr Return uninitialised = 1;
constexpr Return invalidArgument = 2;
constexpr Return insufficientSize = 7;
constexpr Return gpuIsLost = 15;
constexpr Return versionMismatch = 25;

struct Device {
    char name[128];
    unsigned int cores;
    unsigned long long total;
    unsigned long long free;
    unsigned long long reserved;
    unsigned int utilisation[8];
    int utilisations;  // figures in `utilisation`
    int utilisationCalls;
    bool lost;
};

// The records as the library declares them from NVML's documentation.
using zentor::platform::nvml::Memory;
using zentor::platform::nvml::MemoryV2;
using zentor::platform::nvml::memoryV2Version;
using zentor::platform::nvml::Utilization;

enum Function {
    init, shutdown, count, handleByIndex, name, cores, memory, memoryV2, utilisation, functions
};
const char *const functionNames[functions] = {
    "nvmlInit_v2",       "nvmlShutdown",          "nvmlDeviceGetCount_v2",
    "nvmlDeviceGetHandleByIndex_v2", "nvmlDeviceGetName", "nvmlDeviceGetNumGpuCores",
    "nvmlDeviceGetMemoryInfo",       "nvmlDeviceGetMemoryInfo_v2",
    "nvmlDeviceGetUtilizationRates"};

struct Failure {
    Return status;  // success: none armed
    long times;     // calls it fails, counted from the configuration; -1: all
    int device;     // -1: every GPU
};

constexpr int maxDevices = 80;
constexpr unsigned long long gib = 1ull << 30;

Device devices[maxDevices];
int deviceCount = 0;
long long reportedCount = -1;  // -1: deviceCount
bool sameHandle = false;
Failure failures[functions];
int calls[functions];
int initialisations = 0;
bool configured = false;

void setDefaults()
{
    deviceCount = 3;
    reportedCount = -1;
    sameHandle = false;
    for (int i = 0; i < maxDevices; ++i) {
        Device &device = devices[i];
        device = {};
        std::snprintf(device.name, sizeof device.name, "Stand-in GPU %d", i);
        device.cores = 1024;
        device.total = 4 * gib;
        device.free = 3 * gib;
        device.utilisation[0] = 50;
        device.utilisations = 1;
    }
    std::snprintf(devices[0].name, sizeof devices[0].name, "%s", "NVIDIA GeForce RTX 4090");
    devices[0].cores = 16384;
    devices[0].total = 24 * gib;
    devices[0].free = 20 * gib + 12345;
    devices[0].reserved = 372 * (1ull << 20);
    devices[0].utilisation[0] = 41;
    std::snprintf(devices[1].name, sizeof devices[1].name, "%s",
                  "NVIDIA RTX 6000 Ada Generation Workstation Edition, a name of ninety bytes "
                  "for the cut....");
    devices[1].cores = 18176;
    devices[1].total = 48 * gib;
    devices[1].free = 47 * gib;
    devices[1].utilisation[0] = 7;
    // 62 bytes, then U+20AC (three bytes): the 64th byte is its second.
    std::snprintf(devices[2].name, sizeof devices[2].name, "%s\xE2\x82\xAC 16 GB",
                  "NVIDIA A2 Tensor Core GPU, whose name meets the cut at a sign ");
    devices[2].cores = 1280;
    devices[2].total = 16 * gib;
    devices[2].free = 16 * gib;
    devices[2].utilisation[0] = 0;
}

// Splits "head<digits>" into head and the number; -1 when there are none.
int splitIndex(std::string &key, char separator)
{
    std::size_t end = key.size();
    if (separator != 0) {
        end = key.find(separator);
        if (end == std::string::npos)
            return -1;
        const int index = std::atoi(key.c_str() + end + 1);
        key.resize(end);
        return index;
    }
    std::size_t start = end;
    while (start > 0 && key[start - 1] >= '0' && key[start - 1] <= '9')
        --start;
    if (start == end)
        return -1;
    const int index = std::atoi(key.c_str() + start);
    key.resize(start);
    return index;
}

void apply(std::string key, const std::string &value)
{
    const unsigned long long number = std::strtoull(value.c_str(), nullptr, 0);
    if (key == "gpus") {
        deviceCount = number > maxDevices ? maxDevices : static_cast<int>(number);
        return;
    }
    if (key == "count") {
        reportedCount = static_cast<long long>(number);
        return;
    }
    if (key == "samehandle") {
        sameHandle = number != 0;
        return;
    }
    for (int function = 0; function < functions; ++function) {
        std::string name = key;
        const int device = splitIndex(name, '@');
        if (name != functionNames[function])
            continue;
        const std::size_t star = value.find('*');
        failures[function] = {static_cast<Return>(std::strtol(value.c_str(), nullptr, 0)),
                              star == std::string::npos ? -1 : std::atol(value.c_str() + star + 1),
                              device};
        return;
    }
    const int index = splitIndex(key, 0);
    if (index < 0 || index >= maxDevices)
        return;
    Device &device = devices[index];
    if (key == "util")
        device.utilisations = 0;
    if (key == "name")
        std::snprintf(device.name, sizeof device.name, "%s", value.c_str());
    else if (key == "cores")
        device.cores = static_cast<unsigned int>(number);
    else if (key == "total")
        device.total = number;
    else if (key == "free")
        device.free = number;
    else if (key == "reserved")
        device.reserved = number;
    else if (key == "util")
        for (const char *at = value.c_str(); device.utilisations < 8;) {
            char *end = nullptr;
            const auto figure = static_cast<unsigned int>(std::strtoul(at, &end, 0));
            device.utilisation[device.utilisations++] = figure;
            if (*end != ',')
                break;
            at = end + 1;
        }
    else if (key == "lost")
        device.lost = number != 0;
}

void configure(const char *script)
{
    configured = true;
    setDefaults();
    for (Failure &failure : failures)
        failure = {success, 0, -1};
    for (int &called : calls)
        called = 0;
    zentor::test::readStandInScript(script, apply);
}

// Counts the call; the status an armed failure gives it, or success.
Return enter(Function function, int device = -1)
{
    if (!configured)
        configure(std::getenv("ZENTOR_FAKE_NVML"));
    ++calls[function];
    const Failure &failure = failures[function];
    if (failure.status == success || (failure.device >= 0 && failure.device != device))
        return success;
    if (failure.times >= 0 && calls[function] > failure.times)
        return success;
    return failure.status;
}

int indexOf(const void *handle)
{
    for (int i = 0; i < deviceCount; ++i)
        if (handle == &devices[i])
            return i;
    return -1;
}

// The refusals of every per-device function, in NVML's order; the device, or
// null with `status` set.
Device *admit(Function function, void *handle, const void *out, Return &status)
{
    const int index = indexOf(handle);
    status = enter(function, index);
    if (status != success)
        return nullptr;
    if (initialisations == 0)
        status = uninitialised;
    else if (index < 0 || out == nullptr)
        status = invalidArgument;
    else if (devices[index].lost)
        status = gpuIsLost;
    else
        return &devices[index];
    return nullptr;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) Return nvmlInit_v2()
{
    const Return status = enter(init);
    if (status == success)
        ++initialisations;
    return status;
}

__attribute__((visibility("default"))) Return nvmlShutdown()
{
    const Return status = enter(shutdown);
    if (status != success)
        return status;
    if (initialisations == 0)
        return uninitialised;
    --initialisations;
    return success;
}

__attribute__((visibility("default"))) Return nvmlDeviceGetCount_v2(unsigned int *deviceCountOut)
{
    Return status = enter(count);
    if (status == success && initialisations == 0)
        status = uninitialised;
    else if (status == success && deviceCountOut == nullptr)
        status = invalidArgument;
    else if (status == success)
        *deviceCountOut =
            static_cast<unsigned int>(reportedCount >= 0 ? reportedCount : deviceCount);
    return status;
}

__attribute__((visibility("default"))) Return nvmlDeviceGetHandleByIndex_v2(unsigned int index,
                                                                           void **device)
{
    const int position = index < static_cast<unsigned int>(deviceCount) ? static_cast<int>(index)
                                                                          : -1;
    Return status = enter(handleByIndex, position);
    if (status != success)
        return status;
    if (initialisations == 0)
        return uninitialised;
    if (position < 0 || device == nullptr)
        return invalidArgument;
    if (devices[position].lost)
        return gpuIsLost;
    *device = &devices[sameHandle ? 0 : position];
    return success;
}

__attribute__((visibility("default"))) Return nvmlDeviceGetName(void *handle, char *out,
                                                               unsigned int length)
{
    Return status = success;
    const Device *device = admit(name, handle, out, status);
    if (device == nullptr)
        return status;
    const std::size_t size = std::strlen(device->name) + 1;
    if (size > length)
        return insufficientSize;
    std::memcpy(out, device->name, size);
    return success;
}

#if !defined(ZENTOR_FAKE_NVML_BEFORE_CORE_COUNT)
__attribute__((visibility("default"))) Return nvmlDeviceGetNumGpuCores(void *handle,
                                                                      unsigned int *out)
{
    Return status = success;
    const Device *device = admit(cores, handle, out, status);
    if (device != nullptr)
        *out = device->cores;
    return status;
}
#endif

__attribute__((visibility("default"))) Return nvmlDeviceGetMemoryInfo(void *handle, Memory *out)
{
    Return status = success;
    const Device *device = admit(memory, handle, out, status);
    if (device != nullptr)
        *out = {device->total, device->free, device->total - device->free};
    return status;
}

__attribute__((visibility("default"))) Return nvmlDeviceGetMemoryInfo_v2(void *handle,
                                                                        MemoryV2 *out)
{
    Return status = success;
    const Device *device = admit(memoryV2, handle, out, status);
    if (device == nullptr)
        return status;
    if (out->version != memoryV2Version)
        return versionMismatch;
    *out = {memoryV2Version, device->total, device->reserved, device->free,
            device->total - device->free - device->reserved};
    return success;
}

__attribute__((visibility("default"))) Return nvmlDeviceGetUtilizationRates(void *handle,
                                                                           Utilization *out)
{
    Return status = success;
    Device *device = admit(utilisation, handle, out, status);
    if (device == nullptr)
        return status;
    const int figure = device->utilisationCalls < device->utilisations
                           ? device->utilisationCalls++
                           : device->utilisations - 1;
    *out = {device->utilisation[figure], device->utilisation[figure] / 2};
    return success;
}

// ---- the tests' controls ----

__attribute__((visibility("default"))) void FakeNvml_Configure(const char *script)
{
    configure(script);
}

// Calls of the NVML function with this name since the last configuration.
__attribute__((visibility("default"))) int FakeNvml_Calls(const char *function)
{
    if (!configured)
        configure(std::getenv("ZENTOR_FAKE_NVML"));
    for (int i = 0; i < functions; ++i)
        if (std::strcmp(functionNames[i], function) == 0)
            return calls[i];
    return -1;
}

// NVML's count of initialisations not yet shut down.
__attribute__((visibility("default"))) int FakeNvml_Initialisations()
{
    return initialisations;
}

}  // extern "C"
