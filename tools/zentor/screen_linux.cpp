#include "tools/zentor/screen.h"

#include "platform/linux/wlr_gamma.h"

namespace zentor::cli {

// The library answers gamma from wlroots' control wherever the compositor
// offers it, as this copy of its calls does.
bool rampLastsWhileLoaded()
{
    return platform::wlrgamma::offered();
}

}  // namespace zentor::cli
