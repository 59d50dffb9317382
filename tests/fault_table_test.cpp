// Every platform call site of every export, made to fail: the export's
// result, what it prints, how often it asks, and the state its family
// reports afterwards once the platform answers again.
#include "support/gpu_name.h"
#include "support/module_test.h"
#include "support/stdout_capture.h"

#include <algorithm>
#include <array>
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
    out << "cores=" << ZENTOR_RESOLVE_EXPORT(m, ZentorNV_GPUxCoreCount)()
        << " name=" << readGpuName(ZENTOR_RESOLVE_EXPORT(m, ZentorNV_GPUxFullNameByChar))
        << " count=" << ZENTOR_RESOLVE_EXPORT(m, ZentorNV_GPUCount)()
        << " blocks=" << sim::liveHeapBlocks();
    return out.str();
}

std::string gammaState(const LoadedModule &m)
{
    std::int16_t right = -1, top = -1, left = -1, bottom = -1, count = -1;
    const bool captured =
        ZENTOR_RESOLVE_EXPORT(m, rectMainDisplay)(&right, &top, &left, &bottom, &count);
    std::uint16_t initial[3] = {}, current[3] = {};
    ZENTOR_RESOLVE_EXPORT(m, initialGAMMAelement)(128, &initial[0], &initial[1], &initial[2]);
    ZENTOR_RESOLVE_EXPORT(m, currentGAMMAelement)(128, &current[0], &current[1], &current[2]);
    std::ostringstream out;
    out << "captured=" << captured << " rect=" << right << ',' << top << ',' << left << ','
        << bottom << " count=" << count << " contexts=" << sim::openDeviceContexts()
        << " initial=" << initial[0] << " current=" << current[0]
        << " screen=" << sim::machine().monitor.ramp[0][128];
    return out.str();
}

std::string scalingState(const LoadedModule &m)
{
    return "scaling=" + std::to_string(ZENTOR_RESOLVE_EXPORT(m, getMainScreenScaling)());
}

// ---- the table ----

void nothing(const LoadedModule &) {}

struct FaultCase {
    const char *name;
    Call call;
    int times = 1;            // sim::always, or how many calls fail
    std::int32_t status = 0;  // 0: the call's usual failure
    // Device-info requests are refused by type for one display, as the
    // platform does: these rows arm nothing above (times 0) and refuse here.
    void (*refuse)() = nullptr;
    // What the host did before, with the platform answering.
    void (*prepare)(const LoadedModule &) = nothing;
    // The export call that meets the fault; its result as text.
    std::string (*act)(const LoadedModule &);
    std::string result = "";  // empty for the exports that return nothing
    std::string printed = "";
    int attempts = 1;  // calls of the failing kind during the export call
    // A call the export must not go on to once the failing one failed
    // (Call::Count: none).
    Call notAfter = Call::Count;
    std::string (*state)(const LoadedModule &);
    std::string expectedState;
};

std::ostream &operator<<(std::ostream &out, const FaultCase &fault)
{
    return out << fault.name;
}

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
    const auto handle = reinterpret_cast<std::uintptr_t>(sim::gpuHandle(0));
    ASSERT_EQ(ZENTOR_RESOLVE_EXPORT(m, ZentorNV_GPUxGetHandle)(0),
              static_cast<std::int32_t>(handle));
}

void capture(const LoadedModule &m)
{
    ZENTOR_RESOLVE_EXPORT(m, initMainGAMMARAMP)();
}

// Captured once, then the monitor changes: a later capture shows which of
// its parts it refreshed.
void captureThenMoveMonitor(const LoadedModule &m)
{
    capture(m);
    sim::editMachine().monitor.rect = {0, 0, 800, 600};
}

template <typename Result>
std::string text(Result value)
{
    return std::to_string(value);
}

std::string initialiseGpus(const LoadedModule &m)
{
    return text(ZENTOR_RESOLVE_EXPORT(m, ZentorNV_Initialize)());
}

std::string countGpus(const LoadedModule &m)
{
    return text(ZENTOR_RESOLVE_EXPORT(m, ZentorNV_GPUCount)());
}

std::string initialiseGamma(const LoadedModule &m)
{
    capture(m);
    return "";
}

std::string grabScreen(const LoadedModule &m)
{
    return text(ZENTOR_RESOLVE_EXPORT(m, grabMainScreen)());
}

std::string set175(const LoadedModule &m)
{
    return text(ZENTOR_RESOLVE_EXPORT(m, setMainScreenScaling)(175));
}

const std::string defaultGpuName = "NVIDIA GeForce RTX 4060 Laptop GPU";
const std::string gpuCounted = "cores=3072 name= count=1 blocks=1";
const std::string gpuSelected = "cores=3072 name=" + defaultGpuName + " count=1 blocks=1";
const std::string gpuNotCounted = "cores=-1 name= count=1 blocks=1";
// The default machine's linear ramp: entry 128 is 128 * 257.
const std::string neverCaptured =
    "captured=0 rect=-1,-1,-1,-1 count=0 contexts=0 initial=0 current=0 screen=32896";
const std::string pathsFailed = "DpiHelper::GetPathsAndModes() failed";
const std::string setWithoutName =
    "setting dpi scale to 175: DpiHelper::GetPathsAndModes() failed\r\n"
    "GPU=0.53940,Desktop_Index_In_GPU=0,Monitor=N/A\r\n";
const std::string setForPanel = "setting dpi scale to 175: GPU=0.53940,Desktop_Index_In_GPU=0,"
                                "Monitor=(internal display)\r\n";

const FaultCase faults[] = {
    // ---- GPU information ----
    // Not initialised: the driver refuses the count, whose array is kept.
    {.name = "Initialize_NvAPI_Initialize", .call = Call::NvInitialize,
     .status = NVAPI_NVIDIA_DEVICE_NOT_FOUND, .act = initialiseGpus, .result = "-6",
     .state = gpuState, .expectedState = "cores=-1 name= count=-1 blocks=1"},
    // The count after shows the array made afresh and the enumeration done.
    {.name = "GPUCount_HeapAlloc", .call = Call::HeapAlloc, .prepare = initialise,
     .act = countGpus, .result = "-1", .notAfter = Call::NvEnumPhysicalGPUs, .state = gpuState,
     .expectedState = gpuNotCounted},
    {.name = "GPUCount_NvAPI_EnumPhysicalGPUs", .call = Call::NvEnumPhysicalGPUs,
     .status = NVAPI_ERROR, .prepare = initialise, .act = countGpus, .result = "-1",
     .state = gpuState, .expectedState = gpuNotCounted},
    {.name = "GPUxGetHandle_NvAPI_GPU_GetFullName", .call = Call::NvGetFullName,
     .times = sim::always, .status = NVAPI_ERROR, .prepare = select,
     .act = [](const LoadedModule &m) {
         return text(ZENTOR_RESOLVE_EXPORT(m, ZentorNV_GPUxGetHandle)(0));
     },
     .result = "-1", .attempts = 10, .state = gpuState, .expectedState = gpuSelected},
    {.name = "GPUxCoreCount_NvAPI_GPU_GetGpuCoreCount", .call = Call::NvGetGpuCoreCount,
     .status = NVAPI_ERROR, .prepare = initialiseAndCount,
     .act = [](const LoadedModule &m) {
         return text(ZENTOR_RESOLVE_EXPORT(m, ZentorNV_GPUxCoreCount)());
     },
     .result = "-1", .state = gpuState, .expectedState = gpuCounted},
    {.name = "GPUxDedicatedVideoMemory_NvAPI_GPU_GetMemoryInfo", .call = Call::NvGetMemoryInfo,
     .status = NVAPI_INVALID_ARGUMENT, .prepare = initialiseAndCount,
     .act = [](const LoadedModule &m) {
         return text(ZENTOR_RESOLVE_EXPORT(m, ZentorNV_GPUxDedicatedVideoMemory)());
     },
     .result = "-1", .state = gpuState, .expectedState = gpuCounted},
    {.name = "GPUxAvailableDedicatedVideoMemory_NvAPI_GPU_GetMemoryInfo",
     .call = Call::NvGetMemoryInfo, .status = NVAPI_ERROR, .prepare = initialiseAndCount,
     .act = [](const LoadedModule &m) {
         return text(ZENTOR_RESOLVE_EXPORT(m, ZentorNV_GPUxAvailableDedicatedVideoMemory)());
     },
     .result = "-1", .state = gpuState, .expectedState = gpuCounted},
    {.name = "GPUxUtilization_NvAPI_GPU_GetDynamicPstatesInfoEx",
     .call = Call::NvGetDynamicPstatesInfoEx, .status = NVAPI_API_NOT_INITIALIZED,
     .prepare = initialiseAndCount,
     .act = [](const LoadedModule &m) {
         return text(ZENTOR_RESOLVE_EXPORT(m, ZentorNV_GPUxUtilization)());
     },
     .result = "-1", .state = gpuState, .expectedState = gpuCounted},

    // ---- gamma control ----
    // No monitor handle: the description can't be had, so nothing is captured.
    {.name = "initMainGAMMARAMP_MonitorFromWindow", .call = Call::MonitorFromWindow,
     .act = initialiseGamma, .state = gammaState, .expectedState = neverCaptured},
    {.name = "initMainGAMMARAMP_GetMonitorInfoW", .call = Call::GetMonitorInfoW,
     .prepare = captureThenMoveMonitor, .act = initialiseGamma, .state = gammaState,
     .expectedState = "captured=1 rect=2560,0,0,1600 count=1 contexts=1 initial=32896 "
                      "current=0 screen=32896"},
    // Without a context there is no capture.
    {.name = "initMainGAMMARAMP_GetDC", .call = Call::GetDC, .act = initialiseGamma,
     .state = gammaState, .expectedState = neverCaptured},
    // The monitor is described afresh; the old context is gone, no new one.
    {.name = "initMainGAMMARAMP_GetDC_again", .call = Call::GetDC,
     .prepare = captureThenMoveMonitor, .act = initialiseGamma, .state = gammaState,
     .expectedState = "captured=1 rect=800,0,0,600 count=1 contexts=0 initial=32896 "
                      "current=0 screen=32896"},
    // A context the platform won't take back stays open; capture goes on.
    {.name = "initMainGAMMARAMP_ReleaseDC", .call = Call::ReleaseDC,
     .prepare = captureThenMoveMonitor, .act = initialiseGamma, .state = gammaState,
     .expectedState = "captured=1 rect=800,0,0,600 count=1 contexts=2 initial=32896 "
                      "current=0 screen=32896"},
    {.name = "initMainGAMMARAMP_GetDeviceGammaRamp", .call = Call::GetDeviceGammaRamp,
     .act = initialiseGamma, .state = gammaState,
     .expectedState = "captured=1 rect=2560,0,0,1600 count=1 contexts=1 initial=0 current=0 "
                      "screen=32896"},
    // Ten refusals: the computed ramp is kept, the screen keeps its own.
    {.name = "adjustMainGAMMARAMP_SetDeviceGammaRamp", .call = Call::SetDeviceGammaRamp,
     .times = sim::always, .prepare = capture,
     .act = [](const LoadedModule &m) {
         ZENTOR_RESOLVE_EXPORT(m, adjustMainGAMMARAMP)(2.0f, 2.0f, 2.0f, 1.0f);
         return std::string();
     },
     .attempts = 10, .state = gammaState,
     .expectedState = "captured=1 rect=2560,0,0,1600 count=1 contexts=1 initial=32896 "
                      "current=46431 screen=32896"},

    // ---- display scaling ----
    // A grab that fails keeps the display found before.
    {.name = "grabMainScreen_GetDisplayConfigBufferSizes",
     .call = Call::GetDisplayConfigBufferSizes, .prepare = grab, .act = grabScreen,
     .result = "-1", .printed = pathsFailed, .state = scalingState,
     .expectedState = "scaling=150"},
    {.name = "grabMainScreen_QueryDisplayConfig", .call = Call::QueryDisplayConfig,
     .status = ERROR_INSUFFICIENT_BUFFER, .prepare = grab, .act = grabScreen, .result = "-1",
     .printed = pathsFailed, .state = scalingState, .expectedState = "scaling=150"},
    // The panel is recorded all the same, with 100.
    {.name = "grabMainScreen_DisplayConfigGetDeviceInfo_scaling",
     .call = Call::DisplayConfigGetDeviceInfo, .times = 0,
     .refuse = [] { panel().scaling.queryFails = true; }, .act = grabScreen, .result = "100",
     .attempts = 4, .state = scalingState, .expectedState = "scaling=150"},
    // The zero identity meets no path: its scaling reads 100.
    {.name = "grabMainScreen_DisplayConfigGetDeviceInfo_targetName",
     .call = Call::DisplayConfigGetDeviceInfo, .times = 0,
     .refuse = [] { panel().targetNameFails = true; }, .act = grabScreen, .result = "-1",
     .attempts = 4, .state = scalingState, .expectedState = "scaling=100"},
    {.name = "getMainScreenScaling_DisplayConfigGetDeviceInfo",
     .call = Call::DisplayConfigGetDeviceInfo, .status = ERROR_INVALID_PARAMETER,
     .prepare = grab,
     .act = [](const LoadedModule &m) {
         return text(ZENTOR_RESOLVE_EXPORT(m, getMainScreenScaling)());
     },
     .result = "100", .state = scalingState, .expectedState = "scaling=150"},
    // Without a name the set goes on, for the display it was given.
    {.name = "setMainScreenScaling_GetDisplayConfigBufferSizes",
     .call = Call::GetDisplayConfigBufferSizes, .prepare = grab, .act = set175, .result = "1",
     .printed = setWithoutName, .state = scalingState, .expectedState = "scaling=175"},
    {.name = "setMainScreenScaling_QueryDisplayConfig", .call = Call::QueryDisplayConfig,
     .prepare = grab, .act = set175, .result = "1", .printed = setWithoutName,
     .state = scalingState, .expectedState = "scaling=175"},
    {.name = "setMainScreenScaling_DisplayConfigGetDeviceInfo_targetName",
     .call = Call::DisplayConfigGetDeviceInfo, .times = 0,
     .refuse = [] { panel().targetNameFails = true; }, .prepare = grab, .act = set175,
     .result = "1",
     .printed = "setting dpi scale to 175: DisplayConfigGetDeviceInfo() failed\r\n"
                "GPU=0.53940,Desktop_Index_In_GPU=0,Monitor=N/A\r\n",
     .attempts = 2, .state = scalingState, .expectedState = "scaling=175"},
    // Without the scaling in force nothing is sent: the display stays as
    // it was.
    {.name = "setMainScreenScaling_DisplayConfigGetDeviceInfo_scaling",
     .call = Call::DisplayConfigGetDeviceInfo, .times = 0,
     .refuse = [] { panel().scaling.queryFails = true; }, .prepare = grab, .act = set175,
     .result = "0", .printed = setForPanel, .attempts = 2, .state = scalingState,
     .expectedState = "scaling=150"},
    {.name = "setMainScreenScaling_DisplayConfigSetDeviceInfo",
     .call = Call::DisplayConfigSetDeviceInfo, .prepare = grab, .act = set175, .result = "0",
     .printed = setForPanel, .state = scalingState, .expectedState = "scaling=150"},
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
    const int notAfterBefore = fault.notAfter == Call::Count ? 0 : sim::callCount(fault.notAfter);
    StdoutCapture output;
    EXPECT_EQ(fault.act(module()), fault.result);
    EXPECT_EQ(output.finish(), fault.printed);
    EXPECT_EQ(sim::callCount(fault.call) - before, fault.attempts);
    if (fault.notAfter != Call::Count) {
        EXPECT_EQ(sim::callCount(fault.notAfter), notAfterBefore) << sim::callName(fault.notAfter);
    }

    answerAgain();
    EXPECT_EQ(fault.state(module()), fault.expectedState);
}

INSTANTIATE_TEST_SUITE_P(EveryCallSite, FaultTableTest, ::testing::ValuesIn(faults),
                         [](const auto &test) { return std::string(test.param.name); });

// The calls the machine serves that no export makes, so that they have no
// row: none today.
constexpr std::array<Call, 0> noExportReaches{};

// A call added to the platform's list (platform/calls.h) fails here until
// it has a row, or a place above.
TEST(FaultTableCoverage, EveryCallHasARowOrNoExportMakesIt)
{
    for (int kind = 0; kind < sim::callKinds; ++kind) {
        const auto call = static_cast<Call>(kind);
        const bool hasRow = std::any_of(std::begin(faults), std::end(faults),
                                        [call](const FaultCase &row) { return row.call == call; });
        const bool listed = std::find(noExportReaches.begin(), noExportReaches.end(), call) !=
                            noExportReaches.end();
        EXPECT_TRUE(hasRow || listed) << sim::callName(call) << ": no row in the fault table";
        EXPECT_FALSE(hasRow && listed) << sim::callName(call) << ": a row, yet listed as made by "
                                       << "no export";
    }
}

}  // namespace
}  // namespace zentor::test
