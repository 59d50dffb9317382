/*
 * Keeps one connection to an X server with a usable RandR, and holds back SIGPIPE while a caller
 * writes to it. display() returns the live connection or replaces a failed one: it closes the old,
 * loads the libraries on the first try, connects, and checks the screen and RandR version before
 * publishing a Display. currentDisplay() only looks. Both go through the static session, which
 * owns the connection and the function table a Display refers to. QuietPipe is independent of it
 * and works on the calling thread's signal mask.
 */
#include "platform/linux/xcb.h"

#include <dlfcn.h>
#include <pthread.h>

#include <ctime>
#include <optional>

namespace zentor::platform::xcb {

namespace {

// RandR 1.3 brought the primary output and the current screen resources.
constexpr std::uint32_t randrMajor = 1;
constexpr std::uint32_t randrMinor = 3;

class Session {
public:
    Session() = default;
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // At unload: the connection first, then the libraries it came from.
    ~Session()
    {
        close();
        if (randrLibrary_ != nullptr)
            dlclose(randrLibrary_);
        if (xcbLibrary_ != nullptr)
            dlclose(xcbLibrary_);
    }

    // The pointer leads to storage inside the session, so a later call that reconnects ends the
    // Display behind it; generation tells the two apart. On first use close() finds nothing to do.
    const Display *display()
    {
        if (display_ && !display_->failed())
            return &*display_;
        close();
        const Functions *x = functions();
        if (x == nullptr)
            return nullptr;
        open(*x);
        return display_ ? &*display_ : nullptr;
    }

    // Makes no health check: a connection that has failed is still returned until display()
    // replaces it.
    const Display *current() const { return display_ ? &*display_ : nullptr; }

private:
    // Tried once per load: a library that is missing now stays missing.
    const Functions *functions()
    {
        if (!triedLoading_) {
            triedLoading_ = true;
            loaded_ = load();
        }
        return loaded_ ? &functions_ : nullptr;
    }

    template <typename Slot>
    static bool resolve(void *library, Slot &slot, const char *name)
    {
        slot = reinterpret_cast<Slot>(dlsym(library, name));
        return slot != nullptr;
    }

    // Stops at the first missing name and leaves the later slots null; loaded_ then stays false
    // and functions() withholds the whole table. A library that did open is kept for the
    // destructor to close.
    bool load()
    {
        xcbLibrary_ = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
        randrLibrary_ = dlopen("libxcb-randr.so.0", RTLD_NOW | RTLD_LOCAL);
        if (xcbLibrary_ == nullptr || randrLibrary_ == nullptr)
            return false;
        Functions &f = functions_;
        void *const x = xcbLibrary_;
        void *const r = randrLibrary_;
        return resolve(x, f.connect, "xcb_connect") &&
               resolve(x, f.connectionHasError, "xcb_connection_has_error") &&
               resolve(x, f.disconnect, "xcb_disconnect") &&
               resolve(x, f.getSetup, "xcb_get_setup") &&
               resolve(x, f.setupRootsIterator, "xcb_setup_roots_iterator") &&
               resolve(x, f.screenNext, "xcb_screen_next") &&
               resolve(x, f.getExtensionData, "xcb_get_extension_data") &&
               resolve(x, f.requestCheck, "xcb_request_check") &&
               resolve(r, f.randrId, "xcb_randr_id") &&
               resolve(r, f.queryVersion, "xcb_randr_query_version") &&
               resolve(r, f.queryVersionReply, "xcb_randr_query_version_reply") &&
               resolve(r, f.getOutputPrimary, "xcb_randr_get_output_primary") &&
               resolve(r, f.getOutputPrimaryReply, "xcb_randr_get_output_primary_reply") &&
               resolve(r, f.getScreenResourcesCurrent, "xcb_randr_get_screen_resources_current") &&
               resolve(r, f.getScreenResourcesCurrentReply,
                       "xcb_randr_get_screen_resources_current_reply") &&
               resolve(r, f.screenResourcesOutputs,
                       "xcb_randr_get_screen_resources_current_outputs") &&
               resolve(r, f.screenResourcesOutputsLength,
                       "xcb_randr_get_screen_resources_current_outputs_length") &&
               resolve(r, f.getOutputInfo, "xcb_randr_get_output_info") &&
               resolve(r, f.getOutputInfoReply, "xcb_randr_get_output_info_reply") &&
               resolve(r, f.outputInfoName, "xcb_randr_get_output_info_name") &&
               resolve(r, f.outputInfoNameLength, "xcb_randr_get_output_info_name_length") &&
               resolve(r, f.getCrtcInfo, "xcb_randr_get_crtc_info") &&
               resolve(r, f.getCrtcInfoReply, "xcb_randr_get_crtc_info_reply") &&
               resolve(r, f.getCrtcGammaSize, "xcb_randr_get_crtc_gamma_size") &&
               resolve(r, f.getCrtcGammaSizeReply, "xcb_randr_get_crtc_gamma_size_reply") &&
               resolve(r, f.getCrtcGamma, "xcb_randr_get_crtc_gamma") &&
               resolve(r, f.getCrtcGammaReply, "xcb_randr_get_crtc_gamma_reply") &&
               resolve(r, f.crtcGammaRed, "xcb_randr_get_crtc_gamma_red") &&
               resolve(r, f.crtcGammaGreen, "xcb_randr_get_crtc_gamma_green") &&
               resolve(r, f.crtcGammaBlue, "xcb_randr_get_crtc_gamma_blue") &&
               resolve(r, f.setCrtcGammaChecked, "xcb_randr_set_crtc_gamma_checked");
    }

    void open(const Functions &x)
    {
        int screenNumber = 0;
        // An error is reported on the connection object, which must still be
        // given back with xcb_disconnect.
        xcb_connection_t *connection = x.connect(nullptr, &screenNumber);
        const std::optional<xcb_window_t> root = usableRoot(x, connection, screenNumber);
        if (!root) {
            x.disconnect(connection);
            return;
        }
        // Only a connection that passed the checks takes a number: the first gets generation 1,
        // its successor 2. The Display keeps a reference to x, the session's functions_, which
        // outlives it.
        display_.emplace(Display{x, connection, *root, ++generation_});
    }

    // The root window of the connection's screen, when RandR 1.3 serves it.
    static std::optional<xcb_window_t> usableRoot(const Functions &x,
                                                  xcb_connection_t *connection, int screenNumber)
    {
        // Tested first because a broken connection has no setup to read screens from.
        if (x.connectionHasError(connection) != 0 || screenNumber < 0)
            return std::nullopt;
        xcb_screen_iterator_t screens = x.setupRootsIterator(x.getSetup(connection));
        for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
            x.screenNext(&screens);  // screens differ in length: never step by pointer
        // With two screens, number 1 takes one step and leaves rem at 1; number 2 takes two steps,
        // leaves rem at 0 and is refused, since data is then past the last screen.
        if (screens.rem <= 0)
            return std::nullopt;
        const xcb_window_t root = screens.data->root;

        // This data belongs to the connection and must not be freed, unlike the version reply
        // below.
        const xcb_query_extension_reply_t *extension = x.getExtensionData(connection, x.randrId);
        if (extension == nullptr || extension->present == 0)
            return std::nullopt;
        // The server serves a client the version it asked for.
        const Display probe{x, connection, root, 0};
        const auto version =
            probe.reply(x.queryVersionReply, x.queryVersion(connection, randrMajor, randrMinor));
        // A reply of 1.2 fails on the minor number and 2.0 on the major; 1.3 passes.
        if (!version || version->major_version != randrMajor ||
            version->minor_version < randrMinor)
            return std::nullopt;
        return root;
    }

    // The handle lives inside display_, so it is disconnected before the reset. A failed
    // connection needs this too, as libxcb still holds memory for it.
    void close()
    {
        if (display_) {
            display_->x.disconnect(display_->connection);
            display_.reset();
        }
    }

    bool triedLoading_ = false;
    bool loaded_ = false;
    void *xcbLibrary_ = nullptr;
    void *randrLibrary_ = nullptr;
    Functions functions_{};
    std::optional<Display> display_;
    std::uint32_t generation_ = 0;
};

// The module's own, closed when it is unloaded.
Session session;

bool sigpipePending()
{
    sigset_t pending;
    sigemptyset(&pending);
    return sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
}

}  // namespace

const Display *display()
{
    return session.display();
}

const Display *currentDisplay()
{
    return session.current();
}

// The pending state is read before the guarded writes, so it tells the host's own SIGPIPE from
// theirs. previous_ is meaningful only when blocked_ is true.
QuietPipe::QuietPipe()
{
    wasPending_ = sigpipePending();
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    blocked_ = pthread_sigmask(SIG_BLOCK, &pipe, &previous_) == 0;
}

QuietPipe::~QuietPipe()
{
    if (!blocked_)
        return;
    // This must come before the mask is restored, or the signal would be delivered to the host at
    // that moment. The zero timeout makes sigtimedwait return at once. Standard signals don't
    // queue, so a SIGPIPE from the writes merges with one already pending, and that one is left
    // alone.
    if (!wasPending_ && sigpipePending()) {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        const timespec now{0, 0};
        sigtimedwait(&pipe, nullptr, &now);
    }
    // Puts back the saved mask instead of unblocking SIGPIPE, so a host that had it blocked, or an
    // outer QuietPipe, keeps it blocked.
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

}  // namespace zentor::platform::xcb
