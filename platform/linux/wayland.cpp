#include "platform/linux/wayland.h"

#include <wayland-client-protocol.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace zentor::platform::wayland {

namespace {

// The library, let go of when the module is unloaded. The families keep
// their connections in function-local statics, made on first use and so
// after this one: they are closed before the library goes.
class Loaded {
public:
    Loaded() = default;
    Loaded(const Loaded &) = delete;
    Loaded &operator=(const Loaded &) = delete;
    ~Loaded()
    {
        if (handle_ != nullptr)
            dlclose(handle_);
    }

    const Functions *functions()
    {
        if (!tried_) {
            tried_ = true;
            load();
        }
        return complete_ ? &functions_ : nullptr;
    }

private:
    void load()
    {
        handle_ = dlopen("libwayland-client.so.0", RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr)
            return;
        bool all = true;
#define ZENTOR_WAYLAND_RESOLVE(name)                                                          \
    functions_.name = reinterpret_cast<decltype(functions_.name)>(dlsym(handle_, #name));     \
    all = all && functions_.name != nullptr;
        ZENTOR_WAYLAND_FUNCTIONS(ZENTOR_WAYLAND_RESOLVE)
#undef ZENTOR_WAYLAND_RESOLVE
        complete_ = all;
    }

    void *handle_ = nullptr;
    bool tried_ = false;
    bool complete_ = false;
    Functions functions_{};
};

Loaded loaded;

// The compositor's socket as WAYLAND_DISPLAY names it; empty when the
// session names none.
std::string socketPath()
{
    const char *name = std::getenv("WAYLAND_DISPLAY");
    if (name == nullptr || *name == '\0')
        return {};
    if (name[0] == '/')
        return name;
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0')
        return {};
    return std::string(runtime) + "/" + name;
}

// A connected socket at descriptor 3 or above, closed on exec; -1 on failure.
int connectSocket(const std::string &path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof(address.sun_path))
        return -1;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // Non-blocking: a compositor whose backlog is full refuses at once
    // rather than holding the host; libwayland reads and writes without
    // blocking whatever the descriptor, and every wait here is a poll.
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    // A host that closed its standard descriptors must not find the
    // compositor behind them.
    if (fd < 3) {
        const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        ::close(fd);
        fd = moved;
        if (fd < 0)
            return -1;
    }
    int status;
    do
        status = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address));
    while (status < 0 && errno == EINTR);
    if (status < 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline`, at least 0.
int remaining(Clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(std::min<long long>(left, 60'000)) : 0;
}

// Waits for `events` on fd until the deadline; false on a timeout or error.
bool waitFor(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        pollfd entry{fd, events, 0};
        const int ready = poll(&entry, 1, remaining(deadline));
        if (ready > 0)
            return (entry.revents & events) != 0 || (entry.revents & POLLHUP) != 0;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

void registryGlobal(void *data, wl_registry *, std::uint32_t name, const char *interface,
                    std::uint32_t version)
{
    auto *globals = static_cast<std::vector<Global> *>(data);
    globals->push_back({name, interface != nullptr ? interface : "", version});
}

void registryRemove(void *data, wl_registry *, std::uint32_t name)
{
    auto *globals = static_cast<std::vector<Global> *>(data);
    globals->erase(std::remove_if(globals->begin(), globals->end(),
                                  [&](const Global &g) { return g.name == name; }),
                   globals->end());
}

const wl_registry_listener registryListener = {registryGlobal, registryRemove};

void callbackDone(void *data, wl_callback *, std::uint32_t)
{
    *static_cast<bool *>(data) = true;
}

const wl_callback_listener callbackListener = {callbackDone};

}  // namespace

const Functions *functions()
{
    return loaded.functions();
}

bool Connection::failed() const
{
    return display_ == nullptr || functions_->wl_display_get_error(display_) != 0;
}

bool Connection::connect()
{
    functions_ = functions();
    if (functions_ == nullptr)
        return false;
    const int fd = connectSocket(socketPath());
    if (fd < 0)
        return false;
    // It takes the descriptor, and closes it when it fails.
    display_ = functions_->wl_display_connect_to_fd(fd);
    if (display_ == nullptr)
        return false;
    owner_ = getpid();
    ++generation_;
    registry_ = request(reinterpret_cast<wl_proxy *>(display_), WL_DISPLAY_GET_REGISTRY,
                        &wl_registry_interface, {newId()});
    if (registry_ == nullptr)
        return false;
    listen(registry_, &registryListener, &globals_);
    return roundTrip();
}

bool Connection::open()
{
    if (display_ != nullptr && owner_ != getpid()) {
        // The parent's: its memory is ours to forget, its socket not ours to
        // write to or shut.
        display_ = nullptr;
        registry_ = nullptr;
        proxies_.clear();
        globals_.clear();
    }
    if (display_ != nullptr && !failed())
        return true;
    close();
    if (connect())
        return true;
    close();
    return false;
}

bool Connection::dispatchUntil(const std::function<bool()> &done)
{
    if (!isOpen())
        return false;
    const Functions &f = *functions_;
    const Clock::time_point deadline = Clock::now() + roundTripTimeout;
    const int fd = f.wl_display_get_fd(display_);
    const auto fail = [&] {
        close();
        return false;
    };
    for (;;) {
        if (f.wl_display_dispatch_pending(display_) < 0)
            return fail();
        if (done())
            return true;
        if (f.wl_display_prepare_read(display_) != 0)
            continue;  // events were queued meanwhile
        while (f.wl_display_flush(display_) < 0) {
            if (errno != EAGAIN || !waitFor(fd, POLLOUT, deadline)) {
                f.wl_display_cancel_read(display_);
                return fail();
            }
        }
        if (!waitFor(fd, POLLIN, deadline)) {
            f.wl_display_cancel_read(display_);
            return fail();
        }
        if (f.wl_display_read_events(display_) < 0)
            return fail();
    }
}

bool Connection::roundTrip()
{
    bool answered = false;
    wl_proxy *callback = request(reinterpret_cast<wl_proxy *>(display_), WL_DISPLAY_SYNC,
                                 &wl_callback_interface, {newId()});
    if (callback == nullptr) {
        close();
        return false;
    }
    listen(callback, &callbackListener, &answered);
    const bool ok = dispatchUntil([&] { return answered; });
    if (ok)
        destroy(callback);  // the compositor has let go of it with its done
    return ok;
}

void Connection::close()
{
    if (display_ == nullptr)
        return;
    if (owner_ == getpid()) {
        for (wl_proxy *proxy : proxies_)
            functions_->wl_proxy_destroy(proxy);
        functions_->wl_display_disconnect(display_);
    }
    proxies_.clear();
    globals_.clear();
    registry_ = nullptr;
    display_ = nullptr;
}

const Global *Connection::global(const char *interface) const
{
    for (const Global &g : globals_)
        if (g.interface == interface)
            return &g;
    return nullptr;
}

std::vector<const Global *> Connection::all(const char *interface) const
{
    std::vector<const Global *> found;
    for (const Global &g : globals_)
        if (g.interface == interface)
            found.push_back(&g);
    return found;
}

wl_proxy *Connection::bind(const Global &global, const wl_interface &interface,
                           std::uint32_t version)
{
    const std::uint32_t chosen = std::min(global.version, version);
    wl_argument arguments[] = {unsignedArgument(global.name), {}, unsignedArgument(chosen),
                               newId()};
    arguments[1].s = interface.name;
    if (!isOpen() || registry_ == nullptr)
        return nullptr;
    wl_proxy *made = functions_->wl_proxy_marshal_array_flags(registry_, WL_REGISTRY_BIND,
                                                              &interface, chosen, 0, arguments);
    if (made != nullptr)
        proxies_.push_back(made);
    return made;
}

wl_proxy *Connection::request(wl_proxy *proxy, std::uint32_t opcode, const wl_interface *made,
                              std::initializer_list<wl_argument> arguments)
{
    if (!isOpen() || proxy == nullptr)
        return nullptr;
    std::vector<wl_argument> list(arguments);
    wl_proxy *created = functions_->wl_proxy_marshal_array_flags(
        proxy, opcode, made, functions_->wl_proxy_get_version(proxy), 0, list.data());
    if (made != nullptr && created != nullptr)
        proxies_.push_back(created);
    return made != nullptr ? created : proxy;
}

void Connection::destroy(wl_proxy *proxy, int opcode)
{
    if (proxy == nullptr || !isOpen())
        return;
    const auto kept = std::find(proxies_.begin(), proxies_.end(), proxy);
    if (kept != proxies_.end())
        proxies_.erase(kept);
    if (opcode >= 0)
        functions_->wl_proxy_marshal_array_flags(proxy, static_cast<std::uint32_t>(opcode),
                                                 nullptr, functions_->wl_proxy_get_version(proxy),
                                                 WL_MARSHAL_FLAG_DESTROY, nullptr);
    else
        functions_->wl_proxy_destroy(proxy);
}

void Connection::adopt(wl_proxy *proxy)
{
    if (proxy != nullptr && isOpen())
        proxies_.push_back(proxy);
}

void Connection::listen(wl_proxy *proxy, const void *listener, void *data)
{
    if (proxy != nullptr && isOpen())
        functions_->wl_proxy_add_listener(
            proxy, reinterpret_cast<void (**)(void)>(const_cast<void *>(listener)), data);
}

}  // namespace zentor::platform::wayland
