/*
 * Picks the apply method by comparing the owners of two bus names; a missing shell returns first,
 * since two nullopts compare equal.
 */
#include "platform/linux/apply_method.h"

#include "platform/linux/bus_names.h"
#include "platform/linux/display_config.h"

namespace zentor::platform::displayconfig {

std::uint32_t applyMethod()
{
    const std::optional<std::string> shell = sdbus::nameOwner("org.gnome.Shell");
    if (!shell)
        return persistentMethod;
    return shell == sdbus::nameOwner(service) ? temporaryMethod : persistentMethod;
}

}  // namespace zentor::platform::displayconfig
