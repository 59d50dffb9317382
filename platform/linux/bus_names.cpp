/*
 * Asks the bus itself, through GetNameOwner, who holds a name, and copies the answer out; no
 * library, a failed call and an unreadable reply all come back as nullopt.
 */
#include "platform/linux/bus_names.h"

#include "platform/linux/sd_bus.h"

namespace zentor::platform::sdbus {

std::optional<std::string> nameOwner(const char *name)
{
    const Functions *loaded = functions();
    if (loaded == nullptr)
        return std::nullopt;
    const Functions &f = *loaded;
    CallOutcome outcome;
    sdbus::call(
        [&] {
            Message call = newCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                   "org.freedesktop.DBus", "GetNameOwner");
            if (call.get() != nullptr && f.sd_bus_message_append(call.get(), "s", name) < 0)
                return Message();
            return call;
        },
        outcome);
    const char *owner = nullptr;
    if (!outcome.succeeded ||
        f.sd_bus_message_read_basic(outcome.reply.get(), 's', &owner) <= 0 || owner == nullptr)
        return std::nullopt;
    // The text belongs to the reply message, so it is copied before outcome goes.
    return std::string(owner);
}

}  // namespace zentor::platform::sdbus
