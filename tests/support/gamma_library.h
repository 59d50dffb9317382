// The library loaded afresh, with the gamma exports as a host calls them:
// for the Linux library's gamma tests, whatever gives it its ramps.
#pragma once

#include "ZentorOptimizer.h"
#include "support/display_rect.h"
#include "support/loaded_module.h"

#include <array>
#include <cstdint>

namespace zentor::test {

// The three channels of 256 entries, red, green then blue.
using GammaElements = std::array<std::uint16_t, 3 * 256>;

class GammaLibrary {
public:
    DisplayRect rect() const { return readRect(ZENTOR_RESOLVE_EXPORT(module_, rectMainDisplay)); }
    void capture() const { ZENTOR_RESOLVE_EXPORT(module_, initMainGAMMARAMP)(); }
    void adjust(float red, float green, float blue, float brightness) const
    {
        ZENTOR_RESOLVE_EXPORT(module_, adjustMainGAMMARAMP)(red, green, blue, brightness);
    }
    GammaElements captured() const
    {
        return read(ZENTOR_RESOLVE_EXPORT(module_, initialGAMMAelement));
    }
    GammaElements current() const
    {
        return read(ZENTOR_RESOLVE_EXPORT(module_, currentGAMMAelement));
    }

private:
    static GammaElements read(decltype(::currentGAMMAelement) *element)
    {
        GammaElements ramp{};
        for (int i = 0; i < 256; ++i)
            element(i, &ramp[i], &ramp[256 + i], &ramp[512 + i]);
        return ramp;
    }

    LoadedModule module_;
};

}  // namespace zentor::test
