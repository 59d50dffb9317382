// The X server, as the gamma calls reach it: libxcb and its RandR
// extension, loaded at run time by soname, and the module's one connection
// to the server that DISPLAY names.
//
// Not Xlib: its I/O error handler ends the process when the server goes
// away, and its error handler is process-wide. With XCB a lost server is a
// status on the connection, and each request's error comes back with it.
#pragma once

#include "platform/linux/system_library.h"

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace zentor::platform::xcb {

// libxcb's functions the gamma calls use.
struct Core {
    decltype(&::xcb_connect) connect;
    decltype(&::xcb_connection_has_error) connectionHasError;
    decltype(&::xcb_disconnect) disconnect;
    decltype(&::xcb_get_setup) getSetup;
    decltype(&::xcb_setup_roots_iterator) setupRootsIterator;
    decltype(&::xcb_screen_next) screenNext;
    decltype(&::xcb_get_extension_data) getExtensionData;
    decltype(&::xcb_request_check) requestCheck;

    void resolve(SymbolResolver &r);
};

// libxcb-randr's. GetOutputPrimary came with RandR 1.3's protocol: a
// library without it still finds the first output that shows a monitor.
struct RandR {
    xcb_extension_t *randrId;  // a data symbol: the extension's key
    decltype(&::xcb_randr_query_version) queryVersion;
    decltype(&::xcb_randr_query_version_reply) queryVersionReply;
    decltype(&::xcb_randr_get_output_primary) getOutputPrimary;  // may be null
    decltype(&::xcb_randr_get_output_primary_reply) getOutputPrimaryReply;  // may be null
    decltype(&::xcb_randr_get_screen_resources_current) getScreenResourcesCurrent;
    decltype(&::xcb_randr_get_screen_resources_current_reply) getScreenResourcesCurrentReply;
    decltype(&::xcb_randr_get_screen_resources_current_outputs) screenResourcesOutputs;
    decltype(&::xcb_randr_get_screen_resources_current_outputs_length)
        screenResourcesOutputsLength;
    decltype(&::xcb_randr_get_output_info) getOutputInfo;
    decltype(&::xcb_randr_get_output_info_reply) getOutputInfoReply;
    decltype(&::xcb_randr_get_output_info_name) outputInfoName;
    decltype(&::xcb_randr_get_output_info_name_length) outputInfoNameLength;
    decltype(&::xcb_randr_get_crtc_info) getCrtcInfo;
    decltype(&::xcb_randr_get_crtc_info_reply) getCrtcInfoReply;
    decltype(&::xcb_randr_get_crtc_gamma_size) getCrtcGammaSize;
    decltype(&::xcb_randr_get_crtc_gamma_size_reply) getCrtcGammaSizeReply;
    decltype(&::xcb_randr_get_crtc_gamma) getCrtcGamma;
    decltype(&::xcb_randr_get_crtc_gamma_reply) getCrtcGammaReply;
    decltype(&::xcb_randr_get_crtc_gamma_red) crtcGammaRed;
    decltype(&::xcb_randr_get_crtc_gamma_green) crtcGammaGreen;
    decltype(&::xcb_randr_get_crtc_gamma_blue) crtcGammaBlue;
    decltype(&::xcb_randr_set_crtc_gamma_checked) setCrtcGammaChecked;

    void resolve(SymbolResolver &r);
};

// Both tables, once both libraries are loaded.
struct Functions : Core, RandR {};

// A reply as libxcb hands it out: malloc'd, the caller's to free.
template <typename Reply>
using Owned = std::unique_ptr<Reply, decltype(&std::free)>;

// An open connection whose RandR is 1.3 or later (primary output, current
// screen resources).
struct Display {
    const Functions &x;
    xcb_connection_t *connection;
    xcb_window_t root;
    // Counts the connections opened in this load: a device context handed
    // out on one is not served on the next.
    std::uint32_t generation;

    bool failed() const { return x.connectionHasError(connection) != 0; }

    // The reply to `cookie`, or null: the server refused the request, or the
    // connection broke. The error is taken here, never left in the event
    // queue, which nothing reads.
    template <typename Reply, typename Cookie>
    Owned<Reply> reply(Reply *(*wait)(xcb_connection_t *, Cookie, xcb_generic_error_t **),
                       Cookie cookie) const
    {
        xcb_generic_error_t *error = nullptr;
        Owned<Reply> answer(wait(connection, cookie, &error), &std::free);
        std::free(error);
        if (error != nullptr || failed())
            answer.reset();
        return answer;
    }

    // Whether the server carried out a checked request without an error.
    // On a broken connection libxcb reports no error: that is a failure too.
    bool carriedOut(xcb_void_cookie_t cookie) const
    {
        xcb_generic_error_t *error = x.requestCheck(connection, cookie);
        std::free(error);
        return error == nullptr && !failed();
    }
};

// The open connection; a new one when none is open or the open one has
// failed (the server went away). Null when the libraries are missing, no
// server can be reached, or it has no usable RandR.
const Display *display();

// The open connection as it is, without opening one; null when none.
const Display *currentDisplay();

// While it lives, a write to a server that has gone raises no SIGPIPE in
// the host: the signal is blocked for this thread, and one that the writes
// raised is taken before the mask is put back. A SIGPIPE pending before is
// left for the host. Nothing process-wide changes.
class QuietPipe {
public:
    QuietPipe();
    ~QuietPipe();
    QuietPipe(const QuietPipe &) = delete;
    QuietPipe &operator=(const QuietPipe &) = delete;

private:
    sigset_t previous_;
    bool wasPending_ = false;
    bool blocked_ = false;
};

}  // namespace zentor::platform::xcb
