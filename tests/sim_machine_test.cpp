// The simulated machine's own controls, as tests and benchmarks use them.
#include "support/module_test.h"

#include "platform/sim/control.h"

namespace zentor::test {
namespace {

using sim::Call;

// Checks the simulated platform itself, since tests of the library rest on its call counts,
// injected failures and display rules. Machines are changed through the sim functions or their C
// counterparts, and the effect is observed through the module's exports, direct platform calls or
// the machine's state. Whether calls are recorded is a setting that outlives the loading of a
// machine, so TearDown switches it back on; otherwise a test that stopped early would leave later
// ones with empty records.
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
    // Initialising and counting the GPUs make calls of their own, so they are done first and
    // cleared away; the counts below then belong to the two exports alone.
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
        // Loaded afresh for each case, so that before is the default ramp and not one accepted in
        // the case before.
        sim::load(sim::defaultMachine());
        const sim::GammaRamp before = sim::machine().monitor.ramp;
        // Entry 0 is zero on every channel, so the cases also show that one zero entry doesn't
        // make a channel black. The highest value, 255 * 100, fits in a WORD.
        sim::GammaRamp offered{};
        for (std::size_t channel = 0; channel < 3; ++channel)
            for (std::size_t i = 0; i < 256; ++i)
                offered[channel][i] = channel == c.blackChannel ? 0 : static_cast<WORD>(i * 100);
        HDC dc = GetDC(nullptr);
        EXPECT_EQ(SetDeviceGammaRamp(dc, offered.data()) != FALSE, c.taken) << c.what;
        // The return value alone isn't enough: a refused ramp must not have been written even in
        // part.
        EXPECT_EQ(sim::machine().monitor.ramp, c.taken ? offered : before) << c.what;
        ReleaseDC(nullptr, dc);
    }
    // A channel of one non-zero entry is not black.
    sim::load(sim::defaultMachine());
    sim::GammaRamp nearlyBlack{};
    nearlyBlack[0][255] = nearlyBlack[1][255] = nearlyBlack[2][255] = 1;
    HDC dc = GetDC(nullptr);
    EXPECT_EQ(SetDeviceGammaRamp(dc, nearlyBlack.data()), TRUE);
    EXPECT_EQ(sim::machine().monitor.ramp, nearlyBlack);
    ReleaseDC(nullptr, dc);
}

// The C controls drive the same machine the library meets.
TEST_F(SimMachineTest, TheCControlsDriveTheMachine)
{
    // Empties the GPU list and arms a failure, to give the reset something to undo.
    sim::editMachine().nvidia.gpus.clear();
    sim::fail(Call::GetDC);
    zentor_sim_reset();
    EXPECT_EQ(sim::machine().nvidia.gpus.size(), 1u);
    EXPECT_EQ(sim::callCount(Call::GetDC), 0);

    // The module counts once, so the count is set before it asks.
    EXPECT_EQ(zentor_sim_set_gpu_count(65), -1);
    EXPECT_EQ(zentor_sim_set_gpu_count(-1), -1);
    ASSERT_EQ(zentor_sim_set_gpu_count(3), 0);
    ASSERT_EQ(ZENTOR_EXPORT(ZentorNV_Initialize)(), 0);
    EXPECT_EQ(ZENTOR_EXPORT(ZentorNV_GPUCount)(), 3);
    // Only the machine is checked here, because the module has already counted its GPUs.
    ASSERT_EQ(zentor_sim_set_gpu_count(1), 0);
    EXPECT_EQ(sim::machine().nvidia.gpus.size(), 1u);

    // An unknown name and a null one are both turned down with -1.
    EXPECT_EQ(zentor_sim_fail("NoSuchCall", 1), -1);
    EXPECT_EQ(zentor_sim_fail(nullptr, 1), -1);
    // The number says how many coming calls fail: 1 fails the next and then lets calls through, -1
    // goes on failing until it is changed, and 0 ends the failures.
    ASSERT_EQ(zentor_sim_fail("NvAPI_GPU_GetGpuCoreCount", 1), 0);
    EXPECT_EQ(ZENTOR_EXPORT(ZentorNV_GPUxCoreCount)(), -1);
    EXPECT_EQ(ZENTOR_EXPORT(ZentorNV_GPUxCoreCount)(), 3072);
    ASSERT_EQ(zentor_sim_fail("NvAPI_GPU_GetGpuCoreCount", -1), 0);
    EXPECT_EQ(ZENTOR_EXPORT(ZentorNV_GPUxCoreCount)(), -1);
    EXPECT_EQ(ZENTOR_EXPORT(ZentorNV_GPUxCoreCount)(), -1);
    ASSERT_EQ(zentor_sim_fail("NvAPI_GPU_GetGpuCoreCount", 0), 0);
    EXPECT_EQ(ZENTOR_EXPORT(ZentorNV_GPUxCoreCount)(), 3072);

    int minimum = 0, current = 0, maximum = 0;
    ASSERT_EQ(zentor_sim_builtin_scaling(&minimum, &current, &maximum), 0);
    EXPECT_EQ(minimum, -1);
    EXPECT_EQ(current, 0);
    EXPECT_EQ(maximum, 4);
    // The steps count from the recommended one. A lowest step of -1 puts that at 125 %, one above
    // 100 %, so a current step of 2 reads as 175 %.
    ASSERT_EQ(zentor_sim_set_builtin_scaling(-1, 2, 4), 0);
    // The module has no display to act on until a grab, so this has to precede the get and the
    // set.
    ASSERT_GE(ZENTOR_EXPORT(grabMainScreen)(), 0);
    EXPECT_EQ(ZENTOR_EXPORT(getMainScreenScaling)(), 175);
    ASSERT_TRUE(ZENTOR_EXPORT(setMainScreenScaling)(150));
    ASSERT_EQ(zentor_sim_builtin_scaling(&minimum, &current, &maximum), 0);
    // 150 % is one step above the recommended 125 %, and the C control sees what the export has
    // set.
    EXPECT_EQ(current, 1);
    EXPECT_EQ(zentor_sim_builtin_scaling(nullptr, &current, &maximum), -1);

    // With no paths there is no built-in display, so both scaling controls have to report failure.
    sim::load(sim::emptyMachine());
    EXPECT_EQ(zentor_sim_set_builtin_scaling(0, 0, 0), -1);
    EXPECT_EQ(zentor_sim_builtin_scaling(&minimum, &current, &maximum), -1);
}

}  // namespace
}  // namespace zentor::test
