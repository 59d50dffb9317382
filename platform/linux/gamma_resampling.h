// Between the platform's 256 entries per channel and a CRTC's gamma size,
// which is 256 on many X servers but 1024 or 4096 on many GPUs. At 256 both
// directions copy, so such a server gets exactly the ramp computed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zentor::platform::xcb {

inline constexpr std::size_t platformRampEntries = 256;

// For each of the 256 entries, the CRTC entry nearest to i * (size - 1) / 255
// (halves round up). `size` is at least 1.
inline void readResampled(const std::uint16_t *crtc, std::size_t size, std::uint16_t *platform)
{
    const std::size_t last = platformRampEntries - 1;
    for (std::size_t i = 0; i < platformRampEntries; ++i)
        platform[i] = crtc[(2 * i * (size - 1) + last) / (2 * last)];
}

// Fills the CRTC's `size` entries by linear interpolation between the 256,
// rounded to the nearest: a linear ramp stays linear. `size` is at least 1.
inline void writeResampled(const std::uint16_t *platform, std::size_t size, std::uint16_t *crtc)
{
    if (size == 1) {
        crtc[0] = platform[0];
        return;
    }
    const std::uint64_t span = size - 1;
    const std::uint64_t last = platformRampEntries - 1;
    for (std::size_t j = 0; j < size; ++j) {
        // Entry j sits at j * 255 / span on the platform's scale.
        const std::uint64_t at = j * last;
        const std::size_t below = static_cast<std::size_t>(at / span);
        const std::uint64_t past = at % span;
        if (past == 0) {
            crtc[j] = platform[below];
            continue;
        }
        const std::uint64_t low = platform[below];
        const std::uint64_t high = platform[below + 1];
        crtc[j] = static_cast<std::uint16_t>((low * (span - past) + high * past + span / 2) / span);
    }
}

}  // namespace zentor::platform::xcb
