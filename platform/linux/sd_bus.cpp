#include "platform/linux/sd_bus.h"

#include <dlfcn.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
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

    ~Loaded()
    {
        dropBus();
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

    // The bus, its handshake done within the deadline; null when there is
    // none, or it didn't answer in time (then it is let go).
    sd_bus *bus();

private:
    // Looks up every name even after one is missing, but a single null keeps complete_ false, so a
    // partly filled table is never handed out.
    void load()
    {
        handle_ = dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr)
            return;
        bool all = true;
#define ZENTOR_SD_BUS_RESOLVE(name)                                                           \
    functions_.name = reinterpret_cast<decltype(functions_.name)>(dlsym(handle_, #name));     \
    all = all && functions_.name != nullptr;
        ZENTOR_SD_BUS_FUNCTIONS(ZENTOR_SD_BUS_RESOLVE)
#undef ZENTOR_SD_BUS_RESOLVE
        complete_ = all;
    }

    // Closed without a flush: a flush waits, with no bound, for a handshake
    // that may never end, and nothing the module sends needs one (every call
    // waits for its reply).
    void dropBus()
    {
        if (bus_ != nullptr && owner_ == getpid())
            functions_.sd_bus_close_unref(bus_);
        bus_ = nullptr;
    }

    void *handle_ = nullptr;
    bool tried_ = false;
    bool complete_ = false;
    Functions functions_{};
    sd_bus *bus_ = nullptr;
    pid_t owner_ = 0;
};

Loaded loaded;

// The instant, on the monotonic clock in microseconds, that every wait ends
// by; 0 while no Deadline stands.
std::uint64_t deadlineAt = 0;

std::uint64_t nowMicroseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000u +
           static_cast<std::uint64_t>(now.tv_nsec) / 1'000u;
}

// What is left of the deadline; 0 once it has passed.
std::uint64_t remaining()
{
    const std::uint64_t now = nowMicroseconds();
    return deadlineAt > now ? deadlineAt - now : 0;
}

// Lets sd-bus work through what has arrived, one message at a time (a
// message nothing waits for is let go as it is taken), until `done` holds;
// false when the connection failed or the deadline passed first. A wait a
// signal interrupted (a host's handler without SA_RESTART) goes on.
template <typename Done>
bool pump(const Functions &f, sd_bus *bus, Done done)
{
    for (;;) {
        if (done())
            return true;
        if (remaining() == 0)
            return false;
        int status = f.sd_bus_process(bus, nullptr);
        if (status > 0 || status == -EINTR)
            continue;
        if (status < 0)
            return false;
        if (done())
            return true;
        const std::uint64_t left = remaining();
        if (left == 0)
            return false;
        status = f.sd_bus_wait(bus, left);
        if (status < 0 && status != -EINTR)
            return false;
    }
}

// Lets go of every message that has arrived, within the deadline.
void drain(const Functions &f, sd_bus *bus)
{
    while (remaining() > 0) {
        const int status = f.sd_bus_process(bus, nullptr);
        if (status <= 0 && status != -EINTR)
            return;
    }
}

sd_bus *Loaded::bus()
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
    // sd-bus would wait for the handshake without the call's timeout.
    if (!pump(*f, bus_, [&] { return f->sd_bus_is_ready(bus_) > 0; })) {
        dropBus();
        return nullptr;
    }
    return bus_;
}

// Takes the reply (or the error) the call awaited.
int takeReply(sd_bus_message *reply, void *userdata, sd_bus_error *)
{
    const Functions &f = *loaded.functions();
    auto &outcome = *static_cast<CallOutcome *>(userdata);
    *outcome.reply.receive() = f.sd_bus_message_ref(reply);
    const sd_bus_error *error = f.sd_bus_message_get_error(reply);
    outcome.succeeded = error == nullptr;
    if (error != nullptr)
        f.sd_bus_error_copy(&outcome.error, error);
    return 0;
}

}  // namespace

Deadline::Deadline(std::uint64_t microseconds)
{
    if (deadlineAt != 0)
        return;
    deadlineAt = nowMicroseconds() + microseconds;
    fixed_ = true;
}

Deadline::~Deadline()
{
    if (fixed_)
        deadlineAt = 0;
}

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
    const Deadline own;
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
    // An outcome can exist where the library never loaded, hence the test. The reply member is
    // released after this body.
    if (const Functions *f = functions())
        f->sd_bus_error_free(&error);
}

void call(const std::function<Message()> &make, CallOutcome &outcome)
{
    const Deadline own;
    for (int attempt = 0; attempt < 2; ++attempt) {
        sd_bus *bus = sessionBus();
        if (bus == nullptr)
            return;
        const Functions &f = *functions();
        // What came since the last call goes first; it may be the news
        // that the connection closed.
        drain(f, bus);
        if (f.sd_bus_is_open(bus) <= 0) {
            bus = sessionBus();
            if (bus == nullptr)
                return;
        }

        const Message message = make();
        const std::uint64_t left = remaining();
        if (message.get() == nullptr || left == 0)
            return;
        sd_bus_slot *slot = nullptr;
        if (f.sd_bus_call_async(bus, &slot, message.get(), &takeReply, &outcome, left) >= 0) {
            const bool replied = pump(f, bus, [&] { return outcome.reply.get() != nullptr; });
            // Unreferenced, a call that is still waiting stops: its late
            // reply is let go like any other message.
            f.sd_bus_slot_unref(slot);
            if (replied && (outcome.succeeded || f.sd_bus_is_open(bus) > 0))
                return;
        }
        // The connection closed under the call: once more on a new one.
        if (f.sd_bus_is_open(bus) > 0)
            return;
        outcome.succeeded = false;
        f.sd_bus_error_free(&outcome.error);
        outcome.reply = Message();
    }
}

}  // namespace zentor::platform::sdbus
