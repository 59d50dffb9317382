// The null backend's library as a host meets it: a machine with no display,
// no display configuration and no GPU, on which every family refuses as
// it does on such a Windows machine, printing what it prints there.
#include "support/display_rect.h"
#include "support/gpu_name.h"
#include "support/loaded_module_test.h"
#include "support/stdout_capture.h"

#include <array>

namespace zentor::test {
namespace {

using NullBackend = LoadedModuleTest;

TEST_F(NullBackend, TheGpuFamilyFindsNoDriverAndAnswersNothing)
{
    StdoutCapture printed;
    EXPECT_EQ(ZENTOR_EXPORT(ZentorNV_Initialize)(), -2);
    EXPECT_EQ(ZENTOR_EXPORT(ZentorNV_Initialize)(), -2);
    EXPECT_EQ(ZENTOR_EXPORT(ZentorNV_GPUCount)(), -1);
    EXPECT_EQ(ZENTOR_EXPORT(ZentorNV_GPUxGetHandle)(0), -1);
    EXPECT_EQ(readGpuName(ZENTOR_EXPORT(ZentorNV_GPUxFullNameByChar)), "");
    EXPECT_EQ(ZENTOR_EXPORT(ZentorNV_GPUxCoreCount)(), -1);
    EXPECT_EQ(ZENTOR_EXPORT(ZentorNV_GPUxDedicatedVideoMemory)(), -1);
    EXPECT_EQ(ZENTOR_EXPORT(ZentorNV_GPUxAvailableDedicatedVideoMemory)(), -1);
    EXPECT_EQ(ZENTOR_EXPORT(ZentorNV_GPUxUtilization)(), -1);
    EXPECT_EQ(printed.finish(), "");
}

TEST_F(NullBackend, TheGammaFamilyCapturesNoRampAndChangesNothing)
{
    StdoutCapture printed;
    ZENTOR_EXPORT(initMainGAMMARAMP)();
    // No monitor: the edges as the host left them, a count of none.
    EXPECT_EQ(readRect(ZENTOR_EXPORT(rectMainDisplay)), DisplayRect{.count = 0});
    ZENTOR_EXPORT(adjustMainGAMMARAMP)(2.0f, 2.0f, 2.0f, 1.0f);
    for (const int index : {0, 128, 255}) {
        std::array<std::uint16_t, 3> initial{1, 1, 1}, current{1, 1, 1};
        ZENTOR_EXPORT(initialGAMMAelement)(index, &initial[0], &initial[1], &initial[2]);
        ZENTOR_EXPORT(currentGAMMAelement)(index, &current[0], &current[1], &current[2]);
        EXPECT_EQ(initial, (std::array<std::uint16_t, 3>{})) << index;
        EXPECT_EQ(current, (std::array<std::uint16_t, 3>{})) << index;
    }
    EXPECT_EQ(printed.finish(), "");
}

TEST_F(NullBackend, TheScalingFamilyFindsNoBuiltInDisplay)
{
    StdoutCapture grabbing;
    EXPECT_EQ(ZENTOR_EXPORT(grabMainScreen)(), -1);
    EXPECT_EQ(grabbing.finish(), "DpiHelper::GetPathsAndModes() failed");

    StdoutCapture setting;
    EXPECT_FALSE(ZENTOR_EXPORT(setMainScreenScaling)(150));
    EXPECT_EQ(setting.finish(), "setting dpi scale to 150: DpiHelper::GetPathsAndModes() failed\r\n"
                                "GPU=0.0,Desktop_Index_In_GPU=0,Monitor=N/A\r\n");
    EXPECT_EQ(ZENTOR_EXPORT(getMainScreenScaling)(), 100);
}

}  // namespace
}  // namespace zentor::test
