// The scaling family on the Linux library, on a machine whose display
// configuration can't be read: no built-in display, said as on Windows.
#include "ZentorOptimizer.h"
#include "support/loaded_module.h"
#include "support/stdout_capture.h"

#include <gtest/gtest.h>

namespace zentor::test {
namespace {

TEST(LinuxScalingWithoutDisplayConfiguration, NoBuiltInDisplayIsFound)
{
    LoadedModule module;
    StdoutCapture grabbing;
    EXPECT_EQ(ZENTOR_RESOLVE_EXPORT(module, grabMainScreen)(), -1);
    EXPECT_EQ(grabbing.finish(), "DpiHelper::GetPathsAndModes() failed");

    StdoutCapture setting;
    EXPECT_FALSE(ZENTOR_RESOLVE_EXPORT(module, setMainScreenScaling)(150));
    // The display remembered is none: its name can't be read either.
    EXPECT_EQ(setting.finish(), "setting dpi scale to 150: DpiHelper::GetPathsAndModes() failed\r\n"
                                "GPU=0.0,Desktop_Index_In_GPU=0,Monitor=N/A\r\n");
    EXPECT_EQ(ZENTOR_RESOLVE_EXPORT(module, getMainScreenScaling)(), 100);
}

}  // namespace
}  // namespace zentor::test
