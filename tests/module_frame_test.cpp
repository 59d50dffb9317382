// What a host sees of the module itself: loading, unloading, the exports.
#include "support/module_test.h"
#include "support/stdout_capture.h"

namespace zentor::test {
namespace {

// Looks at the module as a loadable library: mapping and unmapping it must leave the machine,
// standard output and the heap as they were, and its exports must resolve by name.
class ModuleFrameTest : public ModuleTest {};

TEST_F(ModuleFrameTest, LoadingAndUnloadingDoesNothingOfItsOwn)
{
    // The fixture's own module has to go first; with it still mapped, the loads below would not be
    // fresh ones.
    unload();
    sim::load(sim::defaultMachine());
    // Counted after the machine is loaded, so the comparison covers the three cycles alone.
    const int heapBlocks = sim::liveHeapBlocks();
    StdoutCapture output;
    for (int cycle = 0; cycle < 3; ++cycle) {
        LoadedModule again;
        ASSERT_TRUE(LoadedModule::mapped());
    }
    EXPECT_EQ(output.finish(), "");
    EXPECT_EQ(sim::totalCalls(), 0);
    EXPECT_EQ(sim::liveHeapBlocks(), heapBlocks);
    EXPECT_EQ(sim::machine().monitor.ramp, sim::defaultMachine().monitor.ramp);
}

TEST_F(ModuleFrameTest, ExportsResolveByName)
{
    // The same names a host resolves; a missing one throws.
    for (const char *name : {"ZentorNV_GPUCount", "ZentorNV_GPUxAvailableDedicatedVideoMemory",
                             "ZentorNV_GPUxCoreCount", "ZentorNV_GPUxDedicatedVideoMemory",
                             "ZentorNV_GPUxFullNameByChar", "ZentorNV_GPUxGetHandle",
                             "ZentorNV_GPUxUtilization", "ZentorNV_Initialize",
                             "adjustMainGAMMARAMP", "currentGAMMAelement", "initMainGAMMARAMP",
                             "initialGAMMAelement", "rectMainDisplay",
                             "getMainScreenScaling", "grabMainScreen", "setMainScreenScaling"})
        EXPECT_NO_THROW(module().resolve<void()>(name)) << name;
    // Shows that a name which isn't exported does throw, without which the loop above would prove
    // nothing.
    EXPECT_THROW(module().resolve<void()>("DllMain"), std::runtime_error);
}

}  // namespace
}  // namespace zentor::test
