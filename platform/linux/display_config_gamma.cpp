// The primary monitor's gamma from GNOME's compositor under Wayland, over
// org.gnome.Mutter.DisplayConfig: the primary logical monitor (as the
// scaling family reads it) and its CRTC's gamma, read with GetCrtcGamma
// and set with SetCrtcGamma.
//
// Only a CRTC with a gamma table may be asked for its ramp: mutter's nested
// backend has a dummy CRTC, and GetCrtcGamma on it ends the compositor
// (SIGSEGV) while SetCrtcGamma does nothing. The service tells the two apart
// only in NightLightSupported, which mutter sets where a CRTC has a gamma
// table (true with RandR's 256-entry ramps, false nested and headless).
// Without it no CRTC is asked.
#include "platform/linux/bus_names.h"
#include "platform/linux/display_config.h"
#include "platform/linux/display_config_gamma.h"
#include "platform/linux/gamma_source.h"

#include <algorithm>
#include <limits>
#include <string>

namespace zentor::platform::gamma {

namespace {

namespace dc = displayconfig;

bool offered()
{
    return sdbus::nameOwner(dc::service).has_value();
}

std::optional<Monitor> primary()
{
    const std::optional<dc::State> state = dc::currentState();
    if (!state)
        return std::nullopt;
    for (const dc::LogicalMonitor &logical : state->logicalMonitors) {
        if (!logical.primary || logical.monitors.empty())
            continue;
        const dc::Monitor *monitor = dc::monitorOf(*state, logical.monitors[0]);
        const dc::Mode *mode = monitor != nullptr ? monitor->currentMode() : nullptr;
        // In the physical layout a logical monitor is as large as its mode.
        const double scale = state->layoutMode == dc::logicalLayout ? logical.scale : 1.0;
        if (mode == nullptr || !(scale > 0))
            return std::nullopt;
        const auto [width, height] = dc::logicalSize(*mode, logical.transform, scale);
        const double right = logical.x + width, bottom = logical.y + height;
        constexpr double highest = std::numeric_limits<LONG>::max();
        if (!(width >= 0 && height >= 0 && right <= highest && bottom <= highest))
            return std::nullopt;
        return Monitor{{logical.x, logical.y, static_cast<LONG>(right), static_cast<LONG>(bottom)},
                       monitor->identity[0]};
    }
    return std::nullopt;
}

sdbus::Message serviceCall(const char *member)
{
    return sdbus::newCall(dc::service, dc::objectPath, dc::interfaceName, member);
}

}  // namespace

bool displayConfigHasGammaTables()
{
    const sdbus::Functions *loaded = sdbus::functions();
    if (loaded == nullptr)
        return false;
    const sdbus::Functions &f = *loaded;
    sdbus::CallOutcome outcome;
    sdbus::call(
        [&] {
            sdbus::Message call = sdbus::newCall(dc::service, dc::objectPath,
                                                 "org.freedesktop.DBus.Properties", "Get");
            if (call.get() != nullptr &&
                f.sd_bus_message_append(call.get(), "ss", dc::interfaceName,
                                        "NightLightSupported") < 0)
                return sdbus::Message();
            return call;
        },
        outcome);
    int supported = 0;
    return outcome.succeeded &&
           f.sd_bus_message_enter_container(outcome.reply.get(), 'v', "b") > 0 &&
           f.sd_bus_message_read_basic(outcome.reply.get(), 'b', &supported) > 0 &&
           supported != 0;
}

namespace {

// Of GetResources: the serial, and each output's name and CRTC index.
struct Resources {
    std::uint32_t serial = 0;
    std::vector<std::uint32_t> crtcs;
    std::vector<std::pair<std::string, std::int32_t>> outputs;
};

// Reads each struct of the array of `contents` the message is at with
// `read`; false at the first failure.
template <typename Read>
bool eachStruct(const sdbus::Functions &f, sd_bus_message *m, const char *contents,
                const Read &read)
{
    const std::string array = std::string("(") + contents + ")";
    if (f.sd_bus_message_enter_container(m, 'a', array.c_str()) <= 0)
        return false;
    while (true) {
        const int entered = f.sd_bus_message_enter_container(m, 'r', contents);
        if (entered < 0)
            return false;
        if (entered == 0)
            return f.sd_bus_message_exit_container(m) >= 0;
        if (!read() || f.sd_bus_message_exit_container(m) < 0)
            return false;
    }
}

std::optional<Resources> resources()
{
    sdbus::CallOutcome outcome;
    sdbus::call([] { return serviceCall("GetResources"); }, outcome);
    if (!outcome.succeeded)
        return std::nullopt;
    const sdbus::Functions &f = *sdbus::functions();
    sd_bus_message *m = outcome.reply.get();
    Resources found;
    const auto readCrtc = [&] {
        std::uint32_t index = 0;
        if (f.sd_bus_message_read_basic(m, 'u', &index) <= 0 ||
            f.sd_bus_message_skip(m, "xiiiiiuaua{sv}") < 0)
            return false;
        found.crtcs.push_back(index);
        return true;
    };
    const auto readOutput = [&] {
        std::int32_t crtc = -1;
        const char *name = nullptr;
        if (f.sd_bus_message_skip(m, "ux") < 0 || f.sd_bus_message_read_basic(m, 'i', &crtc) <= 0 ||
            f.sd_bus_message_skip(m, "au") < 0 || f.sd_bus_message_read_basic(m, 's', &name) <= 0 ||
            f.sd_bus_message_skip(m, "auaua{sv}") < 0)
            return false;
        found.outputs.emplace_back(name, crtc);
        return true;
    };
    if (f.sd_bus_message_read_basic(m, 'u', &found.serial) <= 0 ||
        !eachStruct(f, m, "uxiiiiiuaua{sv}", readCrtc) ||
        !eachStruct(f, m, "uxiausauaua{sv}", readOutput))
        return std::nullopt;
    return found;
}

// The arguments or the reply of a call that has no more of them.
bool nothingMore(const sdbus::Functions &, sd_bus_message *)
{
    return true;
}

// One gamma call on the CRTC with the serial of now: a configuration that
// changed under it (a stale serial) is read again once, as a scaling set
// does. `append` adds the arguments after the serial and the CRTC, `take`
// reads the reply.
template <typename Append, typename Take>
bool gammaCall(const char *member, std::uint32_t crtc, const Append &append, const Take &take)
{
    const sdbus::Functions &f = *sdbus::functions();
    for (int attempt = 0; attempt < 2; ++attempt) {
        const std::optional<Resources> now = resources();
        if (!now)
            return false;
        sdbus::CallOutcome outcome;
        sdbus::call(
            [&] {
                sdbus::Message call = serviceCall(member);
                if (call.get() != nullptr &&
                    (f.sd_bus_message_append(call.get(), "uu", now->serial, crtc) < 0 ||
                     !append(f, call.get())))
                    return sdbus::Message();
                return call;
            },
            outcome);
        if (outcome.succeeded)
            return take(f, outcome.reply.get());
        if (!dc::staleSerial(outcome))
            return false;
    }
    return false;
}

// GetCrtcGamma's three channels, one after the other, when they are as long
// as each other.
bool readGamma(std::uint32_t crtc, std::vector<std::uint16_t> &channels)
{
    const auto take = [&channels](const sdbus::Functions &f, sd_bus_message *reply) {
        channels.clear();
        std::size_t size = 0;
        for (int channel = 0; channel < 3; ++channel) {
            const void *data = nullptr;
            std::size_t bytes = 0;
            if (f.sd_bus_message_read_array(reply, 'q', &data, &bytes) < 0)
                return false;
            const std::size_t entries = bytes / sizeof(std::uint16_t);
            if (channel == 0)
                size = entries;
            if (entries != size)
                return false;
            const auto *values = static_cast<const std::uint16_t *>(data);
            channels.insert(channels.end(), values, values + entries);
        }
        return true;
    };
    return gammaCall("GetCrtcGamma", crtc, nothingMore, take);
}

// The compositor that answers now is the one the context was bound to: a
// compositor started since may be one whose CRTCs can't be asked.
bool sameCompositor(const Crtc &crtc)
{
    return sdbus::nameOwner(dc::service) == crtc.compositor;
}

std::optional<Crtc> primaryCrtc()
{
    const std::optional<std::string> compositor = sdbus::nameOwner(dc::service);
    if (!compositor || !displayConfigHasGammaTables())
        return std::nullopt;
    const std::optional<Monitor> monitor = primary();
    const std::optional<Resources> now = resources();
    if (!monitor || !now)
        return std::nullopt;
    for (const auto &[name, index] : now->outputs) {
        if (name != monitor->name || index < 0)
            continue;
        const auto crtc = static_cast<std::uint32_t>(index);
        if (std::find(now->crtcs.begin(), now->crtcs.end(), crtc) == now->crtcs.end())
            return std::nullopt;
        std::vector<std::uint16_t> channels;
        if (!readGamma(crtc, channels) || channels.empty() ||
            channels.size() / 3 > std::numeric_limits<std::uint32_t>::max())
            return std::nullopt;
        return Crtc{*compositor, crtc, static_cast<std::uint32_t>(channels.size() / 3)};
    }
    return std::nullopt;
}

bool read(const Crtc &crtc, std::vector<std::uint16_t> &channels)
{
    return sameCompositor(crtc) && readGamma(crtc.index, channels) &&
           channels.size() == 3 * std::size_t{crtc.gammaSize};
}

bool write(const Crtc &crtc, const std::vector<std::uint16_t> &channels)
{
    if (!sameCompositor(crtc) || channels.size() != 3 * std::size_t{crtc.gammaSize})
        return false;
    const auto append = [&](const sdbus::Functions &f, sd_bus_message *m) {
        for (std::size_t channel = 0; channel < 3; ++channel) {
            if (f.sd_bus_message_open_container(m, 'a', "q") < 0)
                return false;
            for (std::size_t i = 0; i < crtc.gammaSize; ++i)
                if (f.sd_bus_message_append(m, "q", channels[channel * crtc.gammaSize + i]) < 0)
                    return false;
            if (f.sd_bus_message_close_container(m) < 0)
                return false;
        }
        return true;
    };
    return gammaCall("SetCrtcGamma", crtc.index, append, nothingMore);
}

}  // namespace

const Source displayConfigGamma = {offered, primary, primaryCrtc, read, write};

}  // namespace zentor::platform::gamma
