// The display configuration on a machine with no display: Windows answers
// ERROR_NOT_SUPPORTED where no display driver serves it.
#include "platform/seam.h"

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

// Nothing is read, so nothing is kept.
void zentor::platform::beginDisplayConfigExport() {}
void zentor::platform::endDisplayConfigExport() {}
