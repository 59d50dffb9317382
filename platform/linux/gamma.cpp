// The monitor, device-context and gamma calls on the Linux desktop.
//
// Not spoken to yet: every call answers as Windows does when the platform
// refuses, so the gamma family refuses as it does there.
#include "platform/windows_api.h"

extern "C" {

HMONITOR WINAPI MonitorFromWindow(HWND, DWORD)
{
    return nullptr;
}

BOOL WINAPI GetMonitorInfoW(HMONITOR, LPMONITORINFO)
{
    return FALSE;
}

HDC WINAPI GetDC(HWND)
{
    return nullptr;
}

int WINAPI ReleaseDC(HWND, HDC)
{
    return 0;
}

BOOL WINAPI GetDeviceGammaRamp(HDC, LPVOID)
{
    return FALSE;
}

BOOL WINAPI SetDeviceGammaRamp(HDC, LPVOID)
{
    return FALSE;
}

}  // extern "C"
