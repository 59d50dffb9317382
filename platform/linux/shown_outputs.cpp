#include "platform/linux/shown_outputs.h"

#include "xdg-output-unstable-v1-client-protocol.h"

#include <algorithm>

namespace zentor::platform::wayland {

namespace {

constexpr std::uint32_t outputVersion = 4;  // its name
constexpr std::uint32_t xdgManagerVersion = 3;

const wl_output_listener outputListener = [] {
    wl_output_listener l{};
    l.geometry = [](void *data, wl_output *, std::int32_t x, std::int32_t y, std::int32_t,
                    std::int32_t, std::int32_t, const char *, const char *,
                    std::int32_t transform) {
        auto *shown = static_cast<ShownOutput *>(data);
        if (shown->xdg == nullptr) {
            shown->x = x;
            shown->y = y;
        }
        shown->transform = static_cast<std::uint32_t>(transform) % 8;
    };
    l.mode = [](void *data, wl_output *, std::uint32_t flags, std::int32_t width,
                std::int32_t height, std::int32_t refresh) {
        if ((flags & WL_OUTPUT_MODE_CURRENT) == 0)
            return;
        auto *shown = static_cast<ShownOutput *>(data);
        shown->width = width;
        shown->height = height;
        shown->refresh = refresh;
        // Without xdg_output, as large as the mode.
        if (shown->xdg == nullptr) {
            shown->logicalWidth = width;
            shown->logicalHeight = height;
        }
    };
    l.done = [](void *, wl_output *) {};
    l.scale = [](void *, wl_output *, std::int32_t) {};
    l.name = [](void *data, wl_output *, const char *name) {
        static_cast<ShownOutput *>(data)->name = name != nullptr ? name : "";
    };
    l.description = [](void *, wl_output *, const char *) {};
    return l;
}();

const zxdg_output_v1_listener xdgListener = [] {
    zxdg_output_v1_listener l{};
    l.logical_position = [](void *data, zxdg_output_v1 *, std::int32_t x, std::int32_t y) {
        auto *shown = static_cast<ShownOutput *>(data);
        shown->x = x;
        shown->y = y;
    };
    l.logical_size = [](void *data, zxdg_output_v1 *, std::int32_t width, std::int32_t height) {
        auto *shown = static_cast<ShownOutput *>(data);
        shown->logicalWidth = width;
        shown->logicalHeight = height;
    };
    l.done = [](void *, zxdg_output_v1 *) {};
    l.name = [](void *, zxdg_output_v1 *, const char *) {};
    l.description = [](void *, zxdg_output_v1 *, const char *) {};
    return l;
}();

}  // namespace

bool ShownOutputs::refresh()
{
    const Global *xdgGlobal = connection_.global(zxdg_output_manager_v1_interface.name);
    if (xdg_ == nullptr && xdgGlobal != nullptr)
        xdg_ = connection_.bind(*xdgGlobal, zxdg_output_manager_v1_interface, xdgManagerVersion);
    // The round trip after a bind: an xdg_output's events may come after its
    // wl_output's first done.
    return followGlobals(
        connection_, wl_output_interface.name, outputs_,
        [&](ShownOutput &shown) {
            connection_.destroy(shown.xdg, ZXDG_OUTPUT_V1_DESTROY);
            connection_.destroy(shown.output);
        },
        [&](ShownOutput &shown, const Global &global) {
            shown.output = connection_.bind(global, wl_output_interface, outputVersion);
            connection_.listen(shown.output, &outputListener, &shown);
            if (xdg_ == nullptr)
                return;
            shown.xdg = connection_.request(xdg_, ZXDG_OUTPUT_MANAGER_V1_GET_XDG_OUTPUT,
                                            &zxdg_output_v1_interface,
                                            {newId(), object(shown.output)});
            connection_.listen(shown.xdg, &xdgListener, &shown);
        });
}

}  // namespace zentor::platform::wayland
