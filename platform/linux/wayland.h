// A Wayland compositor, as the scaling and gamma families reach it:
// libwayland-client (libwayland-client.so.0) loaded at run time, its few
// functions resolved once into one table, and a connection of a family's
// own. Requests go through the table, never through the inline functions of
// wayland-scanner's headers, which call libwayland-client's symbols by name;
// the interfaces are our own copies, generated at build time.
#pragma once

#include <wayland-client-core.h>

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <list>
#include <string>
#include <vector>

namespace zentor::platform::wayland {

#define ZENTOR_WAYLAND_FUNCTIONS(X)                                                           \
    X(wl_display_connect_to_fd)                                                               \
    X(wl_display_disconnect)                                                                  \
    X(wl_display_get_fd)                                                                      \
    X(wl_display_get_error)                                                                   \
    X(wl_display_flush)                                                                       \
    X(wl_display_prepare_read)                                                                \
    X(wl_display_cancel_read)                                                                 \
    X(wl_display_read_events)                                                                 \
    X(wl_display_dispatch_pending)                                                            \
    X(wl_proxy_marshal_array_flags)                                                           \
    X(wl_proxy_add_listener)                                                                  \
    X(wl_proxy_destroy)                                                                       \
    X(wl_proxy_get_version)

struct Functions {
#define ZENTOR_WAYLAND_POINTER(name) decltype(&::name) name;
    ZENTOR_WAYLAND_FUNCTIONS(ZENTOR_WAYLAND_POINTER)
#undef ZENTOR_WAYLAND_POINTER
};

// The table, loaded on the first call; null when the library or one of its
// functions is missing (then every later call says so too, at no cost).
const Functions *functions();

// How long one round trip may take. A compositor answers in milliseconds;
// a hung one must not hang the host.
inline constexpr std::chrono::milliseconds roundTripTimeout{3000};

// A global the compositor advertises.
struct Global {
    std::uint32_t name;
    std::string interface;
    std::uint32_t version;
};

// One family's connection to the compositor WAYLAND_DISPLAY names (in
// XDG_RUNTIME_DIR unless it is a path). Never WAYLAND_SOCKET: a descriptor
// handed to the process is the host's connection, not ours. The descriptor
// is 3 or above and closed on exec; a connection opened before a fork is
// left alone in the child, which opens its own.
class Connection {
public:
    Connection() = default;
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;
    ~Connection() { close(); }

    // Open (again, after a failure, a close or a fork) with the registry
    // read; false when there is no library, no compositor, or no answer in
    // time. A family binds its objects again when generation() moved.
    bool open();

    // Sends what is queued and dispatches events until `done` holds,
    // waiting at most roundTripTimeout; a failure or a timeout closes the
    // connection (its later events would be read by no one).
    bool dispatchUntil(const std::function<bool()> &done);

    // A sync request and its answer: every event the compositor sent
    // before it has been dispatched.
    bool roundTrip();

    // Destroys every object of the connection and closes it. A family's
    // pointers into it are stale once generation() or isOpen() tells so.
    void close();

    bool isOpen() const { return display_ != nullptr && owner_ == getpid(); }
    bool failed() const;

    const Global *global(const char *interface) const;
    std::vector<const Global *> all(const char *interface) const;

    // Binds a global at the lower of its version and `version`; keeps it
    // for close.
    wl_proxy *bind(const Global &global, const wl_interface &interface, std::uint32_t version);

    // A request on `proxy`; the new object's interface when it makes one.
    // What it makes is destroyed by close unless the caller destroys it.
    wl_proxy *request(wl_proxy *proxy, std::uint32_t opcode, const wl_interface *made,
                      std::initializer_list<wl_argument> arguments);
    // A destructor request (opcode), or none (-1), and the proxy gone.
    void destroy(wl_proxy *proxy, int opcode = -1);
    // Listens with `listener` (a wayland-scanner listener struct).
    void listen(wl_proxy *proxy, const void *listener, void *data);
    // An object the compositor made (a new_id of an event), destroyed by
    // close unless the caller destroys it.
    void adopt(wl_proxy *proxy);

    // Counts the connections opened in this load.
    std::uint32_t generation() const { return generation_; }

private:
    bool connect();

    const Functions *functions_ = nullptr;
    wl_display *display_ = nullptr;
    wl_proxy *registry_ = nullptr;
    std::vector<Global> globals_;
    std::vector<wl_proxy *> proxies_;
    pid_t owner_ = 0;
    std::uint32_t generation_ = 0;
};

// Keeps one item per global of `interface`: an item whose global is gone is
// dropped (`drop` destroys its objects first), one is made for each new
// global (`bind` binds and listens); then, when any was made, a round trip
// so that each has its first events. False on a failure.
template <typename Item, typename Drop, typename Bind>
bool followGlobals(Connection &connection, const char *interface, std::list<Item> &items,
                   const Drop &drop, const Bind &bind)
{
    const std::vector<const Global *> globals = connection.all(interface);
    const auto advertised = [&](std::uint32_t name) {
        for (const Global *g : globals)
            if (g->name == name)
                return true;
        return false;
    };
    items.remove_if([&](Item &item) {
        if (advertised(item.global))
            return false;
        drop(item);
        return true;
    });
    bool made = false;
    for (const Global *global : globals) {
        bool known = false;
        for (const Item &item : items)
            known = known || item.global == global->name;
        if (known)
            continue;
        Item &item = items.emplace_back();
        item.global = global->name;
        bind(item, *global);
        made = true;
    }
    return !made || connection.roundTrip();
}

// The proxy as wl_argument's object member wants it.
inline wl_argument object(wl_proxy *proxy)
{
    wl_argument a;
    a.o = reinterpret_cast<wl_object *>(proxy);
    return a;
}
inline wl_argument unsignedArgument(std::uint32_t value)
{
    wl_argument a;
    a.u = value;
    return a;
}
inline wl_argument signedArgument(std::int32_t value)
{
    wl_argument a;
    a.i = value;
    return a;
}
inline wl_argument fixedArgument(double value)
{
    wl_argument a;
    a.f = wl_fixed_from_double(value);
    return a;
}
inline wl_argument fdArgument(int fd)
{
    wl_argument a;
    a.h = fd;
    return a;
}
// The slot of a new_id: libwayland fills it.
inline wl_argument newId()
{
    return object(nullptr);
}

}  // namespace zentor::platform::wayland
