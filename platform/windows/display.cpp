#include "platform/seam.h"

namespace zentor::platform {

namespace {

using SetDeviceInfoFn = LONG(WINAPI *)(DISPLAYCONFIG_DEVICE_INFO_HEADER *);

// Separate from the pointer, because null alone can't tell "not looked up yet" from "looked up and
// absent".
bool lookedUp = false;
SetDeviceInfoFn setDeviceInfo = nullptr;

}  // namespace

LONG displayConfigSetDeviceInfo(DISPLAYCONFIG_DEVICE_INFO_HEADER *setPacket)
{
    if (!lookedUp) {
        lookedUp = true;
        // user32 is loaded already: the module imports from it.
        if (HMODULE user32 = GetModuleHandleW(L"user32.dll"))
            setDeviceInfo = reinterpret_cast<SetDeviceInfoFn>(
                reinterpret_cast<void *>(GetProcAddress(user32, "DisplayConfigSetDeviceInfo")));
    }
    if (setDeviceInfo == nullptr)
        return ERROR_NOT_SUPPORTED;
    return setDeviceInfo(setPacket);
}

// Windows answers every call from its own state at once.
void beginDisplayConfigExport() {}
void endDisplayConfigExport() {}

}  // namespace zentor::platform
