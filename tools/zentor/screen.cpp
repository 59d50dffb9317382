#include "tools/zentor/screen.h"

namespace zentor::cli {

bool offerRamp(const Library &library, const Ramp &ramp)
{
    const Family<ScreenCalls> calls = library.screen();
    if (!calls.exports)
        return false;
    const HDC screen = calls.exports->getDC(nullptr);
    if (screen == nullptr)
        return false;
    // The platform's layout is the same: three channels of 256 WORDs.
    static_assert(sizeof(Ramp) == 3 * 256 * sizeof(WORD));
    Ramp offered = ramp;
    const bool taken = calls.exports->setRamp(screen, offered.data()) != FALSE;
    calls.exports->releaseDC(nullptr, screen);
    return taken;
}

}  // namespace zentor::cli
