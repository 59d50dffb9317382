// The display configuration of a compositor that isn't GNOME's: its
// outputs as KDE Plasma's (kde_output_device_v2, kde_output_management_v2)
// or wlroots' (zwlr_output_manager_v1) output protocol shows them, made
// into the same state the Windows calls answer from, and a new scale
// applied through the same protocol. The scaling family's own connection.
#pragma once

#include "platform/linux/display_config.h"
#include "platform/linux/wayland.h"

#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zentor::platform::wayland {

// The compositor's state of its outputs; nullopt where it offers neither
// protocol or can't be reached.
std::optional<displayconfig::State> outputState();

// Applies `config`, made from a state outputState() gave, through the
// protocol that gave it; true once the compositor says it is in force.
bool applyOutputs(const std::vector<displayconfig::LogicalMonitorConfig> &config);

// ---- what both protocols share ----

// An output in use, as a protocol reports it: positions and sizes in the
// compositor's logical pixels, the mode's in pixels.
struct Output {
    std::string name;
    std::string make;
    std::string model;
    std::string description;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t refreshMillihertz = 0;
    double scale = 1;
    std::uint32_t transform = 0;
};

// A mode of an output, as both protocols send it: its object, its size in
// pixels and refresh rate, and whether the compositor has taken it back.
struct OutputMode {
    wl_proxy *proxy;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t refresh = 0;
    bool gone = false;
};

// The listener of a protocol's mode object (`Object`), whose events are the
// same on both but for the name of the last (`gone`); the preferred mode is
// nothing the state keeps.
template <typename Listener, typename Object, void (*Listener::*gone)(void *, Object *)>
Listener outputModeListener()
{
    Listener l{};
    l.size = [](void *data, Object *, std::int32_t width, std::int32_t height) {
        auto *mode = static_cast<OutputMode *>(data);
        mode->width = width;
        mode->height = height;
    };
    l.refresh = [](void *data, Object *, std::int32_t refresh) {
        static_cast<OutputMode *>(data)->refresh = refresh;
    };
    l.preferred = [](void *, Object *) {};
    l.*gone = [](void *data, Object *) { static_cast<OutputMode *>(data)->gone = true; };
    return l;
}

// A mode object the compositor made for an output (an event's new_id),
// kept in `modes` and listened to with `listener`.
inline void adoptMode(Connection &connection, std::list<OutputMode> &modes, wl_proxy *made,
                      const void *listener)
{
    connection.adopt(made);
    modes.push_back({made});
    connection.listen(made, listener, &modes.back());
}

// The modes the compositor has taken back, destroyed and dropped.
inline void dropGoneModes(Connection &connection, std::list<OutputMode> &modes)
{
    modes.remove_if([&](const OutputMode &mode) {
        if (mode.gone)
            connection.destroy(mode.proxy);
        return mode.gone;
    });
}

// The state the Windows calls see: a monitor and a logical monitor per
// output, in the logical layout. The built-in one is the output named by
// ZENTOR_BUILTIN_OUTPUT where it is set, else any whose connector is a
// panel's (eDP, LVDS, DSI).
displayconfig::State stateOf(const std::vector<Output> &outputs);

// What a configuration asks of one output.
struct Placement {
    std::string name;
    std::int32_t x;
    std::int32_t y;
    double scale;
};

// The placements `config` asks for, each scale one that the compositor
// accepts (above 0); nullopt when one isn't.
std::optional<std::vector<Placement>> placementsOf(
    const std::vector<displayconfig::LogicalMonitorConfig> &config);

// One compositor protocol over the scaling family's connection.
class OutputProtocol {
public:
    virtual ~OutputProtocol() = default;
    // The outputs in use, after a round trip; nullopt on a failure.
    virtual std::optional<std::vector<Output>> outputs() = 0;
    // Each output placed as asked; true once the compositor applied it.
    virtual bool apply(const std::vector<Placement> &placements) = 0;
};

// The protocol, when the connection's compositor offers it.
std::unique_ptr<OutputProtocol> kdeOutputs(Connection &connection);
std::unique_ptr<OutputProtocol> wlrOutputs(Connection &connection);

}  // namespace zentor::platform::wayland
