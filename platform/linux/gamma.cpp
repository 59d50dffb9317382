// The primary monitor, its device contexts and its gamma ramp, from the X
// server that DISPLAY names, over RandR: the monitor is RandR's primary
// output, its rectangle that output's CRTC, its ramp the CRTC's gamma.
// Where the session's Wayland compositor offers a source of its own
// (gamma_source.h: GNOME's display configuration), or wlroots' gamma
// control (wlr_gamma.h), from that instead: X there is Xwayland, which
// shows no ramp.
#include "platform/gamma_ramp.h"
#include "platform/linux/gamma_resampling.h"
#include "platform/linux/gamma_source.h"
#include "platform/linux/wlr_gamma.h"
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

using zentor::platform::xcb::Display;
using zentor::platform::xcb::QuietPipe;
namespace xcb = zentor::platform::xcb;
namespace source = zentor::platform::gamma;

constexpr std::size_t rampEntries = xcb::platformRampEntries;
using Channel = std::array<WORD, rampEntries>;
using Ramp = std::array<Channel, 3>;
static_assert(sizeof(Ramp) == 3 * 256 * sizeof(WORD));
using zentor::platform::hasBlackChannel;

struct Output {
    xcb_randr_output_t id;
    xcb_randr_crtc_t crtc;
    std::string name;
};

// A screen context: the CRTC that showed the primary monitor when it was
// handed out, on the connection it was handed out on; or the compositor's
// primary output, on the gamma family's Wayland connection.
struct DeviceContext {
    std::uintptr_t handle;
    std::uint32_t generation;
    xcb_randr_crtc_t crtc;
    std::uint32_t gammaSize;
    bool wayland = false;
};

namespace wlrgamma = zentor::platform::wlrgamma;

// The compositor's primary output: above every X output id, which are 29
// bits.
constexpr std::uintptr_t waylandMonitor = std::uintptr_t{1} << 32;

std::vector<DeviceContext> deviceContexts;
std::uintptr_t lastDeviceContext = 0;

// An output shows a monitor when a CRTC drives it. Its connection state
// is not asked: the server reports it as last probed, and an output that
// was given a mode since may still read "disconnected" (the dummy driver's
// do until something asks for the full screen resources).
std::optional<Output> shownOutput(const Display &d, xcb_randr_output_t id,
                                  const xcb_randr_get_output_info_reply_t *info)
{
    if (info == nullptr || info->crtc == XCB_NONE)
        return std::nullopt;
    const auto *name = reinterpret_cast<const char *>(d.x.outputInfoName(info));
    return Output{id, info->crtc,
                  std::string(name, static_cast<std::size_t>(d.x.outputInfoNameLength(info)))};
}

std::optional<Output> outputNamed(const Display &d, xcb_randr_output_t id)
{
    const auto info = d.reply(d.x.getOutputInfoReply,
                              d.x.getOutputInfo(d.connection, id, XCB_CURRENT_TIME));
    return shownOutput(d, id, info.get());
}

// RandR's primary output; when none is set (or it shows nothing), the first
// output that shows a monitor, in the server's order.
std::optional<Output> primaryOutput(const Display &d)
{
    const auto primary =
        d.reply(d.x.getOutputPrimaryReply, d.x.getOutputPrimary(d.connection, d.root));
    if (!primary)
        return std::nullopt;
    if (primary->output != XCB_NONE)
        if (auto output = outputNamed(d, primary->output))
            return output;

    const auto resources = d.reply(d.x.getScreenResourcesCurrentReply,
                                   d.x.getScreenResourcesCurrent(d.connection, d.root));
    if (!resources)
        return std::nullopt;
    const xcb_randr_output_t *ids = d.x.screenResourcesOutputs(resources.get());
    const auto count = static_cast<std::size_t>(d.x.screenResourcesOutputsLength(resources.get()));
    // All asked at once, one round trip; every reply is taken, or libxcb
    // would keep it.
    std::vector<xcb_randr_get_output_info_cookie_t> asked;
    asked.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        asked.push_back(d.x.getOutputInfo(d.connection, ids[i], resources->config_timestamp));
    std::optional<Output> first;
    for (std::size_t i = 0; i < count; ++i) {
        const auto info = d.reply(d.x.getOutputInfoReply, asked[i]);
        if (!first)
            first = shownOutput(d, ids[i], info.get());
    }
    return first;
}

// Xwayland takes a ramp and shows it nowhere: the compositor owns the
// screen's colour. Its outputs are XWAYLAND0, XWAYLAND1, ...
bool isXwayland(const Output &output)
{
    return std::string_view(output.name).starts_with("XWAYLAND");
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
    const auto handle = reinterpret_cast<std::uintptr_t>(dc);
    const auto found = std::find_if(deviceContexts.begin(), deviceContexts.end(),
                                    [handle](const DeviceContext &c) { return c.handle == handle; });
    return found == deviceContexts.end() ? nullptr : &*found;
}

// What `ask` finds on the open connection. A server that went away since
// the last call is noticed only by this call's requests: then once more,
// on a new connection, so that the first call after the server is back
// reaches it.
template <typename Ask>
auto askServer(const Ask &ask) -> decltype(ask(std::declval<const Display &>()))
{
    const Display *d = xcb::display();
    if (d == nullptr)
        return {};
    auto answer = ask(*d);
    if (answer || !d->failed())
        return answer;
    d = xcb::display();
    return d != nullptr ? ask(*d) : decltype(answer){};
}

// The ramp the module set, or the compositor's own, which no client can
// read: the linear one, as an output shows before anyone sets one.
BOOL captureFromCompositor(const DeviceContext &context, LPVOID ramp)
{
    if (context.generation != wlrgamma::generation())
        return FALSE;
    const auto inForce = wlrgamma::rampInForce();
    if (!inForce)
        return FALSE;
    zentor::platform::GammaRamp read = zentor::platform::linearGammaRamp();
    if (!inForce->empty()) {
        if (inForce->size() != 3 * std::size_t{context.gammaSize})
            return FALSE;
        for (std::size_t channel = 0; channel < 3; ++channel)
            xcb::readResampled(inForce->data() + channel * context.gammaSize, context.gammaSize,
                               read[channel].data());
    }
    std::memcpy(ramp, read.data(), sizeof(read));
    return TRUE;
}

BOOL setOnCompositor(const DeviceContext &context, const Ramp &offered)
{
    if (context.generation != wlrgamma::generation())
        return FALSE;
    std::vector<std::uint16_t> table(3 * std::size_t{context.gammaSize});
    for (std::size_t channel = 0; channel < 3; ++channel)
        xcb::writeResampled(offered[channel].data(), context.gammaSize,
                            table.data() + channel * context.gammaSize);
    return wlrgamma::set(table) ? TRUE : FALSE;
}

}  // namespace

extern "C" {

// There are no windows here: with no window, or any other, the flags
// decide; MONITOR_DEFAULTTONULL gives null, the others the primary.
HMONITOR WINAPI MonitorFromWindow(HWND, DWORD flags)
{
    if (flags == MONITOR_DEFAULTTONULL)
        return nullptr;
    if (const source::Source *chosen = source::sessionSource())
        return source::primaryMonitor(*chosen);
    if (wlrgamma::offered())
        return wlrgamma::primary() ? reinterpret_cast<HMONITOR>(waylandMonitor) : nullptr;
    const QuietPipe quiet;
    const auto output = askServer(primaryOutput);
    return output ? monitorHandle(output->id) : nullptr;
}

BOOL WINAPI GetMonitorInfoW(HMONITOR monitor, LPMONITORINFO info)
{
    if (info == nullptr ||
        (info->cbSize != sizeof(MONITORINFO) && info->cbSize != sizeof(MONITORINFOEXW)))
        return FALSE;
    struct Shown {
        std::string name;
        RECT rect;
    };
    std::optional<Shown> shown;
    if (source::fromSource(monitor)) {
        if (auto sourced = source::monitorInfo(monitor))
            shown = Shown{std::move(sourced->name), sourced->rect};
    } else if (reinterpret_cast<std::uintptr_t>(monitor) == waylandMonitor) {
        if (const auto output = wlrgamma::primary())
            shown = Shown{output->name, output->rect};
    } else if (const auto id = monitorOutput(monitor)) {
        const QuietPipe quiet;
        shown = askServer([id](const Display &d) -> std::optional<Shown> {
        auto output = outputNamed(d, *id);
        if (!output)
            return std::nullopt;
        const auto crtc = d.reply(d.x.getCrtcInfoReply,
                                  d.x.getCrtcInfo(d.connection, output->crtc, XCB_CURRENT_TIME));
        if (!crtc)
            return std::nullopt;
        return Shown{std::move(output->name),
                     {crtc->x, crtc->y, crtc->x + crtc->width, crtc->y + crtc->height}};
        });
    }
    if (!shown)
        return FALSE;

    info->rcMonitor = shown->rect;
    info->rcWork = shown->rect;  // the desktop's panels are not the server's to tell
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
    if (window != nullptr)
        return nullptr;
    if (const source::Source *chosen = source::sessionSource())
        return source::deviceContext(*chosen);
    const QuietPipe quiet;
    const auto fromCompositor = []() -> std::optional<DeviceContext> {
        const auto size = wlrgamma::gammaSize();
        if (!size)
            return std::nullopt;
        return DeviceContext{lastDeviceContext + 1, wlrgamma::generation(), XCB_NONE, *size, true};
    };
    const auto context = wlrgamma::offered()
        ? fromCompositor()
        : askServer([](const Display &d) -> std::optional<DeviceContext> {
        const auto output = primaryOutput(d);
        if (!output || isXwayland(*output))
            return std::nullopt;
        const auto size = d.reply(d.x.getCrtcGammaSizeReply,
                                  d.x.getCrtcGammaSize(d.connection, output->crtc));
        if (!size || size->size == 0)
            return std::nullopt;
        return DeviceContext{lastDeviceContext + 1, d.generation, output->crtc, size->size};
          });
    if (!context)
        return nullptr;
    lastDeviceContext = context->handle;
    deviceContexts.push_back(*context);
    return reinterpret_cast<HDC>(context->handle);
}

int WINAPI ReleaseDC(HWND window, HDC dc)
{
    if (source::fromSource(dc))
        return window == nullptr && source::releaseDeviceContext(dc) ? 1 : 0;
    const DeviceContext *context = findDeviceContext(dc);
    if (window != nullptr || context == nullptr)
        return 0;
    deviceContexts.erase(deviceContexts.begin() + (context - deviceContexts.data()));
    return 1;
}

BOOL WINAPI GetDeviceGammaRamp(HDC dc, LPVOID ramp)
{
    if (source::fromSource(dc)) {
        Ramp read;
        if (ramp == nullptr || !source::readRamp(dc, read[0].data()))
            return FALSE;
        std::memcpy(ramp, read.data(), sizeof(Ramp));
        return TRUE;
    }
    const DeviceContext *context = findDeviceContext(dc);
    if (context == nullptr || ramp == nullptr)
        return FALSE;
    if (context->wayland)
        return captureFromCompositor(*context, ramp);
    const QuietPipe quiet;
    const Display *d = displayOf(*context);
    if (d == nullptr)
        return FALSE;
    const auto gamma =
        d->reply(d->x.getCrtcGammaReply, d->x.getCrtcGamma(d->connection, context->crtc));
    if (!gamma || gamma->size == 0)
        return FALSE;
    Ramp read;
    xcb::readResampled(d->x.crtcGammaRed(gamma.get()), gamma->size, read[0].data());
    xcb::readResampled(d->x.crtcGammaGreen(gamma.get()), gamma->size, read[1].data());
    xcb::readResampled(d->x.crtcGammaBlue(gamma.get()), gamma->size, read[2].data());
    std::memcpy(ramp, read.data(), sizeof(Ramp));
    return TRUE;
}

// As the platform does, a ramp with an all-zero channel is refused: no
// display takes a black channel.
BOOL WINAPI SetDeviceGammaRamp(HDC dc, LPVOID ramp)
{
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
    if (context->wayland)
        return setOnCompositor(*context, offered);
    const QuietPipe quiet;
    const Display *d = displayOf(*context);
    if (d == nullptr)
        return FALSE;
    std::vector<std::uint16_t> channels(3 * std::size_t{context->gammaSize});
    std::uint16_t *const red = channels.data();
    std::uint16_t *const green = red + context->gammaSize;
    std::uint16_t *const blue = green + context->gammaSize;
    xcb::writeResampled(offered[0].data(), context->gammaSize, red);
    xcb::writeResampled(offered[1].data(), context->gammaSize, green);
    xcb::writeResampled(offered[2].data(), context->gammaSize, blue);
    return d->carriedOut(d->x.setCrtcGammaChecked(d->connection, context->crtc,
                                                  context->gammaSize, red, green, blue))
               ? TRUE
               : FALSE;
}

}  // extern "C"
