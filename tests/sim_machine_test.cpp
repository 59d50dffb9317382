// The simulated machine's own controls, as tests and benchmarks use them.
#include "support/loaded_module.h"

namespace zentor::test {
namespace {

using sim::Call;

class SimMachineTest : public ModuleTest {
protected:
    void TearDown() override
    {
        sim::setRecording(true);
        ModuleTest::TearDown();
    }
};

TEST_F(SimMachineTest, WithRecordingOffCallsAreCountedButNotKept)
{
    sim::load(sim::defaultMachine());
    ASSERT_EQ(EXPORT(ZentorNV_Initialize)(), 0);
    ASSERT_EQ(EXPORT(ZentorNV_GPUCount)(), 1);
    sim::clearRecord();

    sim::setRecording(false);
    EXPECT_EQ(EXPORT(ZentorNV_GPUxCoreCount)(), 3072);
    EXPECT_EQ(EXPORT(ZentorNV_GPUxUtilization)(), 17);
    EXPECT_TRUE(sim::calls().empty());
    EXPECT_EQ(sim::callCount(Call::NvGetGpuCoreCount), 1);
    EXPECT_EQ(sim::callCount(Call::NvGetDynamicPstatesInfoEx), 1);

    // Loading a machine keeps the setting; turning it on records again,
    // bytes and all.
    sim::load(sim::defaultMachine());
    ASSERT_EQ(EXPORT(ZentorNV_Initialize)(), 0);
    EXPECT_TRUE(sim::calls().empty());
    sim::setRecording(true);
    EXPECT_EQ(EXPORT(ZentorNV_GPUxDedicatedVideoMemory)(), 8 * 1024 * 1024);
    const auto asked = sim::callsOf(Call::NvGetMemoryInfo);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].bytes.size(), sizeof(NV_DISPLAY_DRIVER_MEMORY_INFO_V3));
    EXPECT_EQ(asked[0].result, NVAPI_OK);
}

}  // namespace
}  // namespace zentor::test
