// The gamma ramp GetDeviceGammaRamp and SetDeviceGammaRamp exchange, on
// every backend: three channels of 256 16-bit entries, red, green, blue,
// one after the other in one block.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zentor::platform {

inline constexpr std::size_t gammaRampEntries = 256;
using GammaChannel = std::array<std::uint16_t, gammaRampEntries>;
using GammaRamp = std::array<GammaChannel, 3>;
static_assert(sizeof(GammaRamp) == 3 * gammaRampEntries * sizeof(std::uint16_t));

// Entry i is i * 257 in every channel, 0 to 65535: what a display shows
// before anyone adjusts it.
constexpr GammaRamp linearGammaRamp()
{
    GammaRamp ramp{};
    for (GammaChannel &channel : ramp)
        for (std::size_t i = 0; i < gammaRampEntries; ++i)
            channel[i] = static_cast<std::uint16_t>(i * 257);
    return ramp;
}

// The platform refuses a ramp with an all-zero channel (SetDeviceGammaRamp
// answers FALSE, the screen unchanged): no display takes a black channel.
constexpr bool hasBlackChannel(const GammaRamp &ramp)
{
    for (const GammaChannel &channel : ramp) {
        bool black = true;
        for (const std::uint16_t entry : channel)
            black = black && entry == 0;
        if (black)
            return true;
    }
    return false;
}

}  // namespace zentor::platform
