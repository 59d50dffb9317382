/*
 * Answers the platform's monitor and gamma-ramp calls from whichever Wayland source the session
 * offers. The source picked by sessionSource is turned into a monitor handle or a device context,
 * and the later calls find their way back from that handle's number alone. A device context is an
 * entry in a shared list that ties its number to a source and a CRTC until it is released. Ramps
 * are resampled on the way through, between 256 entries per channel and the CRTC's own size.
 */
#include "platform/linux/gamma_source.h"

#include "platform/gamma_ramp.h"
#include "platform/linux/gamma_resampling.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace zentor::platform::gamma {

namespace {

// Under a Wayland session, the compositor's own ways first, in this order.
constexpr std::array<const Source *, 2> waylandSources = {&displayConfigGamma, &wlrGamma};

bool waylandSession()
{
    const char *display = std::getenv("WAYLAND_DISPLAY");
    const char *type = std::getenv("XDG_SESSION_TYPE");
    return (display != nullptr && *display != '\0') ||
           (type != nullptr && std::string_view(type) == "wayland");
}

// RandR's handles are output ids and small counts: these lie above both.
constexpr std::uintptr_t sourceTag = std::uintptr_t{1} << 40;

struct DeviceContext {
    std::uintptr_t handle;
    const Source *source;
    Crtc crtc;
};

std::vector<DeviceContext> deviceContexts;
// The last number handed out. It only grows, so the first context is sourceTag + 1 and a released
// handle never comes to mean a newer context.
std::uintptr_t lastDeviceContext = sourceTag;

const Source *sourceOf(HMONITOR monitor)
{
    // A monitor handle is sourceTag plus the source's index in waylandSources: sourceTag + 1 is
    // wlrGamma, and sourceTag + 2 is past the table and gives null.
    const auto value = reinterpret_cast<std::uintptr_t>(monitor);
    if (value < sourceTag || value - sourceTag >= waylandSources.size())
        return nullptr;
    return waylandSources[value - sourceTag];
}

// What `ask` answers, or `failed` when it ran out of memory: no exception
// crosses the platform's calls.
template <typename Result, typename Ask>
Result answer(Result failed, const Ask &ask)
{
    try {
        return ask();
    } catch (...) {
        return failed;
    }
}

DeviceContext *find(HDC dc)
{
    return findDeviceContext(deviceContexts, dc);
}

}  // namespace

const Source *sessionSource()
{
    if (!waylandSession())
        return nullptr;
    return answer(static_cast<const Source *>(nullptr), [] {
        for (const Source *source : waylandSources)
            if (source->offered())
                return source;
        return static_cast<const Source *>(nullptr);
    });
}

bool fromSource(HMONITOR monitor)
{
    return reinterpret_cast<std::uintptr_t>(monitor) >= sourceTag;
}

bool fromSource(HDC dc)
{
    return reinterpret_cast<std::uintptr_t>(dc) >= sourceTag;
}

HMONITOR primaryMonitor(const Source &source)
{
    // Matched by address, because the index becomes the handle: a copy of a Source isn't found and
    // gets null.
    const auto place = std::find(waylandSources.begin(), waylandSources.end(), &source);
    if (place == waylandSources.end() ||
        !answer(false, [&] { return source.primaryMonitor().has_value(); }))
        return nullptr;
    return reinterpret_cast<HMONITOR>(sourceTag +
                                      static_cast<std::uintptr_t>(place - waylandSources.begin()));
}

std::optional<Monitor> monitorInfo(HMONITOR monitor)
{
    const Source *source = sourceOf(monitor);
    if (source == nullptr)
        return std::nullopt;
    return answer(std::optional<Monitor>(), source->primaryMonitor);
}

HDC deviceContext(const Source &source)
{
    return answer(static_cast<HDC>(nullptr), [&]() -> HDC {
        std::optional<Crtc> crtc = source.primaryCrtc();
        // The resampling divides a channel into size - 1 steps, which would wrap for 0, so a CRTC
        // without entries gets no context.
        if (!crtc || crtc->gammaSize == 0)
            return nullptr;
        // The counter moves only after the entry is stored: if push_back throws, no number is used
        // up.
        deviceContexts.push_back({lastDeviceContext + 1, &source, std::move(*crtc)});
        lastDeviceContext = deviceContexts.back().handle;
        return reinterpret_cast<HDC>(lastDeviceContext);
    });
}

bool releaseDeviceContext(HDC dc)
{
    const DeviceContext *context = find(dc);
    if (context == nullptr)
        return false;
    // The pointer is into the vector's own storage, so its distance from data() is the index.
    // Erasing moves later entries, which is harmless since callers hold numbers, not addresses.
    deviceContexts.erase(deviceContexts.begin() + (context - deviceContexts.data()));
    return true;
}

bool readRamp(HDC dc, WORD *ramp)
{
    const DeviceContext *context = find(dc);
    if (context == nullptr)
        return false;
    return answer(false, [&] {
        const std::size_t size = context->crtc.gammaSize;
        std::vector<std::uint16_t> channels;
        if (!context->source->read(context->crtc, channels))
            return false;
        if (channels.empty()) {
            const GammaRamp linear = linearGammaRamp();
            std::memcpy(ramp, linear.data(), sizeof(linear));
            return true;
        }
        // Checked before the channels are cut apart: at a size of 1024 there must be 3072 values,
        // with green read from 1024 on and written from 256 on.
        if (channels.size() != 3 * size)
            return false;
        for (std::size_t c = 0; c < 3; ++c)
            xcb::readResampled(channels.data() + c * size, size,
                               ramp + c * xcb::platformRampEntries);
        return true;
    });
}

bool writeRamp(HDC dc, const WORD *ramp)
{
    const DeviceContext *context = find(dc);
    if (context == nullptr)
        return false;
    return answer(false, [&] {
        const std::size_t size = context->crtc.gammaSize;
        std::vector<std::uint16_t> channels(3 * size);
        for (std::size_t c = 0; c < 3; ++c)
            xcb::writeResampled(ramp + c * xcb::platformRampEntries, size,
                                channels.data() + c * size);
        return context->source->write(context->crtc, channels);
    });
}

}  // namespace zentor::platform::gamma
