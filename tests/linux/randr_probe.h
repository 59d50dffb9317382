// The tests' own look at an X server's CRTCs, over XCB linked directly,
// apart from the library's: which output shows what, and each CRTC's ramp.
#pragma once

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

namespace zentor::test {

// Red, green, blue, 256 entries each, one after the other.
using Ramp = std::array<std::uint16_t, 3 * 256>;

// Position and size are kept as the server's CRTC reply gives them, the position signed because a
// CRTC's offset is a signed value in the protocol. crtcOf fills every field, so XCB_NONE is seen
// only in a default-made value.
struct CrtcOfOutput {
    xcb_randr_crtc_t crtc = XCB_NONE;
    std::int16_t x = 0, y = 0;
    std::uint16_t width = 0, height = 0;
};

// Owns one connection from construction to destruction, which is why it can't be copied: two
// copies would both disconnect it. Nothing is cached; each lookup asks the server again, so a ramp
// changed by another client is seen by the next read.
class RandrProbe {
public:
    explicit RandrProbe(const std::string &display)
        : connection_(xcb_connect(display.c_str(), nullptr))
    {
        // xcb_connect reports failure through the connection's error state, not a null pointer,
        // and even a failed connection has to be released. That is done here because the
        // destructor doesn't run when the constructor throws.
        if (xcb_connection_has_error(connection_) != 0) {
            xcb_disconnect(connection_);
            throw std::runtime_error("the test cannot connect to " + display);
        }
        // The iterator starts at the server's first screen, so that screen's root is probed.
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        free(xcb_randr_query_version_reply(connection_,
                                           xcb_randr_query_version(connection_, 1, 6), nullptr));
    }
    RandrProbe(const RandrProbe &) = delete;
    RandrProbe &operator=(const RandrProbe &) = delete;
    ~RandrProbe() { xcb_disconnect(connection_); }

    // The CRTC of the output of that name, and where it is on the screen.
    CrtcOfOutput crtcOf(const std::string &name) const
    {
        const Owned<xcb_randr_get_screen_resources_current_reply_t> resources(
            xcb_randr_get_screen_resources_current_reply(
                connection_, xcb_randr_get_screen_resources_current(connection_, root_), nullptr));
        if (!resources)
            throw std::runtime_error("no screen resources");
        // This array lies inside the reply, so resources has to stay alive for the whole loop.
        const auto *outputs = xcb_randr_get_screen_resources_current_outputs(resources.get());
        const int count = xcb_randr_get_screen_resources_current_outputs_length(resources.get());
        for (int i = 0; i < count; ++i) {
            const Owned<xcb_randr_get_output_info_reply_t> info(xcb_randr_get_output_info_reply(
                connection_, xcb_randr_get_output_info(connection_, outputs[i], XCB_CURRENT_TIME),
                nullptr));
            // The name in the reply has no terminating zero; its length comes separately.
            const std::string named(
                reinterpret_cast<const char *>(xcb_randr_get_output_info_name(info.get())),
                static_cast<std::size_t>(xcb_randr_get_output_info_name_length(info.get())));
            // An output that is known but switched off has no CRTC. It is passed over like a wrong
            // name, and both end in the exception below.
            if (named != name || info->crtc == XCB_NONE)
                continue;
            const Owned<xcb_randr_get_crtc_info_reply_t> crtc(xcb_randr_get_crtc_info_reply(
                connection_, xcb_randr_get_crtc_info(connection_, info->crtc, XCB_CURRENT_TIME),
                nullptr));
            return {info->crtc, crtc->x, crtc->y, crtc->width, crtc->height};
        }
        throw std::runtime_error("no CRTC shows " + name);
    }

    Ramp ramp(const std::string &output) const
    {
        const Owned<xcb_randr_get_crtc_gamma_reply_t> gamma(xcb_randr_get_crtc_gamma_reply(
            connection_, xcb_randr_get_crtc_gamma(connection_, crtcOf(output).crtc), nullptr));
        // The copies below read 256 entries from each channel, and a Ramp has room for exactly
        // that many.
        if (!gamma || gamma->size != 256)
            throw std::runtime_error("the CRTC of " + output + " has no ramp of 256 entries");
        Ramp ramp{};
        std::copy_n(xcb_randr_get_crtc_gamma_red(gamma.get()), 256, ramp.begin());
        // Green starts at 256 and blue at 512, the layout setRamp takes apart again: green's entry
        // 10 is at 266.
        std::copy_n(xcb_randr_get_crtc_gamma_green(gamma.get()), 256, ramp.begin() + 256);
        std::copy_n(xcb_randr_get_crtc_gamma_blue(gamma.get()), 256, ramp.begin() + 512);
        return ramp;
    }

    void setRamp(const std::string &output, const Ramp &ramp) const
    {
        // Checking the request waits for the server's answer, so on return the ramp has been taken
        // or refused, and a following ramp() reads the result.
        xcb_generic_error_t *error = xcb_request_check(
            connection_,
            xcb_randr_set_crtc_gamma_checked(connection_, crtcOf(output).crtc, 256, ramp.data(),
                                             ramp.data() + 256, ramp.data() + 512));
        free(error);
        if (error != nullptr)
            throw std::runtime_error("the server refused a ramp for " + output);
    }

private:
    // XCB allocates replies with malloc, so they have to go back through free, not delete.
    struct Free {
        void operator()(void *reply) const { std::free(reply); }
    };
    template <typename Reply>
    using Owned = std::unique_ptr<Reply, Free>;

    xcb_connection_t *connection_;
    xcb_window_t root_ = XCB_NONE;
};

}  // namespace zentor::test
