// The X server, as the gamma calls reach it: libxcb and its RandR
// extension, loaded at run time by soname, and the module's one connection
// to the server that DISPLAY names.
//
// Not Xlib: its I/O error handler ends the process when the server goes
// away, and its error handler is process-wide. With XCB a lost server is a
// status on the connection, and each request's error comes back with it.
//
// Nothing here waits without a bound: the connection is made on a socket of
// the module's own, connected and set up within the call's deadline, and
// every answer is awaited on the connection's descriptor with poll, the
// reply taken without blocking. A call whose deadline passes fails, and the
// connection it waited on is dropped: the next call connects anew.
#pragma once

#include "platform/linux/system_library.h"

#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace zentor::platform::xcb {

// Each table lists its members and the symbols they are resolved from, once:
// the members are declared from the system's own declarations, and
// resolve() looks each symbol up.
#define ZENTOR_XCB_MEMBER(member, symbol) decltype(&::symbol) member;

// libxcb's functions the gamma calls use.
#define ZENTOR_XCB_CORE(REQUIRED)                                                         \
    REQUIRED(parseDisplay, xcb_parse_display)                                             \
    REQUIRED(connectToFd, xcb_connect_to_fd)                                              \
    REQUIRED(connectionHasError, xcb_connection_has_error)                                \
    REQUIRED(disconnect, xcb_disconnect)                                                  \
    REQUIRED(getSetup, xcb_get_setup)                                                     \
    REQUIRED(fileDescriptor, xcb_get_file_descriptor)                                     \
    REQUIRED(flush, xcb_flush)                                                            \
    REQUIRED(pollForReply, xcb_poll_for_reply)                                            \
    REQUIRED(discardReply, xcb_discard_reply)                                             \
    REQUIRED(prefetchExtensionData, xcb_prefetch_extension_data)                          \
    REQUIRED(getExtensionData, xcb_get_extension_data)                                    \
    REQUIRED(getInputFocus, xcb_get_input_focus)

struct Core {
    ZENTOR_XCB_CORE(ZENTOR_XCB_MEMBER)

    void resolve(SymbolResolver &r);
};

// libxcb-randr's requests (the replies are read by randr_replies.h).
// GetOutputPrimary came with RandR 1.3's protocol: a library without it
// still finds the first output that shows a monitor.
#define ZENTOR_XCB_RANDR(REQUIRED, OPTIONAL)                                              \
    REQUIRED(randrId, xcb_randr_id)  /* a data symbol: the extension's key */             \
    REQUIRED(queryVersion, xcb_randr_query_version)                                       \
    OPTIONAL(getOutputPrimary, xcb_randr_get_output_primary)                              \
    REQUIRED(getScreenResourcesCurrent, xcb_randr_get_screen_resources_current)           \
    REQUIRED(getOutputInfo, xcb_randr_get_output_info)                                    \
    REQUIRED(getCrtcInfo, xcb_randr_get_crtc_info)                                        \
    REQUIRED(getCrtcGammaSize, xcb_randr_get_crtc_gamma_size)                             \
    REQUIRED(getCrtcGamma, xcb_randr_get_crtc_gamma)                                      \
    REQUIRED(setCrtcGammaChecked, xcb_randr_set_crtc_gamma_checked)

struct RandR {
    ZENTOR_XCB_RANDR(ZENTOR_XCB_MEMBER, ZENTOR_XCB_MEMBER)

    void resolve(SymbolResolver &r);
};

#undef ZENTOR_XCB_MEMBER

// Both tables, once both libraries are loaded.
struct Functions : Core, RandR {};

// How long one platform call may talk to the server, connecting included.
// The gamma exports make one such call that reaches the server (the calls
// of one capture after the first are served from what it read; an
// adjustment's retries end with a connection that failed).
inline constexpr std::chrono::milliseconds callBound{2000};

// The point in time a call must be done by.
class Deadline {
public:
    Deadline() : end_(std::chrono::steady_clock::now() + callBound) {}
    // Milliseconds left, 0 once it has passed.
    int remainingMs() const;

private:
    std::chrono::steady_clock::time_point end_;
};

// A reply as libxcb hands it out: malloc'd, the caller's to free.
using Owned = std::unique_ptr<void, decltype(&std::free)>;

// An open connection whose RandR is 1.3 or later (primary output, current
// screen resources).
class Display {
public:
    Display(const Functions &functions, xcb_connection_t *opened, xcb_window_t rootWindow,
            std::uint32_t count, unsigned int versionAsked)
        : x(functions), connection(opened), root(rootWindow), generation(count),
          versionAsked_(versionAsked)
    {
    }

    const Functions &x;
    xcb_connection_t *const connection;
    const xcb_window_t root;
    // Counts the connections opened in this load: a device context handed
    // out on one is not served on the next.
    const std::uint32_t generation;

    // Broken, timed out, or its server's RandR too old: no longer used.
    bool failed() const;

    // Whether the server serves RandR 1.3 or later. Asked when the
    // connection was made and answered with the first requests sent on
    // it, so that the question costs no round trip of its own: call it
    // after sending them.
    bool usable(const Deadline &deadline) const;

    // The reply to the request `sequence`, once everything sent is flushed;
    // null when the server refused it, the connection broke or the deadline
    // passed (which also fails the connection). Every reply and error is
    // taken here, never left in the event queue, which nothing reads.
    Owned reply(unsigned int sequence, const Deadline &deadline) const;

    // Whether the server carried out a checked request without an error:
    // its answer is known once that of a request sent after it has come.
    bool carriedOut(xcb_void_cookie_t cookie, const Deadline &deadline) const;

    // A reply that is no longer wanted: libxcb drops it when it comes.
    void discard(unsigned int sequence) const { x.discardReply(connection, sequence); }

private:
    // 1 when an answer came (reply or error), 0 when the deadline passed or
    // the connection broke.
    bool awaitAnswer(unsigned int sequence, const Deadline &deadline, void **reply,
                     xcb_generic_error_t **error) const;

    mutable unsigned int versionAsked_;  // 0 once answered
    mutable bool failed_ = false;
};

// The open connection of this process; a new one when none is open or the
// open one has failed. Null when the libraries are missing, no server can be
// reached in time, or it has no RandR. A connection inherited across fork()
// is the parent's: it is left alone, and the child gets one of its own.
const Display *display(const Deadline &deadline);

// The open connection as it is, without opening one; null when none (or
// when it is a parent's).
const Display *currentDisplay();

// While it lives, a write to a server that has gone raises no SIGPIPE in
// the host: the signal is blocked for this thread, and one that this
// thread's writes raised is taken before the mask is put back. A SIGPIPE
// sent to the process (by kill) is the host's: it is left pending, as is one
// pending before. Nothing process-wide changes.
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
