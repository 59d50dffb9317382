// The display-configuration calls on the Linux desktop.
//
// Not spoken to yet: every call answers as a Windows machine whose display
// configuration can't be read, so the scaling family finds no built-in
// display.
#include "platform/windows_api.h"

extern "C" {

LONG WINAPI GetDisplayConfigBufferSizes(UINT32, UINT32 *, UINT32 *)
{
    return ERROR_NOT_SUPPORTED;
}

LONG WINAPI QueryDisplayConfig(UINT32, UINT32 *, DISPLAYCONFIG_PATH_INFO *, UINT32 *,
                               DISPLAYCONFIG_MODE_INFO *, DISPLAYCONFIG_TOPOLOGY_ID *)
{
    return ERROR_NOT_SUPPORTED;
}

LONG WINAPI DisplayConfigGetDeviceInfo(DISPLAYCONFIG_DEVICE_INFO_HEADER *)
{
    return ERROR_NOT_SUPPORTED;
}

}  // extern "C"

LONG zentor::platform::displayConfigSetDeviceInfo(DISPLAYCONFIG_DEVICE_INFO_HEADER *)
{
    return ERROR_NOT_SUPPORTED;
}
