// The NVIDIA driver on Linux: the six operations of the driver interface,
// answered from NVML. It lives in the module, so NVML is initialised at most
// once per loaded module, and shut down and its library closed when the
// module is unloaded: loads and unloads leave NVML's count where it was.
#include "platform/linux/nvml.h"
#include "platform/nvapi.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

namespace nvml = zentor::platform::nvml;

// NVML's statuses as the driver interface's; any other is NVAPI_ERROR.
struct StatusRow {
    nvml::Return nvml;
    NvAPI_Status nvapi;
};
constexpr StatusRow statusTable[] = {
    {nvml::SUCCESS, NVAPI_OK},
    {nvml::ERROR_UNINITIALIZED, NVAPI_API_NOT_INITIALIZED},
    {nvml::ERROR_INVALID_ARGUMENT, NVAPI_INVALID_ARGUMENT},
    {nvml::ERROR_NOT_SUPPORTED, NVAPI_NOT_SUPPORTED},
    {nvml::ERROR_FUNCTION_NOT_FOUND, NVAPI_NO_IMPLEMENTATION},
    {nvml::ERROR_NO_PERMISSION, NVAPI_INVALID_USER_PRIVILEGE},
    {nvml::ERROR_GPU_IS_LOST, NVAPI_HANDLE_INVALIDATED},
    {nvml::ERROR_DRIVER_NOT_LOADED, NVAPI_NVIDIA_DEVICE_NOT_FOUND},
    {nvml::ERROR_LIBRARY_NOT_FOUND, NVAPI_LIBRARY_NOT_FOUND},
    {nvml::ERROR_UNKNOWN, NVAPI_ERROR},
};

NvAPI_Status fromNvml(nvml::Return status)
{
    for (const StatusRow &row : statusTable)
        if (row.nvml == status)
            return row.nvapi;
    return NVAPI_ERROR;
}

// What the module holds of NVML: the library, whether this module's one
// initialisation succeeded, and the devices it handed out tokens for.
class Session {
public:
    Session() = default;
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;
    // Before the library closes: the member goes after this body.
    ~Session()
    {
        if (initialised_)
            library_.functions().nvmlShutdown();
    }

    bool load() { return library_.open(); }

    // Once the library is loaded.
    NvAPI_Status initialise()
    {
        if (initialised_)
            return NVAPI_OK;
        const nvml::Return status = library_.functions().nvmlInit_v2();
        initialised_ = status == nvml::SUCCESS;
        return fromNvml(status);
    }

    bool initialised() const { return initialised_; }
    const nvml::Functions &nvml() const { return library_.functions(); }

    // A GPU handle is a token, never the device's own pointer: a value the
    // module didn't hand out finds no device instead of being followed.
    // A device keeps its token for the whole session, whatever order later
    // enumerations list it in. Null when the table is full.
    NvPhysicalGpuHandle tokenFor(nvml::Device device)
    {
        std::size_t slot = 0;
        while (slot < known_ && devices_[slot] != device)
            ++slot;
        if (slot == known_) {
            if (known_ == NVAPI_MAX_PHYSICAL_GPUS)
                return nullptr;
            devices_[known_++] = device;
        }
        return reinterpret_cast<NvPhysicalGpuHandle>(tokenBase + slot + 1);
    }

    nvml::Device deviceOf(NvPhysicalGpuHandle gpu) const
    {
        const auto value = reinterpret_cast<std::uintptr_t>(gpu);
        if (value <= tokenBase || value > tokenBase + known_)
            return nullptr;
        return devices_[value - tokenBase - 1];
    }

private:
    // Small enough that the low 32 bits a host is given are the token.
    static constexpr std::uintptr_t tokenBase = 0x4E560000;

    nvml::Library library_;
    bool initialised_ = false;
    nvml::Device devices_[NVAPI_MAX_PHYSICAL_GPUS] = {};
    std::size_t known_ = 0;
} session;

// The exports hand every figure on as a 32-bit signed number: one beyond it
// is the largest it holds, never one wrapped negative (or the -1 that means
// "no value").
constexpr unsigned long long largestFigure = std::numeric_limits<std::int32_t>::max();

NvU32 saturated(unsigned long long figure)
{
    return static_cast<NvU32>(figure > largestFigure ? largestFigure : figure);
}

// Room for a name beyond NVML's own size, cut afterwards.
constexpr unsigned int longestName = 256;

NvU32 kibibytes(unsigned long long bytes)
{
    return saturated(bytes / 1024);
}

// A per-GPU operation, refused as the driver refuses it, in its order: not
// initialised, NVML without the function, a handle that is no token of this
// module's, no record to write, a record of another version than `version`
// (for records that carry one). Only a request that passes them all reaches
// NVML, through `answer`.
template <typename Query, typename Record, typename Answer>
NvAPI_Status serveGpu(Query *query, NvPhysicalGpuHandle gpu, Record *record, NvU32 version,
                      Answer answer)
{
    if (!session.initialised())
        return NVAPI_API_NOT_INITIALIZED;
    if (query == nullptr)
        return NVAPI_NO_IMPLEMENTATION;
    const nvml::Device device = session.deviceOf(gpu);
    if (device == nullptr)
        return NVAPI_EXPECTED_PHYSICAL_GPU_HANDLE;
    if (const auto refused = zentor::platform::recordRefusal(record, version))
        return *refused;
    return answer(query, device, record);
}

// ---- the operations ----

NvAPI_Status initialize()
{
    return session.initialise();
}

NvAPI_Status enumPhysicalGpus(NvPhysicalGpuHandle *handles, NvU32 *count)
{
    if (!session.initialised())
        return NVAPI_API_NOT_INITIALIZED;
    const nvml::Functions &functions = session.nvml();
    if (functions.nvmlDeviceGetCount_v2 == nullptr ||
        functions.nvmlDeviceGetHandleByIndex_v2 == nullptr)
        return NVAPI_NO_IMPLEMENTATION;
    if (handles == nullptr || count == nullptr)
        return NVAPI_INVALID_ARGUMENT;
    unsigned int devices = 0;
    const nvml::Return status = functions.nvmlDeviceGetCount_v2(&devices);
    if (status != nvml::SUCCESS)
        return fromNvml(status);
    // No more indices are asked than the module can hold GPUs: a count NVML
    // got wrong costs no more than a full table.
    const unsigned int asked =
        devices < NVAPI_MAX_PHYSICAL_GPUS ? devices : NVAPI_MAX_PHYSICAL_GPUS;
    NvU32 listed = 0;
    for (unsigned int index = 0; index < asked; ++index) {
        // A device whose handle can't be had (lost, or hidden from this
        // user) is left out; the others are still worth listing.
        nvml::Device device = nullptr;
        if (functions.nvmlDeviceGetHandleByIndex_v2(index, &device) != nvml::SUCCESS ||
            device == nullptr)
            continue;
        const NvPhysicalGpuHandle token = session.tokenFor(device);
        // A device NVML names at two indices is one GPU.
        if (token != nullptr && std::find(handles, handles + listed, token) == handles + listed)
            handles[listed++] = token;
    }
    *count = listed;
    return NVAPI_OK;
}

NvAPI_Status getFullName(NvPhysicalGpuHandle gpu, char *name)
{
    return serveGpu(session.nvml().nvmlDeviceGetName, gpu, name, 0,
                    [](auto *query, nvml::Device device, char *out) {
                        // NVML's own size holds every name it gives; a longer
                        // one is asked once more with room for it, then cut.
                        char full[longestName] = {};
                        nvml::Return status = query(device, full, nvml::deviceNameBufferSize);
                        if (status == nvml::ERROR_INSUFFICIENT_SIZE)
                            status = query(device, full, sizeof full);
                        if (status != nvml::SUCCESS)
                            return fromNvml(status);
                        full[sizeof full - 1] = '\0';
                        // Cut to the short string, never inside a UTF-8
                        // sequence: back to the lead byte of the one cut.
                        std::size_t length = std::strlen(full);
                        if (length >= NVAPI_SHORT_STRING_MAX) {
                            length = NVAPI_SHORT_STRING_MAX - 1;
                            for (int back = 0; back < 3 && (full[length] & 0xC0) == 0x80; ++back)
                                --length;
                        }
                        std::memset(out, 0, NVAPI_SHORT_STRING_MAX);
                        std::memcpy(out, full, length);
                        return NVAPI_OK;
                    });
}

NvAPI_Status getGpuCoreCount(NvPhysicalGpuHandle gpu, NvU32 *count)
{
    return serveGpu(session.nvml().nvmlDeviceGetNumGpuCores, gpu, count, 0,
                    [](auto *query, nvml::Device device, NvU32 *out) {
                        unsigned int cores = 0;
                        const nvml::Return status = query(device, &cores);
                        if (status == nvml::SUCCESS)
                            *out = saturated(cores);
                        return fromNvml(status);
                    });
}

// The capacity applications may allocate is the memory less the driver's
// reservation, which NVML's second memory record tells; without it all of
// the memory counts. What is free now is the current figure.
NvAPI_Status getMemoryInfo(NvPhysicalGpuHandle gpu, NV_DISPLAY_DRIVER_MEMORY_INFO_V3 *info)
{
    return serveGpu(session.nvml().nvmlDeviceGetMemoryInfo, gpu, info,
                    NV_DISPLAY_DRIVER_MEMORY_INFO_VER_3,
                    [](auto *query, nvml::Device device, NV_DISPLAY_DRIVER_MEMORY_INFO_V3 *out) {
                        nvml::MemoryV2 memory{};
                        memory.version = nvml::memoryV2Version;
                        const auto withReservation = session.nvml().nvmlDeviceGetMemoryInfo_v2;
                        if (withReservation == nullptr ||
                            withReservation(device, &memory) != nvml::SUCCESS) {
                            nvml::Memory total{};
                            const nvml::Return status = query(device, &total);
                            if (status != nvml::SUCCESS)
                                return fromNvml(status);
                            memory = {nvml::memoryV2Version, total.total, 0, total.free,
                                      total.used};
                        }
                        const unsigned long long allocatable =
                            memory.reserved < memory.total ? memory.total - memory.reserved : 0;
                        out->dedicatedVideoMemory = kibibytes(memory.total);
                        out->availableDedicatedVideoMemory = kibibytes(allocatable);
                        out->systemVideoMemory = 0;
                        out->sharedSystemMemory = 0;
                        out->curAvailableDedicatedVideoMemory = kibibytes(memory.free);
                        out->dedicatedVideoMemoryEvictionsSize = 0;
                        out->dedicatedVideoMemoryEvictionCount = 0;
                        return NVAPI_OK;
                    });
}

// NVML measures the graphics engine alone: the one entry present.
NvAPI_Status getDynamicPstatesInfoEx(NvPhysicalGpuHandle gpu, NV_GPU_DYNAMIC_PSTATES_INFO_EX *info)
{
    return serveGpu(session.nvml().nvmlDeviceGetUtilizationRates, gpu, info,
                    NV_GPU_DYNAMIC_PSTATES_INFO_EX_VER,
                    [](auto *query, nvml::Device device, NV_GPU_DYNAMIC_PSTATES_INFO_EX *out) {
                        nvml::Utilization utilization{};
                        const nvml::Return status = query(device, &utilization);
                        if (status != nvml::SUCCESS)
                            return fromNvml(status);
                        // A percentage beyond 100 is no measurement.
                        if (utilization.gpu > 100)
                            return NVAPI_ERROR;
                        out->flags = 0;
                        for (auto &entry : out->utilization)
                            entry = {0, 0};
                        out->utilization[NVAPI_GPU_UTILIZATION_DOMAIN_GPU] = {1, utilization.gpu};
                        return NVAPI_OK;
                    });
}

void *queryInterface(NvU32 interfaceId)
{
    static constexpr zentor::platform::NvapiOperations operations{
        &initialize,      &enumPhysicalGpus, &getFullName,
        &getGpuCoreCount, &getMemoryInfo,    &getDynamicPstatesInfoEx,
    };
    return zentor::platform::queryNvapiOperation(operations, interfaceId);
}

}  // namespace

// NVML is opened here, the first time the family asks for the driver; the
// driver's "library not found" when it can't be.
NvAPI_QueryInterface_t zentor::platform::loadNvapiDriver()
{
    return session.load() ? &queryInterface : nullptr;
}
