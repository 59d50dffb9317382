// Who owns a name on the session bus: what tells the desktop's services
// apart, and one of them from the same one started again.
#pragma once

#include <optional>
#include <string>

namespace zentor::platform::sdbus {

// The unique name of the connection that owns `name`; nullopt when nobody
// does, or there is no bus.
std::optional<std::string> nameOwner(const char *name);

}  // namespace zentor::platform::sdbus
