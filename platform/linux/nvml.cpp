#include "platform/linux/nvml.h"

namespace zentor::platform::nvml {

void Functions::resolve(SymbolResolver &r)
{
    r.required(nvmlInit_v2, "nvmlInit_v2");
    r.required(nvmlShutdown, "nvmlShutdown");
    r.optional(nvmlDeviceGetCount_v2, "nvmlDeviceGetCount_v2");
    r.optional(nvmlDeviceGetHandleByIndex_v2, "nvmlDeviceGetHandleByIndex_v2");
    r.optional(nvmlDeviceGetName, "nvmlDeviceGetName");
    r.optional(nvmlDeviceGetNumGpuCores, "nvmlDeviceGetNumGpuCores");
    r.optional(nvmlDeviceGetMemoryInfo, "nvmlDeviceGetMemoryInfo");
    r.optional(nvmlDeviceGetMemoryInfo_v2, "nvmlDeviceGetMemoryInfo_v2");
    r.optional(nvmlDeviceGetUtilizationRates, "nvmlDeviceGetUtilizationRates");
}

const Functions &Library::functions() const
{
    static constexpr Functions none{};
    const Functions *loaded = library_.loaded();
    return loaded != nullptr ? *loaded : none;
}

}  // namespace zentor::platform::nvml
