// The primary monitor, its device contexts and its gamma ramp, from the X
// server that DISPLAY names, over RandR: the monitor is RandR's primary
// output, its rectangle that output's CRTC, its ramp the CRTC's gamma.
// Where the session's Wayland compositor offers a source of its own
// (gamma_source.h: GNOME's display configuration, wlroots' gamma control),
// from that instead: X there is Xwayland, which shows no ramp.
#include "platform/gamma_ramp.h"
#include "platform/linux/gamma_source.h"
#include "platform/linux/randr_gamma.h"
#include "platform/linux/xcb.h"
#include "platform/seam.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using zentor::platform::xcb::Deadline;
using zentor::platform::xcb::Display;
using zentor::platform::xcb::QuietPipe;
namespace xcb = zentor::platform::xcb;
namespace randr = zentor::platform::randr;
namespace source = zentor::platform::gamma;

using Ramp = randr::Ramp;
using zentor::platform::hasBlackChannel;

// A screen context: the CRTC that showed the primary monitor when it was
// handed out, on the connection it was handed out on.
struct DeviceContext {
    std::uintptr_t handle;
    std::uint32_t generation;
    xcb_randr_crtc_t crtc;
    std::uint32_t gammaSize;
};

std::vector<DeviceContext> deviceContexts;
std::uintptr_t lastDeviceContext = 0;

// What MonitorFromWindow read, kept for the calls of the same capture that
// follow it in their order (its description, a context, the context's
// ramp), each served once from the read: a capture talks to the server in
// one go. Any other call ends it, and a later call asks afresh.
struct CaptureRead {
    enum class Next { info, context, ramp };
    randr::PrimaryMonitor monitor;
    std::uint32_t generation;
    Next next;
    std::uintptr_t context = 0;
};
std::optional<CaptureRead> captureRead;

// The kept read when the call about to be served is the step it expects,
// on the connection it was read on.
CaptureRead *captureStep(CaptureRead::Next step)
{
    const Display *d = xcb::currentDisplay();
    if (!captureRead || captureRead->next != step || d == nullptr ||
        d->generation != captureRead->generation || d->failed()) {
        captureRead.reset();
        return nullptr;
    }
    return &*captureRead;
}

HMONITOR monitorHandle(xcb_randr_output_t output)
{
    return reinterpret_cast<HMONITOR>(static_cast<std::uintptr_t>(output));
}

std::optional<xcb_randr_output_t> monitorOutput(HMONITOR monitor)
{
    const auto value = reinterpret_cast<std::uintptr_t>(monitor);
    if (value == 0 || value > UINT32_MAX)
        return std::nullopt;
    return static_cast<xcb_randr_output_t>(value);
}

// The context's connection, when it is still the open one and working; a
// context never outlives its connection, so a ramp captured from one
// server is never offered to the next.
const Display *displayOf(const DeviceContext &dc)
{
    const Display *d = xcb::currentDisplay();
    if (d == nullptr || d->generation != dc.generation || d->failed())
        return nullptr;
    return d;
}

DeviceContext *findDeviceContext(HDC dc)
{
    return source::findDeviceContext(deviceContexts, dc);
}

// What `ask` finds on the open connection, within one deadline. A server
// that went away since the last call is noticed only by this call's
// requests: then once more, on a new connection, so that the first call
// after the server is back reaches it. The generation is the connection's
// that answered.
template <typename Ask>
auto askServer(const Deadline &deadline, const Ask &ask, std::uint32_t *generation = nullptr)
    -> decltype(ask(std::declval<const Display &>()))
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        const Display *d = xcb::display(deadline);
        if (d == nullptr)
            break;
        auto answer = ask(*d);
        if (answer || !d->failed() || deadline.remainingMs() == 0) {
            if (generation != nullptr)
                *generation = d->generation;
            return answer;
        }
    }
    return {};
}

std::optional<randr::PrimaryMonitor> readPrimary(const Deadline &deadline, std::uint32_t *generation)
{
    return askServer(
        deadline, [&deadline](const Display &d) { return randr::readPrimaryMonitor(d, deadline); },
        generation);
}

}  // namespace

extern "C" {

// There are no windows here: with no window, or any other, the flags
// decide; MONITOR_DEFAULTTONULL gives null, the others the primary.
HMONITOR WINAPI MonitorFromWindow(HWND, DWORD flags)
{
    captureRead.reset();
    if (flags == MONITOR_DEFAULTTONULL)
        return nullptr;
    if (const source::Source *chosen = source::sessionSource())
        return source::primaryMonitor(*chosen);
    const QuietPipe quiet;
    const Deadline deadline;
    std::uint32_t generation = 0;
    auto monitor = readPrimary(deadline, &generation);
    if (!monitor)
        return nullptr;
    const HMONITOR handle = monitorHandle(monitor->shown.output);
    captureRead.emplace(CaptureRead{std::move(*monitor), generation, CaptureRead::Next::info});
    return handle;
}

BOOL WINAPI GetMonitorInfoW(HMONITOR monitor, LPMONITORINFO info)
{
    CaptureRead *read = captureStep(CaptureRead::Next::info);
    if (info == nullptr ||
        (info->cbSize != sizeof(MONITORINFO) && info->cbSize != sizeof(MONITORINFOEXW)))
        return FALSE;
    struct Shown {
        std::string name;
        RECT rect;
    };
    const auto onScreen = [](const randr::Shown &output) {
        return Shown{output.name,
                     {output.rect.x, output.rect.y, output.rect.x + output.rect.width,
                      output.rect.y + output.rect.height}};
    };
    std::optional<Shown> shown;
    if (source::fromSource(monitor)) {
        captureRead.reset();
        if (auto sourced = source::monitorInfo(monitor))
            shown = Shown{std::move(sourced->name), sourced->rect};
    } else if (const auto id = monitorOutput(monitor)) {
        if (read != nullptr && read->monitor.shown.output == *id) {
            shown = onScreen(read->monitor.shown);
            read->next = CaptureRead::Next::context;
        } else {
            captureRead.reset();
            const QuietPipe quiet;
            const Deadline deadline;
            if (const auto output = askServer(deadline, [id, &deadline](const Display &d) {
                    return randr::readOutput(d, *id, deadline);
                }))
                shown = onScreen(*output);
        }
    }
    if (!shown)
        return FALSE;

    const RECT rect = shown->rect;
    info->rcMonitor = rect;
    info->rcWork = rect;  // the desktop's panels are not the server's to tell
    // The handles given out are the primary's.
    info->dwFlags = MONITORINFOF_PRIMARY;
    if (info->cbSize == sizeof(MONITORINFOEXW)) {
        const std::string &name = shown->name;
        auto &device = static_cast<MONITORINFOEXW *>(info)->szDevice;
        const std::size_t length = std::min<std::size_t>(name.size(), CCHDEVICENAME - 1);
        std::transform(name.begin(), name.begin() + length, device,
                       [](char c) { return static_cast<WCHAR>(static_cast<unsigned char>(c)); });
        std::fill(device + length, device + CCHDEVICENAME, u'\0');
    }
    return TRUE;
}

// A context for the primary monitor's CRTC. None for a window (there are
// none), under Xwayland, or for a CRTC without gamma.
HDC WINAPI GetDC(HWND window)
{
    CaptureRead *read = captureStep(CaptureRead::Next::context);
    if (window != nullptr) {
        captureRead.reset();
        return nullptr;
    }
    if (const source::Source *chosen = source::sessionSource()) {
        captureRead.reset();
        return source::deviceContext(*chosen);
    }
    if (read == nullptr) {
        const QuietPipe quiet;
        const Deadline deadline;
        std::uint32_t generation = 0;
        auto monitor = readPrimary(deadline, &generation);
        if (monitor)
            read = &captureRead.emplace(
                CaptureRead{std::move(*monitor), generation, CaptureRead::Next::context});
    }
    if (read == nullptr || randr::isXwayland(read->monitor.shown) ||
        read->monitor.gammaSize == 0) {
        captureRead.reset();
        return nullptr;
    }
    const DeviceContext context{lastDeviceContext + 1, read->generation, read->monitor.shown.crtc,
                                read->monitor.gammaSize};
    lastDeviceContext = context.handle;
    deviceContexts.push_back(context);
    read->next = CaptureRead::Next::ramp;
    read->context = context.handle;
    return reinterpret_cast<HDC>(context.handle);
}

// Answered here alone: it leaves a capture's read as it is, for the
// context the capture asks for next.
int WINAPI ReleaseDC(HWND window, HDC dc)
{
    if (source::fromSource(dc))
        return window == nullptr && source::releaseDeviceContext(dc) ? 1 : 0;
    const DeviceContext *context = findDeviceContext(dc);
    if (window != nullptr || context == nullptr)
        return 0;
    if (captureRead && captureRead->context == context->handle)
        captureRead.reset();
    deviceContexts.erase(deviceContexts.begin() + (context - deviceContexts.data()));
    return 1;
}

BOOL WINAPI GetDeviceGammaRamp(HDC dc, LPVOID ramp)
{
    if (source::fromSource(dc)) {
        captureRead.reset();
        Ramp read;
        if (ramp == nullptr || !source::readRamp(dc, read[0].data()))
            return FALSE;
        std::memcpy(ramp, read.data(), sizeof(Ramp));
        return TRUE;
    }
    CaptureRead *read = captureStep(CaptureRead::Next::ramp);
    const DeviceContext *context = findDeviceContext(dc);
    if (context == nullptr || ramp == nullptr) {
        captureRead.reset();
        return FALSE;
    }
    std::optional<Ramp> got;
    if (read != nullptr && read->context == context->handle) {
        got = std::move(read->monitor.ramp);
    } else {
        const QuietPipe quiet;
        const Deadline deadline;
        if (const Display *d = displayOf(*context))
            got = randr::readRamp(*d, context->crtc, deadline);
    }
    captureRead.reset();
    if (!got)
        return FALSE;
    std::memcpy(ramp, got->data(), sizeof(Ramp));
    return TRUE;
}

// As the platform does, a ramp with an all-zero channel is refused: no
// display takes a black channel.
BOOL WINAPI SetDeviceGammaRamp(HDC dc, LPVOID ramp)
{
    captureRead.reset();
    const bool sourced = source::fromSource(dc);
    const DeviceContext *context = sourced ? nullptr : findDeviceContext(dc);
    if ((context == nullptr && !sourced) || ramp == nullptr)
        return FALSE;
    Ramp offered;
    std::memcpy(offered.data(), ramp, sizeof(Ramp));
    if (hasBlackChannel(offered))
        return FALSE;
    if (sourced)
        return source::writeRamp(dc, offered[0].data()) ? TRUE : FALSE;
    const QuietPipe quiet;
    const Deadline deadline;
    const Display *d = displayOf(*context);
    if (d == nullptr)
        return FALSE;
    // A CRTC's gamma size is RandR's 16 bits.
    return randr::writeRamp(*d, context->crtc, static_cast<std::uint16_t>(context->gammaSize),
                            offered, deadline)
               ? TRUE
               : FALSE;
}

}  // extern "C"
