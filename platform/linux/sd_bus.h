// systemd's sd-bus (libsystemd.so.0), loaded the first time the display
// configuration needs it: the few functions used, resolved once into one
// table, and the session bus. sd-bus has no main loop and no process-wide
// state, so a library inside someone else's process may use it.
#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <functional>
#include <utility>

namespace zentor::platform::sdbus {

#define ZENTOR_SD_BUS_FUNCTIONS(X)                                                            \
    X(sd_bus_open_user)                                                                       \
    X(sd_bus_is_open)                                                                         \
    X(sd_bus_is_ready)                                                                        \
    X(sd_bus_close_unref)                                                                     \
    X(sd_bus_process)                                                                         \
    X(sd_bus_wait)                                                                            \
    X(sd_bus_message_new_method_call)                                                         \
    X(sd_bus_call_async)                                                                      \
    X(sd_bus_slot_unref)                                                                      \
    X(sd_bus_message_ref)                                                                     \
    X(sd_bus_message_unref)                                                                   \
    X(sd_bus_message_get_error)                                                               \
    X(sd_bus_message_append)                                                                  \
    X(sd_bus_message_open_container)                                                          \
    X(sd_bus_message_close_container)                                                         \
    X(sd_bus_message_enter_container)                                                         \
    X(sd_bus_message_exit_container)                                                          \
    X(sd_bus_message_read_basic)                                                              \
    X(sd_bus_message_read_array)                                                              \
    X(sd_bus_message_peek_type)                                                               \
    X(sd_bus_message_skip)                                                                    \
    X(sd_bus_error_has_name)                                                                  \
    X(sd_bus_error_copy)                                                                      \
    X(sd_bus_error_free)

struct Functions {
#define ZENTOR_SD_BUS_POINTER(name) decltype(&::name) name;
    ZENTOR_SD_BUS_FUNCTIONS(ZENTOR_SD_BUS_POINTER)
#undef ZENTOR_SD_BUS_POINTER
};

// The table, loaded on the first call; null when the library or one of its
// functions is missing (then every later call says so too, at no cost).
const Functions *functions();

// A message reference of our own, released with the table it came from.
class Message {
public:
    Message() = default;
    Message(const Message &) = delete;
    Message &operator=(const Message &) = delete;
    Message(Message &&other) noexcept : message_(std::exchange(other.message_, nullptr)) {}
    Message &operator=(Message &&other) noexcept
    {
        std::swap(message_, other.message_);
        return *this;
    }
    ~Message();

    sd_bus_message *get() const { return message_; }
    sd_bus_message **receive() { return &message_; }

private:
    sd_bus_message *message_ = nullptr;
};

// How long the work of one export may wait on the bus, all of its calls
// and the connection's handshake together. The compositor answers in
// milliseconds; a hung one, or a bus socket that never answers, must not
// hang the host for sd-bus's defaults (25 s a call, 90 s a handshake).
inline constexpr std::uint64_t exportTimeoutMicroseconds = 3'000'000;

// While one stands, every wait on the bus ends by the instant it fixed; a
// Deadline made while another stands changes nothing. A call made with none
// standing gets one of its own.
class Deadline {
public:
    explicit Deadline(std::uint64_t microseconds = exportTimeoutMicroseconds);
    Deadline(const Deadline &) = delete;
    Deadline &operator=(const Deadline &) = delete;
    ~Deadline();

private:
    bool fixed_ = false;
};

// The session bus as sd_bus_open_user finds it (DBUS_SESSION_BUS_ADDRESS,
// else $XDG_RUNTIME_DIR/bus), opened on first use and again once it has
// closed or the process has forked, its handshake done; null when there is
// none, or when it didn't answer before the deadline.
sd_bus *sessionBus();

// A method call to the object `path` of `destination`, ready for its
// arguments; null message when it can't be made.
Message newCall(const char *destination, const char *path, const char *interface,
                const char *member);

// The outcome of one call: its reply, or the service's error.
struct CallOutcome {
    CallOutcome() = default;
    CallOutcome(const CallOutcome &) = delete;
    CallOutcome &operator=(const CallOutcome &) = delete;
    ~CallOutcome();

    bool errorNamed(const char *name) const;
    const char *errorMessage() const { return error.message; }

    Message reply;
    bool succeeded = false;
    sd_bus_error error{};  // SD_BUS_ERROR_NULL, which C++ can't spell
};

// Makes the call `make` builds (with newCall) on the session bus and waits
// for its reply until the deadline. Every other message that arrives
// meanwhile is let go as it comes, so none piles up between calls; a wait
// that a signal interrupts goes on. A connection found closed (the bus
// daemon restarted) is replaced once, and the call made again on the new one.
void call(const std::function<Message()> &make, CallOutcome &outcome);

}  // namespace zentor::platform::sdbus
