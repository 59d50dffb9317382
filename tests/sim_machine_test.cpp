// The simulated machine's own controls, as tests and benchmarks use them.
#include "support/module_test.h"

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
    ASSERT_EQ(ZENTOR_EXPORT(ZentorNV_Initialize)(), 0);
    ASSERT_EQ(ZENTOR_EXPORT(ZentorNV_GPUCount)(), 1);
    sim::clearRecord();

    sim::setRecording(false);
    EXPECT_EQ(ZENTOR_EXPORT(ZentorNV_GPUxCoreCount)(), 3072);
    EXPECT_EQ(ZENTOR_EXPORT(ZentorNV_GPUxUtilization)(), 17);
    EXPECT_TRUE(sim::calls().empty());
    EXPECT_EQ(sim::callCount(Call::NvGetGpuCoreCount), 1);
    EXPECT_EQ(sim::callCount(Call::NvGetDynamicPstatesInfoEx), 1);

    // Loading a machine keeps the setting; turning it on records again,
    // bytes and all.
    sim::load(sim::defaultMachine());
    ASSERT_EQ(ZENTOR_EXPORT(ZentorNV_Initialize)(), 0);
    EXPECT_TRUE(sim::calls().empty());
    sim::setRecording(true);
    EXPECT_EQ(ZENTOR_EXPORT(ZentorNV_GPUxDedicatedVideoMemory)(), 8 * 1024 * 1024);
    const auto asked = sim::callsOf(Call::NvGetMemoryInfo);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].bytes.size(), sizeof(NV_DISPLAY_DRIVER_MEMORY_INFO_V3));
    EXPECT_EQ(asked[0].result, NVAPI_OK);
}

// The screen takes what a display takes: a ramp with a black channel is
// refused and leaves the ramp in force as it was.
TEST(SimScreen, RefusesARampWithAnAllZeroChannel)
{
    struct Case {
        const char *what;
        std::size_t blackChannel;  // 3: none
        bool taken;
    };
    const Case cases[] = {
        {"no black channel", 3, true},
        {"red black", 0, false},
        {"green black", 1, false},
        {"blue black", 2, false},
    };
    for (const Case &c : cases) {
        sim::load(sim::defaultMachine());
        const sim::GammaRamp before = sim::machine().monitor.ramp;
        sim::GammaRamp offered{};
        for (std::size_t i = 0; i < offered.size(); ++i)
            offered[i] = i / 256 == c.blackChannel ? 0 : static_cast<WORD>(i % 256 * 100);
        HDC dc = GetDC(nullptr);
        EXPECT_EQ(SetDeviceGammaRamp(dc, offered.data()) != FALSE, c.taken) << c.what;
        EXPECT_EQ(sim::machine().monitor.ramp, c.taken ? offered : before) << c.what;
        ReleaseDC(nullptr, dc);
    }
    // A channel of one non-zero entry is not black.
    sim::load(sim::defaultMachine());
    sim::GammaRamp nearlyBlack{};
    nearlyBlack[255] = nearlyBlack[256 + 255] = nearlyBlack[512 + 255] = 1;
    HDC dc = GetDC(nullptr);
    EXPECT_NE(SetDeviceGammaRamp(dc, nearlyBlack.data()), FALSE);
    EXPECT_EQ(sim::machine().monitor.ramp, nearlyBlack);
    ReleaseDC(nullptr, dc);
}

}  // namespace
}  // namespace zentor::test
