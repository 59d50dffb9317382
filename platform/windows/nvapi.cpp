// The NVIDIA driver on Windows: its nvapi64.dll, loaded from the system
// folder and never unloaded.
#include "platform/nvapi.h"
#include "platform/seam.h"

#include <cwchar>

namespace zentor::platform {

namespace {

// Only the system folder: a DLL of the same name planted beside the host or
// in the current directory must never be loaded in the driver's place.
HMODULE loadDriverLibrary()
{
    static const wchar_t fileName[] = L"\\nvapi64.dll";
    wchar_t path[MAX_PATH];
    const UINT length = GetSystemDirectoryW(path, MAX_PATH);
    if (length == 0 || length + std::wcslen(fileName) >= MAX_PATH)
        return nullptr;
    std::wcscpy(path + length, fileName);
    return LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

}  // namespace

NvAPI_QueryInterface_t loadNvapiDriver()
{
    HMODULE driver = loadDriverLibrary();
    if (driver == nullptr)
        return nullptr;
    return reinterpret_cast<NvAPI_QueryInterface_t>(
        reinterpret_cast<void *>(GetProcAddress(driver, "nvapi_QueryInterface")));
}

}  // namespace zentor::platform
