// The gamma family on the Linux library, on a machine without a display:
// the primary monitor is never captured, and nothing reaches a screen.
#include "ZentorOptimizer.h"
#include "support/loaded_module.h"

#include <gtest/gtest.h>

namespace zentor::test {
namespace {

TEST(LinuxGammaWithoutDisplay, TheMonitorIsNotCapturedAndTheRampsStayZero)
{
    LoadedModule module;
    ZENTOR_RESOLVE_EXPORT(module, initMainGAMMARAMP)();
    std::int16_t right = 7, top = 7, left = 7, bottom = 7, count = 7;
    EXPECT_FALSE(ZENTOR_RESOLVE_EXPORT(module, rectMainDisplay)(&right, &top, &left, &bottom,
                                                                &count));
    EXPECT_EQ(count, 0);
    // The edges are written only for a captured monitor.
    EXPECT_EQ(right, 7);
    EXPECT_EQ(bottom, 7);

    ZENTOR_RESOLVE_EXPORT(module, adjustMainGAMMARAMP)(0.5f, 1.0f, 2.0f, 0.8f);
    for (const auto read : {ZENTOR_RESOLVE_EXPORT(module, initialGAMMAelement),
                            ZENTOR_RESOLVE_EXPORT(module, currentGAMMAelement)}) {
        std::uint16_t red = 1, green = 1, blue = 1;
        read(255, &red, &green, &blue);
        EXPECT_EQ(red, 0);
        EXPECT_EQ(green, 0);
        EXPECT_EQ(blue, 0);
    }
}

}  // namespace
}  // namespace zentor::test
