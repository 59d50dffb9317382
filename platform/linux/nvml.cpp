#include "platform/linux/nvml.h"

#include <dlfcn.h>

namespace zentor::platform::nvml {

namespace {

template <typename Fn>
void resolve(void *handle, Fn *&slot, const char *name)
{
    slot = reinterpret_cast<Fn *>(dlsym(handle, name));
}

}  // namespace

Library::~Library()
{
    if (handle_ != nullptr)
        dlclose(handle_);
}

bool Library::open()
{
    if (handle_ != nullptr)
        return true;
    // By soname alone: the loader's own search, as for any system library.
    void *handle = dlopen("libnvidia-ml.so.1", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
        return false;
    Functions found{};
    resolve(handle, found.nvmlInit_v2, "nvmlInit_v2");
    resolve(handle, found.nvmlShutdown, "nvmlShutdown");
    resolve(handle, found.nvmlDeviceGetCount_v2, "nvmlDeviceGetCount_v2");
    resolve(handle, found.nvmlDeviceGetHandleByIndex_v2, "nvmlDeviceGetHandleByIndex_v2");
    resolve(handle, found.nvmlDeviceGetName, "nvmlDeviceGetName");
    resolve(handle, found.nvmlDeviceGetNumGpuCores, "nvmlDeviceGetNumGpuCores");
    resolve(handle, found.nvmlDeviceGetMemoryInfo, "nvmlDeviceGetMemoryInfo");
    resolve(handle, found.nvmlDeviceGetMemoryInfo_v2, "nvmlDeviceGetMemoryInfo_v2");
    resolve(handle, found.nvmlDeviceGetUtilizationRates, "nvmlDeviceGetUtilizationRates");
    // Without both ends of the initialisation count it is no NVML to use:
    // an initialisation that can't be undone would outlive the module.
    if (found.nvmlInit_v2 == nullptr || found.nvmlShutdown == nullptr) {
        dlclose(handle);
        return false;
    }
    handle_ = handle;
    functions_ = found;
    return true;
}

}  // namespace zentor::platform::nvml
