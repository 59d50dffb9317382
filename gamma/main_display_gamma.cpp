// The gamma family: the primary monitor's description, a screen device
// context, the ramp captured from it and the ramp last computed from that.
#include "ZentorOptimizer.h"
#include "gamma/ramp_transform.h"
#include "platform/seam.h"

#include <cstdint>

namespace {

using zentor::gamma::RampSetting;
using zentor::gamma::transformRamp;
using zentor::platform::GammaRamp;

constexpr int rampEntries = zentor::platform::gammaRampEntries;

bool mainDisplayCaptured = false;
std::int16_t monitorCount = 0;
HDC screenDC = nullptr;  // held from the first initialisation on
MONITORINFOEXW mainMonitorInfo = {};
GammaRamp initialRamp = {};
GammaRamp currentRamp = {};

constexpr std::int32_t neutralTemperature = 6500;  // white point (1, 1, 1)
constexpr int applyAttempts = 10;

std::int16_t low16(LONG coordinate)
{
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(coordinate));
}

// Writes nothing for an index outside the ramp rather than reading past it.
void readElement(const GammaRamp &ramp, std::int32_t index, std::uint16_t *red,
                 std::uint16_t *green, std::uint16_t *blue)
{
    if (index < 0 || index >= rampEntries)
        return;
    const auto entry = static_cast<std::size_t>(index);
    *red = ramp[0][entry];
    *green = ramp[1][entry];
    *blue = ramp[2][entry];
}

}  // namespace

extern "C" {

void initMainGAMMARAMP(void)
{
    const HMONITOR primary = MonitorFromWindow(nullptr, MONITOR_DEFAULTTOPRIMARY);
    mainMonitorInfo.cbSize = sizeof(MONITORINFOEXW);
    if (!GetMonitorInfoW(primary, &mainMonitorInfo))
        return;

    // The context being replaced is released first: repeated initialisations
    // would otherwise leak one each, and the platform may hand the same
    // screen context out again.
    if (screenDC != nullptr)
        ReleaseDC(nullptr, screenDC);
    screenDC = GetDC(nullptr);
    if (screenDC == nullptr)
        return;

    // Not judged: a display whose ramp can't be read still counts as
    // captured, with the ramp read before (all zero if none was).
    GetDeviceGammaRamp(screenDC, initialRamp.data());
    mainDisplayCaptured = true;
    monitorCount = 1;
}

void adjustMainGAMMARAMP(float redGamma, float greenGamma, float blueGamma, float brightness)
{
    const RampSetting setting{neutralTemperature, {redGamma, greenGamma, blueGamma}, brightness};
    // Always from the captured ramp: adjustments never build on one another.
    currentRamp = initialRamp;
    transformRamp(currentRamp[0].data(), currentRamp[1].data(), currentRamp[2].data(),
                  rampEntries, setting);
    for (int attempt = 0; attempt < applyAttempts; ++attempt)
        if (SetDeviceGammaRamp(screenDC, currentRamp.data()))
            break;
}

void currentGAMMAelement(std::int32_t index, std::uint16_t *red, std::uint16_t *green,
                         std::uint16_t *blue)
{
    readElement(currentRamp, index, red, green, blue);
}

void initialGAMMAelement(std::int32_t index, std::uint16_t *red, std::uint16_t *green,
                         std::uint16_t *blue)
{
    readElement(initialRamp, index, red, green, blue);
}

bool rectMainDisplay(std::int16_t *right, std::int16_t *top, std::int16_t *left,
                     std::int16_t *bottom, std::int16_t *count)
{
    *count = monitorCount;
    if (mainDisplayCaptured) {
        const RECT &rect = mainMonitorInfo.rcMonitor;
        *right = low16(rect.right);
        *top = low16(rect.top);
        *left = low16(rect.left);
        *bottom = low16(rect.bottom);
    }
    return mainDisplayCaptured;
}

}  // extern "C"
