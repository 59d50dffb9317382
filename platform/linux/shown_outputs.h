// The outputs a Wayland compositor shows every client: wl_output's mode and
// name, and xdg_output's place and size in the compositor's logical
// pixels, kept up to date over a connection.
#pragma once

#include "platform/linux/wayland.h"

#include <cstdint>
#include <list>
#include <string>

namespace zentor::platform::wayland {

struct ShownOutput {
    std::uint32_t global = 0;
    wl_proxy *output = nullptr;
    wl_proxy *xdg = nullptr;
    std::string name;
    std::int32_t width = 0;  // the current mode's, in pixels
    std::int32_t height = 0;
    std::int32_t refresh = 0;
    std::uint32_t transform = 0;
    std::int32_t x = 0;  // logical, from xdg_output where the compositor has it
    std::int32_t y = 0;
    std::int32_t logicalWidth = 0;
    std::int32_t logicalHeight = 0;
};

class ShownOutputs {
public:
    explicit ShownOutputs(Connection &connection) : connection_(connection) {}

    // After a round trip of the caller's: those of globals gone dropped,
    // those of new globals bound and read. False on a failure.
    bool refresh();

    // In the compositor's order of its globals.
    const std::list<ShownOutput> &all() const { return outputs_; }

private:
    Connection &connection_;
    wl_proxy *xdg_ = nullptr;
    std::list<ShownOutput> outputs_;  // listeners hold their addresses
};

}  // namespace zentor::platform::wayland
