#include "tools/zentor/screen.h"

namespace zentor::cli {

// The platform keeps a ramp set until another one is.
bool rampLastsWhileLoaded()
{
    return false;
}

}  // namespace zentor::cli
