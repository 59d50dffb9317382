// The GPU family on the Linux library, on a machine without the NVIDIA
// driver: the driver interface's "library not found", and nothing after.
#include "ZentorOptimizer.h"
#include "support/loaded_module.h"

#include <gtest/gtest.h>

namespace zentor::test {
namespace {

constexpr std::int32_t libraryNotFound = -2;

TEST(LinuxGpuWithoutDriver, InitialisationFindsNoLibraryAndEveryQueryRefuses)
{
    LoadedModule module;
    EXPECT_EQ(ZENTOR_RESOLVE_EXPORT(module, ZentorNV_Initialize)(), libraryNotFound);
    // Asked again, the answer is the same: nothing was left half set up.
    EXPECT_EQ(ZENTOR_RESOLVE_EXPORT(module, ZentorNV_Initialize)(), libraryNotFound);
    EXPECT_EQ(ZENTOR_RESOLVE_EXPORT(module, ZentorNV_GPUCount)(), -1);
    EXPECT_EQ(ZENTOR_RESOLVE_EXPORT(module, ZentorNV_GPUxGetHandle)(0), -1);
    EXPECT_EQ(ZENTOR_RESOLVE_EXPORT(module, ZentorNV_GPUxFullNameByChar)(0), '\0');
    EXPECT_EQ(ZENTOR_RESOLVE_EXPORT(module, ZentorNV_GPUxCoreCount)(), -1);
    EXPECT_EQ(ZENTOR_RESOLVE_EXPORT(module, ZentorNV_GPUxDedicatedVideoMemory)(), -1);
    EXPECT_EQ(ZENTOR_RESOLVE_EXPORT(module, ZentorNV_GPUxAvailableDedicatedVideoMemory)(), -1);
    EXPECT_EQ(ZENTOR_RESOLVE_EXPORT(module, ZentorNV_GPUxUtilization)(), -1);
}

}  // namespace
}  // namespace zentor::test
