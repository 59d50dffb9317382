// The simulated primary monitor, its device contexts and its gamma ramp.
#include "platform/sim/state.h"

#include <algorithm>

namespace {

using namespace zentor::sim;
using detail::enter;
using detail::remember;
using detail::state;
using zentor::platform::hasBlackChannel;

// The machine has one monitor, the primary, under this handle.
HMONITOR primaryMonitor()
{
    return reinterpret_cast<HMONITOR>(static_cast<std::uintptr_t>(0x10001));
}

std::uint64_t handleValue(const void *handle)
{
    return reinterpret_cast<std::uintptr_t>(handle);
}

bool knownDeviceContext(HDC dc)
{
    const auto &open = state().deviceContexts;
    return dc != nullptr &&
           std::find(open.begin(), open.end(), reinterpret_cast<std::uintptr_t>(dc)) != open.end();
}

// What GetMonitorInfoW may read of the caller's record: the size field
// decides, and only the two sizes the platform knows are trusted.
std::size_t monitorInfoBytes(const MONITORINFO *info)
{
    if (info == nullptr)
        return 0;
    if (info->cbSize == sizeof(MONITORINFO) || info->cbSize == sizeof(MONITORINFOEXW))
        return info->cbSize;
    return sizeof(info->cbSize);
}

}  // namespace

extern "C" {

// With no window, or one the machine doesn't know (it has none), the flags
// decide: MONITOR_DEFAULTTONULL gives null, the others the primary.
ZENTOR_SIM_API HMONITOR WINAPI MonitorFromWindow(HWND, DWORD flags)
{
    CallRecord &entry = remember(Call::MonitorFromWindow, nullptr, 0, flags);
    if (enter(Call::MonitorFromWindow))
        return nullptr;
    const HMONITOR monitor = flags == MONITOR_DEFAULTTONULL ? nullptr : primaryMonitor();
    entry.result = monitor != nullptr;
    return monitor;
}

ZENTOR_SIM_API BOOL WINAPI GetMonitorInfoW(HMONITOR monitor, LPMONITORINFO info)
{
    CallRecord &entry =
        remember(Call::GetMonitorInfoW, info, monitorInfoBytes(info), handleValue(monitor));
    if (enter(Call::GetMonitorInfoW) || monitor != primaryMonitor() || info == nullptr)
        return FALSE;
    if (info->cbSize != sizeof(MONITORINFO) && info->cbSize != sizeof(MONITORINFOEXW))
        return FALSE;

    const Monitor &screen = state().machine.monitor;
    info->rcMonitor = screen.rect;
    info->rcWork = screen.workArea;
    info->dwFlags = MONITORINFOF_PRIMARY;
    if (info->cbSize == sizeof(MONITORINFOEXW)) {
        auto &device = static_cast<MONITORINFOEXW *>(info)->szDevice;
        const std::size_t length =
            std::min<std::size_t>(screen.deviceName.size(), CCHDEVICENAME - 1);
        std::copy_n(screen.deviceName.begin(), length, device);
        std::fill(device + length, device + CCHDEVICENAME, u'\0');
    }
    entry.result = TRUE;
    return TRUE;
}

// Each call hands out a new context for the whole screen, open until it is
// released. The machine has no windows, so only a null window is served.
ZENTOR_SIM_API HDC WINAPI GetDC(HWND window)
{
    CallRecord &entry = remember(Call::GetDC, nullptr, 0, handleValue(window));
    if (enter(Call::GetDC) || window != nullptr)
        return nullptr;
    detail::State &s = state();
    const std::uintptr_t dc = s.nextDeviceContext;
    s.nextDeviceContext += 0x10;
    s.deviceContexts.push_back(dc);
    entry.result = 1;
    return reinterpret_cast<HDC>(dc);
}

ZENTOR_SIM_API int WINAPI ReleaseDC(HWND window, HDC dc)
{
    CallRecord &entry = remember(Call::ReleaseDC, nullptr, 0, handleValue(dc));
    if (enter(Call::ReleaseDC) || window != nullptr || !knownDeviceContext(dc))
        return 0;
    auto &open = state().deviceContexts;
    open.erase(std::find(open.begin(), open.end(), reinterpret_cast<std::uintptr_t>(dc)));
    entry.result = 1;
    return 1;
}

ZENTOR_SIM_API BOOL WINAPI GetDeviceGammaRamp(HDC dc, LPVOID ramp)
{
    CallRecord &entry = remember(Call::GetDeviceGammaRamp, nullptr, 0, handleValue(dc));
    if (enter(Call::GetDeviceGammaRamp) || !knownDeviceContext(dc) || ramp == nullptr)
        return FALSE;
    const GammaRamp &screen = state().machine.monitor.ramp;
    std::memcpy(ramp, screen.data(), sizeof(GammaRamp));
    entry.result = TRUE;
    return TRUE;
}

// The offered ramp is in the call's record whether or not it is taken.
// Like the platform, the screen refuses a ramp with an all-zero channel: no
// display takes a black channel.
ZENTOR_SIM_API BOOL WINAPI SetDeviceGammaRamp(HDC dc, LPVOID ramp)
{
    CallRecord &entry = remember(Call::SetDeviceGammaRamp, ramp,
                                 ramp != nullptr ? sizeof(GammaRamp) : 0, handleValue(dc));
    if (enter(Call::SetDeviceGammaRamp) || !knownDeviceContext(dc) || ramp == nullptr)
        return FALSE;
    GammaRamp offered;
    std::memcpy(offered.data(), ramp, sizeof(GammaRamp));
    if (hasBlackChannel(offered))
        return FALSE;
    detail::Change change;
    if (!change.ready())
        return FALSE;
    state().machine.monitor.ramp = offered;
    if (!change.keep())
        return FALSE;
    entry.result = TRUE;
    return TRUE;
}

}  // extern "C"
