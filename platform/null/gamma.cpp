// Monitors, device contexts and gamma ramps on a machine with no display:
// there is no primary monitor and no screen to hand a context for.
#include "platform/seam.h"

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
