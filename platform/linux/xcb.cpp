#include "platform/linux/xcb.h"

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
        randrLibrary_.close();
        xcbLibrary_.close();
    }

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

    const Display *current() const { return display_ ? &*display_ : nullptr; }

private:
    // Tried once per load: a library that is missing now stays missing.
    const Functions *functions()
    {
        const Core *core = xcbLibrary_.functions();
        const RandR *randr = core != nullptr ? randrLibrary_.functions() : nullptr;
        if (randr == nullptr)
            return nullptr;
        functions_ = Functions{*core, *randr};
        return &functions_;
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
        display_.emplace(Display{x, connection, *root, ++generation_});
    }

    // The root window of the connection's screen, when RandR 1.3 serves it.
    static std::optional<xcb_window_t> usableRoot(const Functions &x,
                                                  xcb_connection_t *connection, int screenNumber)
    {
        if (x.connectionHasError(connection) != 0 || screenNumber < 0)
            return std::nullopt;
        xcb_screen_iterator_t screens = x.setupRootsIterator(x.getSetup(connection));
        for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
            x.screenNext(&screens);  // screens differ in length: never step by pointer
        if (screens.rem <= 0)
            return std::nullopt;
        const xcb_window_t root = screens.data->root;

        const xcb_query_extension_reply_t *extension = x.getExtensionData(connection, x.randrId);
        if (extension == nullptr || extension->present == 0)
            return std::nullopt;
        // The server serves a client the version it asked for.
        const Display probe{x, connection, root, 0};
        const auto version =
            probe.reply(x.queryVersionReply, x.queryVersion(connection, randrMajor, randrMinor));
        if (!version || version->major_version != randrMajor ||
            version->minor_version < randrMinor)
            return std::nullopt;
        return root;
    }

    void close()
    {
        if (display_) {
            display_->x.disconnect(display_->connection);
            display_.reset();
        }
    }

    SystemLibrary<Core> xcbLibrary_{"libxcb.so.1", Attempts::once};
    SystemLibrary<RandR> randrLibrary_{"libxcb-randr.so.0", Attempts::once};
    Functions functions_{};
    std::optional<Display> display_;
    std::uint32_t generation_ = 0;
};

}  // namespace

void Core::resolve(SymbolResolver &r)
{
    r.required(connect, "xcb_connect");
    r.required(connectionHasError, "xcb_connection_has_error");
    r.required(disconnect, "xcb_disconnect");
    r.required(getSetup, "xcb_get_setup");
    r.required(setupRootsIterator, "xcb_setup_roots_iterator");
    r.required(screenNext, "xcb_screen_next");
    r.required(getExtensionData, "xcb_get_extension_data");
    r.required(requestCheck, "xcb_request_check");
}

void RandR::resolve(SymbolResolver &r)
{
    r.required(randrId, "xcb_randr_id");
    r.required(queryVersion, "xcb_randr_query_version");
    r.required(queryVersionReply, "xcb_randr_query_version_reply");
    r.optional(getOutputPrimary, "xcb_randr_get_output_primary");
    r.optional(getOutputPrimaryReply, "xcb_randr_get_output_primary_reply");
    r.required(getScreenResourcesCurrent, "xcb_randr_get_screen_resources_current");
    r.required(getScreenResourcesCurrentReply, "xcb_randr_get_screen_resources_current_reply");
    r.required(screenResourcesOutputs, "xcb_randr_get_screen_resources_current_outputs");
    r.required(screenResourcesOutputsLength,
               "xcb_randr_get_screen_resources_current_outputs_length");
    r.required(getOutputInfo, "xcb_randr_get_output_info");
    r.required(getOutputInfoReply, "xcb_randr_get_output_info_reply");
    r.required(outputInfoName, "xcb_randr_get_output_info_name");
    r.required(outputInfoNameLength, "xcb_randr_get_output_info_name_length");
    r.required(getCrtcInfo, "xcb_randr_get_crtc_info");
    r.required(getCrtcInfoReply, "xcb_randr_get_crtc_info_reply");
    r.required(getCrtcGammaSize, "xcb_randr_get_crtc_gamma_size");
    r.required(getCrtcGammaSizeReply, "xcb_randr_get_crtc_gamma_size_reply");
    r.required(getCrtcGamma, "xcb_randr_get_crtc_gamma");
    r.required(getCrtcGammaReply, "xcb_randr_get_crtc_gamma_reply");
    r.required(crtcGammaRed, "xcb_randr_get_crtc_gamma_red");
    r.required(crtcGammaGreen, "xcb_randr_get_crtc_gamma_green");
    r.required(crtcGammaBlue, "xcb_randr_get_crtc_gamma_blue");
    r.required(setCrtcGammaChecked, "xcb_randr_set_crtc_gamma_checked");
}

namespace {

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
    if (!wasPending_ && sigpipePending()) {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        const timespec now{0, 0};
        sigtimedwait(&pipe, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

}  // namespace zentor::platform::xcb
