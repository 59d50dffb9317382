#include "platform/linux/sd_bus.h"

#include <unistd.h>

#include <cstring>

namespace zentor::platform::sdbus {

namespace {

// The library and the connection, let go of when the module is unloaded:
// the connection first, while the library that closes it is still there.
class Loaded {
public:
    Loaded(const Loaded &) = delete;
    Loaded &operator=(const Loaded &) = delete;
    Loaded() = default;

    ~Loaded() { dropBus(); }

    const Functions *functions() { return library_.functions(); }

    sd_bus *bus()
    {
        const Functions *f = functions();
        if (f == nullptr)
            return nullptr;
        // A connection of the parent's can't be used, nor closed, in a child.
        if (bus_ != nullptr && owner_ != getpid())
            bus_ = nullptr;
        if (bus_ != nullptr && f->sd_bus_is_open(bus_) <= 0)
            dropBus();
        if (bus_ == nullptr) {
            sd_bus *opened = nullptr;
            if (f->sd_bus_open_user(&opened) < 0)
                return nullptr;
            bus_ = opened;
            owner_ = getpid();
        }
        return bus_;
    }

private:
    void dropBus()
    {
        if (bus_ != nullptr && owner_ == getpid())
            library_.loaded()->sd_bus_flush_close_unref(bus_);
        bus_ = nullptr;
    }

    SystemLibrary<Functions> library_{"libsystemd.so.0", Attempts::once};
    sd_bus *bus_ = nullptr;
    pid_t owner_ = 0;
};

Loaded loaded;

}  // namespace

const Functions *functions()
{
    return loaded.functions();
}

Message::~Message()
{
    // A message exists only where the table did.
    if (message_ != nullptr)
        loaded.functions()->sd_bus_message_unref(message_);
}

sd_bus *sessionBus()
{
    return loaded.bus();
}

Message newCall(const char *destination, const char *path, const char *interface,
                const char *member)
{
    Message message;
    if (sd_bus *bus = sessionBus())
        if (functions()->sd_bus_message_new_method_call(bus, message.receive(), destination,
                                                         path, interface, member) < 0)
            return Message();
    return message;
}

bool CallOutcome::errorNamed(const char *name) const
{
    return !succeeded && functions()->sd_bus_error_has_name(&error, name) > 0;
}

CallOutcome::~CallOutcome()
{
    if (const Functions *f = functions())
        f->sd_bus_error_free(&error);
}

void call(const Message &call, CallOutcome &outcome)
{
    sd_bus *bus = sessionBus();
    if (bus == nullptr || call.get() == nullptr)
        return;
    outcome.succeeded = functions()->sd_bus_call(bus, call.get(), callTimeoutMicroseconds,
                                                 &outcome.error, outcome.reply.receive()) >= 0;
}

}  // namespace zentor::platform::sdbus
