#include "tools/zentor/screen.h"

#include "platform/windows_api.h"

namespace zentor::cli {

bool offerRamp(const Ramp &ramp)
{
    const HDC screen = GetDC(nullptr);
    if (screen == nullptr)
        return false;
    // The platform's layout is the same: three channels of 256 WORDs.
    static_assert(sizeof(Ramp) == 3 * 256 * sizeof(WORD));
    Ramp offered = ramp;
    const bool taken = SetDeviceGammaRamp(screen, offered.data()) != FALSE;
    ReleaseDC(nullptr, screen);
    return taken;
}

}  // namespace zentor::cli
