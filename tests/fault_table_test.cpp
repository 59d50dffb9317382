// Every platform call site of every export, made to fail: the export's
// result, what it prints, how often it asks, and the state its family
// reports afterwards once the platform answers again.
#include "support/module_test.h"
#include "support/stdout_capture.h"

#include <sstream>

namespace zentor::test {
namespace {

using sim::Call;

// ---- what each family reports ----

std::string gpuState(const LoadedModule &m)
{
    std::ostringstream out;
    // The core count first: it tells whether a count was kept, without
    // counting again.
    out << "cores=" << ZENTOR_RESOLVE_EXPORT(m, ZentorNV_GPUxCoreCount)() << " name=";
    for (int position = 0; position < 64; ++position) {
        const char c = ZENTOR_RESOLVE_EXPORT(m, ZentorNV_GPUxFullNameByChar)(position);
        if (c == 0)
            break;
        out << c;
    }
    out << " count=" << ZENTOR_RESOLVE_EXPORT(m, ZentorNV_GPUCount)() << " blocks=" << sim::liveHeapBlocks();
    return out.str();
}

std::string gammaState(const LoadedModule &m)
{
    std::int16_t right = -1, top = -1, left = -1, bottom = -1, count = -1;
    const bool captured = ZENTOR_RESOLVE_EXPORT(m, rectMainDisplay)(&right, &top, &left, &bottom, &count);
    std::uint16_t initial[3] = {}, current[3] = {};
    ZENTOR_RESOLVE_EXPORT(m, initialGAMMAelement)(128, &initial[0], &initial[1], &initial[2]);
    ZENTOR_RESOLVE_EXPORT(m, currentGAMMAelement)(128, &current[0], &current[1], &current[2]);
    std::ostringstream out;
    out << "captured=" << captured << " rect=" << right << ',' << top << ',' << left << ','
        << bottom << " count=" << count << " contexts=" << sim::openDeviceContexts()
        << " initial=" << initial[0] << " current=" << current[0]
        << " screen=" << sim::machine().monitor.ramp[128];
    return out.str();
}

std::string scalingState(const LoadedModule &m)
{
    return "scaling=" + std::to_string(ZENTOR_RESOLVE_EXPORT(m, getMainScreenScaling)());
}

// ---- the table ----

struct FaultCase {
    const char *name;
    Call call;
    int times;            // sim::always, or how many calls fail
    std::int32_t status;  // 0: the call's usual failure
    // Device-info requests are refused by type for one display, as the
    // platform does: these rows arm nothing above and refuse here.
    void (*refuse)();
    // What the host did before, with the platform answering.
    void (*prepare)(const LoadedModule &);
    // The export call that meets the fault; its result as text.
    std::string (*act)(const LoadedModule &);
    std::string result;
    std::string printed;
    int attempts;  // calls of the failing kind during the export call
    std::string (*state)(const LoadedModule &);
    std::string expectedState;
};

std::ostream &operator<<(std::ostream &out, const FaultCase &fault)
{
    return out << fault.name;
}

void nothing(const LoadedModule &) {}

// The test machine's built-in panel (path 0) and external monitor (path 1).
sim::DisplayPath &panel()
{
    return sim::editMachine().paths[0];
}

void grab(const LoadedModule &m)
{
    ASSERT_EQ(ZENTOR_RESOLVE_EXPORT(m, grabMainScreen)(), 150);
}

void initialise(const LoadedModule &m)
{
    ASSERT_EQ(ZENTOR_RESOLVE_EXPORT(m, ZentorNV_Initialize)(), 0);
}

void initialiseAndCount(const LoadedModule &m)
{
    initialise(m);
    ASSERT_EQ(ZENTOR_RESOLVE_EXPORT(m, ZentorNV_GPUCount)(), 1);
}

void select(const LoadedModule &m)
{
    initialiseAndCount(m);
    ASSERT_NE(ZENTOR_RESOLVE_EXPORT(m, ZentorNV_GPUxGetHandle)(0), -1);
}

// Captured once, then the monitor changes: a later capture shows which of
// its parts it refreshed.
void captureThenMoveMonitor(const LoadedModule &m)
{
    ZENTOR_RESOLVE_EXPORT(m, initMainGAMMARAMP)();
    sim::editMachine().monitor.rect = {0, 0, 800, 600};
}

std::string voidResult(void (*call)())
{
    call();
    return "";
}

template <typename Result>
std::string text(Result value)
{
    return std::to_string(value);
}

const std::string defaultGpuName = "NVIDIA GeForce RTX 4060 Laptop GPU";
const std::string gpuCounted = "cores=3072 name= count=1 blocks=1";
const std::string gpuSelected = "cores=3072 name=" + defaultGpuName + " count=1 blocks=1";
const std::string gpuNotCounted = "cores=-1 name= count=1 blocks=1";
// The default machine's linear ramp: entry 128 is 128 * 257.
const std::string neverCaptured =
    "captured=0 rect=-1,-1,-1,-1 count=0 contexts=0 initial=0 current=0 screen=32896";

const FaultCase faults[] = {
    // ---- GPU information ----
    {"Initialize_NvAPI_Initialize", Call::NvInitialize, 1, NVAPI_NVIDIA_DEVICE_NOT_FOUND,
     nullptr, nothing,
     [](const LoadedModule &m) { return text(ZENTOR_RESOLVE_EXPORT(m, ZentorNV_Initialize)()); }, "-6", "", 1,
     // Not initialised: the driver refuses the count, whose array is kept.
     gpuState, "cores=-1 name= count=-1 blocks=1"},
    {"GPUCount_HeapAlloc", Call::HeapAlloc, 1, 0, nullptr, initialise,
     [](const LoadedModule &m) { return text(ZENTOR_RESOLVE_EXPORT(m, ZentorNV_GPUCount)()); }, "-1", "", 1,
     gpuState, gpuNotCounted},
    {"GPUCount_NvAPI_EnumPhysicalGPUs", Call::NvEnumPhysicalGPUs, 1, NVAPI_ERROR, nullptr,
     initialise,
     [](const LoadedModule &m) { return text(ZENTOR_RESOLVE_EXPORT(m, ZentorNV_GPUCount)()); }, "-1", "", 1,
     gpuState, gpuNotCounted},
    {"GPUxGetHandle_NvAPI_GPU_GetFullName", Call::NvGetFullName, sim::always, NVAPI_ERROR,
     nullptr, select,
     [](const LoadedModule &m) { return text(ZENTOR_RESOLVE_EXPORT(m, ZentorNV_GPUxGetHandle)(0)); }, "-1", "", 10,
     gpuState, gpuSelected},
    {"GPUxCoreCount_NvAPI_GPU_GetGpuCoreCount", Call::NvGetGpuCoreCount, 1, NVAPI_ERROR, nullptr,
     initialiseAndCount,
     [](const LoadedModule &m) { return text(ZENTOR_RESOLVE_EXPORT(m, ZentorNV_GPUxCoreCount)()); }, "-1", "", 1,
     gpuState, gpuCounted},
    {"GPUxDedicatedVideoMemory_NvAPI_GPU_GetMemoryInfo", Call::NvGetMemoryInfo, 1,
     NVAPI_INVALID_ARGUMENT, nullptr, initialiseAndCount,
     [](const LoadedModule &m) { return text(ZENTOR_RESOLVE_EXPORT(m, ZentorNV_GPUxDedicatedVideoMemory)()); },
     "-1", "", 1, gpuState, gpuCounted},
    {"GPUxAvailableDedicatedVideoMemory_NvAPI_GPU_GetMemoryInfo", Call::NvGetMemoryInfo, 1,
     NVAPI_ERROR, nullptr, initialiseAndCount,
     [](const LoadedModule &m) {
         return text(ZENTOR_RESOLVE_EXPORT(m, ZentorNV_GPUxAvailableDedicatedVideoMemory)());
     },
     "-1", "", 1, gpuState, gpuCounted},
    {"GPUxUtilization_NvAPI_GPU_GetDynamicPstatesInfoEx", Call::NvGetDynamicPstatesInfoEx, 1,
     NVAPI_API_NOT_INITIALIZED, nullptr, initialiseAndCount,
     [](const LoadedModule &m) { return text(ZENTOR_RESOLVE_EXPORT(m, ZentorNV_GPUxUtilization)()); }, "-1", "",
     1, gpuState, gpuCounted},

    // ---- gamma control ----
    // No monitor handle: the description can't be had, so nothing is captured.
    {"initMainGAMMARAMP_MonitorFromWindow", Call::MonitorFromWindow, 1, 0, nullptr, nothing,
     [](const LoadedModule &m) { return voidResult(ZENTOR_RESOLVE_EXPORT(m, initMainGAMMARAMP)); }, "", "", 1,
     gammaState, neverCaptured},
    {"initMainGAMMARAMP_GetMonitorInfoW", Call::GetMonitorInfoW, 1, 0, nullptr,
     captureThenMoveMonitor,
     [](const LoadedModule &m) { return voidResult(ZENTOR_RESOLVE_EXPORT(m, initMainGAMMARAMP)); }, "", "", 1,
     gammaState,
     "captured=1 rect=2560,0,0,1600 count=1 contexts=1 initial=32896 current=0 screen=32896"},
    // The monitor is described afresh; the old context is gone, no new one.
    {"initMainGAMMARAMP_GetDC", Call::GetDC, 1, 0, nullptr, captureThenMoveMonitor,
     [](const LoadedModule &m) { return voidResult(ZENTOR_RESOLVE_EXPORT(m, initMainGAMMARAMP)); }, "", "", 1,
     gammaState,
     "captured=1 rect=800,0,0,600 count=1 contexts=0 initial=32896 current=0 screen=32896"},
    // A context the platform won't take back stays open; capture goes on.
    {"initMainGAMMARAMP_ReleaseDC", Call::ReleaseDC, 1, 0, nullptr, captureThenMoveMonitor,
     [](const LoadedModule &m) { return voidResult(ZENTOR_RESOLVE_EXPORT(m, initMainGAMMARAMP)); }, "", "", 1,
     gammaState,
     "captured=1 rect=800,0,0,600 count=1 contexts=2 initial=32896 current=0 screen=32896"},
    {"initMainGAMMARAMP_GetDeviceGammaRamp", Call::GetDeviceGammaRamp, 1, 0, nullptr, nothing,
     [](const LoadedModule &m) { return voidResult(ZENTOR_RESOLVE_EXPORT(m, initMainGAMMARAMP)); }, "", "", 1,
     gammaState,
     "captured=1 rect=2560,0,0,1600 count=1 contexts=1 initial=0 current=0 screen=32896"},
    // Ten refusals: the computed ramp is kept, the screen keeps its own.
    {"adjustMainGAMMARAMP_SetDeviceGammaRamp", Call::SetDeviceGammaRamp, sim::always, 0, nullptr,
     [](const LoadedModule &m) { ZENTOR_RESOLVE_EXPORT(m, initMainGAMMARAMP)(); },
     [](const LoadedModule &m) {
         ZENTOR_RESOLVE_EXPORT(m, adjustMainGAMMARAMP)(2.0f, 2.0f, 2.0f, 1.0f);
         return std::string();
     },
     "", "", 10, gammaState,
     "captured=1 rect=2560,0,0,1600 count=1 contexts=1 initial=32896 current=46431 "
     "screen=32896"},

    // ---- display scaling ----
    // The zero identity meets no path: its scaling reads 100.
    {"grabMainScreen_GetDisplayConfigBufferSizes", Call::GetDisplayConfigBufferSizes, 1, 0,
     nullptr, nothing, [](const LoadedModule &m) { return text(ZENTOR_RESOLVE_EXPORT(m, grabMainScreen)()); },
     "-1", "DpiHelper::GetPathsAndModes() failed", 1, scalingState, "scaling=100"},
    {"grabMainScreen_QueryDisplayConfig", Call::QueryDisplayConfig, 1, ERROR_INSUFFICIENT_BUFFER,
     nullptr, nothing, [](const LoadedModule &m) { return text(ZENTOR_RESOLVE_EXPORT(m, grabMainScreen)()); },
     "-1", "DpiHelper::GetPathsAndModes() failed", 1, scalingState, "scaling=100"},
    // The panel is recorded all the same, with 100.
    {"grabMainScreen_DisplayConfigGetDeviceInfo_scaling", Call::DisplayConfigGetDeviceInfo, 0, 0,
     [] { panel().scaling.queryFails = true; }, nothing,
     [](const LoadedModule &m) { return text(ZENTOR_RESOLVE_EXPORT(m, grabMainScreen)()); }, "100", "", 4,
     scalingState, "scaling=150"},
    {"grabMainScreen_DisplayConfigGetDeviceInfo_targetName", Call::DisplayConfigGetDeviceInfo, 0,
     0, [] { panel().targetNameFails = true; }, nothing,
     [](const LoadedModule &m) { return text(ZENTOR_RESOLVE_EXPORT(m, grabMainScreen)()); }, "-1", "", 4,
     scalingState, "scaling=100"},
    {"getMainScreenScaling_DisplayConfigGetDeviceInfo", Call::DisplayConfigGetDeviceInfo, 1,
     ERROR_INVALID_PARAMETER, nullptr, grab,
     [](const LoadedModule &m) { return text(ZENTOR_RESOLVE_EXPORT(m, getMainScreenScaling)()); }, "100", "", 1,
     scalingState, "scaling=150"},
    // Without a name the set goes on, for the display it was given.
    {"setMainScreenScaling_GetDisplayConfigBufferSizes", Call::GetDisplayConfigBufferSizes, 1, 0,
     nullptr, grab, [](const LoadedModule &m) { return text(ZENTOR_RESOLVE_EXPORT(m, setMainScreenScaling)(175)); },
     "1",
     "setting dpi scale to 175: DpiHelper::GetPathsAndModes() failed\r\n"
     "GPU=0.53940,Desktop_Index_In_GPU=0,Monitor=N/A\r\n",
     1, scalingState, "scaling=175"},
    {"setMainScreenScaling_QueryDisplayConfig", Call::QueryDisplayConfig, 1, 0, nullptr, grab,
     [](const LoadedModule &m) { return text(ZENTOR_RESOLVE_EXPORT(m, setMainScreenScaling)(175)); }, "1",
     "setting dpi scale to 175: DpiHelper::GetPathsAndModes() failed\r\n"
     "GPU=0.53940,Desktop_Index_In_GPU=0,Monitor=N/A\r\n",
     1, scalingState, "scaling=175"},
    {"setMainScreenScaling_DisplayConfigGetDeviceInfo_targetName", Call::DisplayConfigGetDeviceInfo,
     0, 0, [] { panel().targetNameFails = true; }, grab,
     [](const LoadedModule &m) { return text(ZENTOR_RESOLVE_EXPORT(m, setMainScreenScaling)(175)); }, "1",
     "setting dpi scale to 175: DisplayConfigGetDeviceInfo() failed\r\n"
     "GPU=0.53940,Desktop_Index_In_GPU=0,Monitor=N/A\r\n",
     2, scalingState, "scaling=175"},
    // Without the scaling in force nothing is sent: the display stays as
    // it was.
    {"setMainScreenScaling_DisplayConfigGetDeviceInfo_scaling", Call::DisplayConfigGetDeviceInfo,
     0, 0, [] { panel().scaling.queryFails = true; }, grab,
     [](const LoadedModule &m) { return text(ZENTOR_RESOLVE_EXPORT(m, setMainScreenScaling)(175)); }, "0",
     "setting dpi scale to 175: GPU=0.53940,Desktop_Index_In_GPU=0,"
     "Monitor=(internal display)\r\n",
     2, scalingState, "scaling=150"},
    {"setMainScreenScaling_DisplayConfigSetDeviceInfo", Call::DisplayConfigSetDeviceInfo, 1, 0,
     nullptr, grab, [](const LoadedModule &m) { return text(ZENTOR_RESOLVE_EXPORT(m, setMainScreenScaling)(175)); },
     "0",
     "setting dpi scale to 175: GPU=0.53940,Desktop_Index_In_GPU=0,"
     "Monitor=(internal display)\r\n",
     1, scalingState, "scaling=150"},
};

// The default machine, with the panel at 150 % (recommended 125 %) and the
// external monitor at 125 %, so that what getMainScreenScaling reports
// tells the displays and the zero identity (refused: 100) apart.
sim::Machine testMachine()
{
    sim::Machine machine = sim::defaultMachine();
    machine.paths[0].scaling = {-1, 1, 4};
    machine.paths[1].scaling = {0, 1, 2};
    return machine;
}

void answerAgain()
{
    sim::clearFaults();
    for (sim::DisplayPath &path : sim::editMachine().paths)
        path.targetNameFails = path.scaling.queryFails = path.scaling.setFails = false;
}

class FaultTableTest : public ModuleTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultTableTest, TheExportReportsTheFailureAndKeepsItsState)
{
    const FaultCase &fault = GetParam();
    sim::load(testMachine());
    // Counted from here: what earlier loads of the library kept is not ours.
    sim::reclaimProcessResources();
    fault.prepare(module());
    if (HasFatalFailure())
        return;

    sim::fail(fault.call, fault.times, fault.status);
    if (fault.refuse != nullptr)
        fault.refuse();
    const int before = sim::callCount(fault.call);
    StdoutCapture output;
    EXPECT_EQ(fault.act(module()), fault.result);
    EXPECT_EQ(output.finish(), fault.printed);
    EXPECT_EQ(sim::callCount(fault.call) - before, fault.attempts);

    answerAgain();
    EXPECT_EQ(fault.state(module()), fault.expectedState);
}

INSTANTIATE_TEST_SUITE_P(EveryCallSite, FaultTableTest, ::testing::ValuesIn(faults),
                         [](const auto &test) { return std::string(test.param.name); });

}  // namespace
}  // namespace zentor::test
