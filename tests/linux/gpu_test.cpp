// The GPU family of the Linux library, as a host loads it, over the
// project's stand-in libnvidia-ml.so.1. Each suite runs with its own
// LD_LIBRARY_PATH (tests/linux/CMakeLists.txt): GpuOverNvml with the
// stand-in, GpuOverOlderNvml with one from before nvmlDeviceGetNumGpuCores,
// GpuWithoutNvml with none.
#include "ZentorOptimizer.h"
#include "linux/fake_nvml_controls.h"
#include "support/gpu_name.h"
#include "support/loaded_module_test.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zentor::test {
namespace {

class LinuxModuleTest : public LoadedModuleTest {
protected:
    std::string readName() const
    {
        return readGpuName(ZENTOR_RESOLVE_EXPORT(module(), ZentorNV_GPUxFullNameByChar));
    }
};

class GpuOverNvml : public LinuxModuleTest {
protected:
    void SetUp() override
    {
        nvml_.configure("");
        LinuxModuleTest::SetUp();
    }

    void TearDown() override
    {
        LinuxModuleTest::TearDown();
        EXPECT_EQ(nvml_.initialisations(), 0) << "the unloaded library left NVML initialised";
    }

    // ZentorNV_Initialize and ZentorNV_GPUCount, as a host starts.
    void initialiseAndCount(std::int32_t gpus)
    {
        ASSERT_EQ(ZENTOR_EXPORT(ZentorNV_Initialize)(), 0);
        ASSERT_EQ(ZENTOR_EXPORT(ZentorNV_GPUCount)(), gpus);
    }

    FakeNvml nvml_;
};

struct ReportedGpu {
    std::string name;
    std::int32_t cores;
    std::int32_t memoryKib;
    std::int32_t availableKib;  // the memory less the driver's reservation
    std::int32_t utilisation;
};

// The stand-in's default table, as the family must report it: the 90-byte
// name cut to 63 bytes, the other cut before the three-byte character that
// its 64th byte falls in; the first GPU's 372 MiB reserved.
const ReportedGpu defaultGpus[] = {
    {"NVIDIA GeForce RTX 4090", 16384, 25165824, 25165824 - 372 * 1024, 41},
    {"NVIDIA RTX 6000 Ada Generation Workstation Edition, a name of n", 18176, 50331648,
     50331648, 7},
    {"NVIDIA A2 Tensor Core GPU, whose name meets the cut at a sign ", 1280, 16777216, 16777216,
     0},
};

TEST_F(GpuOverNvml, EveryExportAnswersForEachGpu)
{
    initialiseAndCount(3);
    std::vector<std::int32_t> handles;
    for (std::int32_t index = 0; index < 3; ++index) {
        SCOPED_TRACE(index);
        const ReportedGpu &expected = defaultGpus[index];
        handles.push_back(ZENTOR_EXPORT(ZentorNV_GPUxGetHandle)(index));
        EXPECT_NE(handles.back(), -1);
        EXPECT_EQ(readName(), expected.name);
        EXPECT_EQ(ZENTOR_EXPORT(ZentorNV_GPUxCoreCount)(), expected.cores);
        EXPECT_EQ(ZENTOR_EXPORT(ZentorNV_GPUxDedicatedVideoMemory)(), expected.memoryKib);
        EXPECT_EQ(ZENTOR_EXPORT(ZentorNV_GPUxAvailableDedicatedVideoMemory)(),
                  expected.availableKib);
        EXPECT_EQ(ZENTOR_EXPORT(ZentorNV_GPUxUtilization)(), expected.utilisation);
    }
    // A GPU's handle is its own and stays the same.
    EXPECT_EQ(std::set<std::int32_t>(handles.begin(), handles.end()).size(), 3u);
    EXPECT_EQ(ZENTOR_EXPORT(ZentorNV_GPUxGetHandle)(1), handles[1]);
}

TEST_F(GpuOverNvml, FiguresFollowTheDriverAtEachCall)
{
    nvml_.configure("gpus=1;total0=5368710143;util0=3");  // 5 GiB and 1023 bytes
    initialiseAndCount(1);
    EXPECT_EQ(ZENTOR_EXPORT(ZentorNV_GPUxDedicatedVideoMemory)(), 5242880);  // rounded down
    EXPECT_EQ(ZENTOR_EXPORT(ZentorNV_GPUxUtilization)(), 3);
    nvml_.configure("gpus=1;total0=5368709120;reserved0=0;util0=88");
    EXPECT_EQ(ZENTOR_EXPORT(ZentorNV_GPUxAvailableDedicatedVideoMemory)(), 5242880);
    EXPECT_EQ(ZENTOR_EXPORT(ZentorNV_GPUxUtilization)(), 88);
}

TEST_F(GpuOverNvml, ZeroGpusCountZeroAndAskAgain)
{
    nvml_.configure("gpus=0");
    initialiseAndCount(0);
    EXPECT_EQ(ZENTOR_EXPORT(ZentorNV_GPUxGetHandle)(0), -1);
    EXPECT_EQ(ZENTOR_EXPORT(ZentorNV_GPUxCoreCount)(), -1);
    EXPECT_EQ(ZENTOR_EXPORT(ZentorNV_GPUCount)(), 0);
    EXPECT_EQ(nvml_.calls("nvmlDeviceGetCount_v2"), 2);
}

TEST_F(GpuOverNvml, ADeviceWhoseHandleCantBeHadIsLeftOut)
{
    nvml_.configure("nvmlDeviceGetHandleByIndex_v2@1=4");
    initialiseAndCount(2);
    ASSERT_NE(ZENTOR_EXPORT(ZentorNV_GPUxGetHandle)(1), -1);
    EXPECT_EQ(readName(), defaultGpus[2].name);
    EXPECT_EQ(ZENTOR_EXPORT(ZentorNV_GPUxCoreCount)(), defaultGpus[2].cores);
}

TEST_F(GpuOverNvml, AFailedCountIsAskedAgain)
{
    nvml_.configure("nvmlDeviceGetCount_v2=15*1");
    ASSERT_EQ(ZENTOR_EXPORT(ZentorNV_Initialize)(), 0);
    EXPECT_EQ(ZENTOR_EXPORT(ZentorNV_GPUCount)(), -1);
    EXPECT_EQ(ZENTOR_EXPORT(ZentorNV_GPUCount)(), 3);
}

TEST_F(GpuOverNvml, MoreThan64DevicesAreListedUpTo64)
{
    nvml_.configure("gpus=70");
    initialiseAndCount(64);
    ASSERT_NE(ZENTOR_EXPORT(ZentorNV_GPUxGetHandle)(63), -1);
    EXPECT_EQ(readName(), "Stand-in GPU 63");
    EXPECT_EQ(nvml_.calls("nvmlDeviceGetHandleByIndex_v2"), 64);
}

TEST_F(GpuOverNvml, ACountNoDeviceAnswersForCostsNoMoreThanAFullTable)
{
    nvml_.configure("count=4294967295;nvmlDeviceGetHandleByIndex_v2=15");
    initialiseAndCount(0);
    ASSERT_EQ(ZENTOR_EXPORT(ZentorNV_GPUCount)(), 0);  // asked again, as a count of 0 is
    EXPECT_EQ(nvml_.calls("nvmlDeviceGetHandleByIndex_v2"), 2 * 64);
}

TEST_F(GpuOverNvml, OneDeviceAtEveryIndexIsOneGpu)
{
    nvml_.configure("samehandle=1");
    initialiseAndCount(1);
    ASSERT_NE(ZENTOR_EXPORT(ZentorNV_GPUxGetHandle)(0), -1);
    EXPECT_EQ(readName(), defaultGpus[0].name);
    EXPECT_EQ(ZENTOR_EXPORT(ZentorNV_GPUxGetHandle)(1), -1);
}

// What NVML answers, and what each export makes of it: every figure within
// the 32-bit signed range, a percentage within 0-100, or the failure value.
struct FigureCase {
    const char *what;
    const char *script;  // for GPU 0
    const char *exportName;
    std::int32_t reported;
};

std::ostream &operator<<(std::ostream &out, const FigureCase &figure)
{
    return out << figure.what;
}

class GpuOverNvmlFigure : public GpuOverNvml, public ::testing::WithParamInterface<FigureCase> {};

TEST_P(GpuOverNvmlFigure, LiesInItsRange)
{
    nvml_.configure(std::string("gpus=1;") + GetParam().script);
    initialiseAndCount(1);
    EXPECT_EQ(module().resolve<std::int32_t()>(GetParam().exportName)(), GetParam().reported);
}

constexpr const char *dedicated = "ZentorNV_GPUxDedicatedVideoMemory";
constexpr const char *available = "ZentorNV_GPUxAvailableDedicatedVideoMemory";
INSTANTIATE_TEST_SUITE_P(
    Figures, GpuOverNvmlFigure,
    ::testing::Values(
        FigureCase{"3 TiB", "total0=3298534883328;free0=0;reserved0=0", dedicated, 2147483647},
        FigureCase{"16 TiB", "total0=17592186044416;free0=0;reserved0=0", dedicated, 2147483647},
        FigureCase{"16 TiB available", "total0=17592186044416;free0=0;reserved0=0", available,
                   2147483647},
        FigureCase{"2 TiB less 1 KiB", "total0=2199023254528;free0=0;reserved0=0", dedicated,
                   2147483647},
        FigureCase{"2^31 cores", "cores0=2147483648", "ZentorNV_GPUxCoreCount", 2147483647},
        FigureCase{"2^31 - 1 cores", "cores0=2147483647", "ZentorNV_GPUxCoreCount", 2147483647},
        FigureCase{"utilisation 100", "util0=100", "ZentorNV_GPUxUtilization", 100},
        FigureCase{"utilisation 101", "util0=101", "ZentorNV_GPUxUtilization", -1},
        FigureCase{"utilisation 250", "util0=250", "ZentorNV_GPUxUtilization", -1},
        FigureCase{"utilisation 4294967295", "util0=4294967295", "ZentorNV_GPUxUtilization", -1},
        // 8 GiB, 1 GiB of it reserved.
        FigureCase{"reserved", "total0=8589934592;free0=0;reserved0=1073741824", available,
                   7340032},
        FigureCase{"reserved, the dedicated figure",
                   "total0=8589934592;free0=0;reserved0=1073741824", dedicated, 8388608},
        FigureCase{"all reserved", "total0=8589934592;free0=0;reserved0=8589934592", available, 0},
        FigureCase{"more reserved than there is", "total0=8589934592;free0=0;reserved0=9589934592",
                   available, 0},
        // Where the second record can't be had, all of the memory counts.
        FigureCase{"no second record", "total0=8589934592;free0=0;reserved0=1073741824;"
                                       "nvmlDeviceGetMemoryInfo_v2=13",
                   available, 8388608}));

TEST_F(GpuOverNvml, ANameLongerThanNvmlsOwnSizeIsCut)
{
    for (const std::size_t length : {96u, 127u}) {
        SCOPED_TRACE(length);
        nvml_.configure("gpus=1;name0=" + std::string(length, 'n'));
        reload();
        initialiseAndCount(1);
        ASSERT_NE(ZENTOR_EXPORT(ZentorNV_GPUxGetHandle)(0), -1);
        EXPECT_EQ(readName(), std::string(63, 'n'));
    }
}

TEST_F(GpuOverNvml, AGpuLostAfterTheCountAnswersNothingAndTheOthersStillDo)
{
    initialiseAndCount(3);
    ASSERT_NE(ZENTOR_EXPORT(ZentorNV_GPUxGetHandle)(1), -1);
    nvml_.configure("lost1=1");
    EXPECT_EQ(ZENTOR_EXPORT(ZentorNV_GPUxCoreCount)(), -1);
    EXPECT_EQ(ZENTOR_EXPORT(ZentorNV_GPUxDedicatedVideoMemory)(), -1);
    EXPECT_EQ(ZENTOR_EXPORT(ZentorNV_GPUxAvailableDedicatedVideoMemory)(), -1);
    EXPECT_EQ(ZENTOR_EXPORT(ZentorNV_GPUxUtilization)(), -1);
    EXPECT_EQ(ZENTOR_EXPORT(ZentorNV_GPUxGetHandle)(1), -1);
    // The failed selection keeps GPU 1 selected; GPU 0 still answers.
    ASSERT_NE(ZENTOR_EXPORT(ZentorNV_GPUxGetHandle)(0), -1);
    EXPECT_EQ(ZENTOR_EXPORT(ZentorNV_GPUxCoreCount)(), defaultGpus[0].cores);
}

// NVML's statuses as ZentorNV_Initialize hands them on: every row of the
// backend's table, and one it doesn't list.
struct StatusCase {
    int nvml;
    std::int32_t nvapi;
};

std::ostream &operator<<(std::ostream &out, const StatusCase &row)
{
    return out << "NVML status " << row.nvml;
}

class GpuOverNvmlStatus : public GpuOverNvml,
                          public ::testing::WithParamInterface<StatusCase> {};

TEST_P(GpuOverNvmlStatus, InitializeAnswersTheDriverInterfacesStatus)
{
    nvml_.configure("nvmlInit_v2=" + std::to_string(GetParam().nvml));
    EXPECT_EQ(ZENTOR_EXPORT(ZentorNV_Initialize)(), GetParam().nvapi);
    EXPECT_EQ(ZENTOR_EXPORT(ZentorNV_GPUCount)(), -1);
    // Only a successful initialisation is shut down; a failed one is tried
    // again by the next call.
    nvml_.configure("");
    EXPECT_EQ(ZENTOR_EXPORT(ZentorNV_Initialize)(), 0);
    EXPECT_EQ(ZENTOR_EXPORT(ZentorNV_GPUCount)(), 3);
    unload();
    EXPECT_EQ(nvml_.calls("nvmlShutdown"), 1);
}

INSTANTIATE_TEST_SUITE_P(Table, GpuOverNvmlStatus,
                         ::testing::Values(StatusCase{1, -4},     // uninitialised
                                           StatusCase{2, -5},     // invalid argument
                                           StatusCase{3, -104},   // not supported
                                           StatusCase{4, -137},   // no permission
                                           StatusCase{9, -6},     // driver not loaded
                                           StatusCase{12, -2},    // library not found
                                           StatusCase{13, -3},    // function not found
                                           StatusCase{15, -10},   // GPU is lost
                                           StatusCase{999, -1},   // unknown
                                           StatusCase{10, -1}));  // timeout: not listed

// A query whose NVML function fails: the export's -1, and the other
// exports unaffected.
struct FailingQuery {
    const char *what;
    const char *script;  // the NVML functions that fail
    const char *exportName;
};

std::ostream &operator<<(std::ostream &out, const FailingQuery &query)
{
    return out << query.what;
}

class GpuOverNvmlFailingQuery : public GpuOverNvml,
                                public ::testing::WithParamInterface<FailingQuery> {};

TEST_P(GpuOverNvmlFailingQuery, IsMinusOneForItsExportAlone)
{
    initialiseAndCount(3);
    ASSERT_NE(ZENTOR_EXPORT(ZentorNV_GPUxGetHandle)(0), -1);
    nvml_.configure(GetParam().script);
    EXPECT_EQ(module().resolve<std::int32_t()>(GetParam().exportName)(), -1);
    const std::int32_t answered = (ZENTOR_EXPORT(ZentorNV_GPUxCoreCount)() != -1) +
                                  (ZENTOR_EXPORT(ZentorNV_GPUxDedicatedVideoMemory)() != -1) +
                                  (ZENTOR_EXPORT(ZentorNV_GPUxUtilization)() != -1);
    EXPECT_EQ(answered, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Queries, GpuOverNvmlFailingQuery,
    ::testing::Values(FailingQuery{"cores", "nvmlDeviceGetNumGpuCores=3", "ZentorNV_GPUxCoreCount"},
                      // The first memory record is asked where the second fails.
                      FailingQuery{"memory",
                                   "nvmlDeviceGetMemoryInfo_v2=3;nvmlDeviceGetMemoryInfo=3",
                                   "ZentorNV_GPUxDedicatedVideoMemory"},
                      FailingQuery{"utilisation", "nvmlDeviceGetUtilizationRates=3",
                                   "ZentorNV_GPUxUtilization"}));

TEST_F(GpuOverNvml, ANameThatCantBeReadIsTriedTenTimes)
{
    initialiseAndCount(3);
    nvml_.configure("nvmlDeviceGetName=15");
    EXPECT_EQ(ZENTOR_EXPORT(ZentorNV_GPUxGetHandle)(1), -1);
    EXPECT_EQ(nvml_.calls("nvmlDeviceGetName"), 10);
}

// ---- lifetime ----

TEST_F(GpuOverNvml, NvmlIsInitialisedOnceWhileLoadedAndShutDownOnUnload)
{
    for (int call = 0; call < 3; ++call)
        ASSERT_EQ(ZENTOR_EXPORT(ZentorNV_Initialize)(), 0);
    ASSERT_EQ(ZENTOR_EXPORT(ZentorNV_GPUCount)(), 3);
    EXPECT_EQ(nvml_.calls("nvmlInit_v2"), 1);
    EXPECT_EQ(nvml_.initialisations(), 1);
    unload();
    EXPECT_EQ(nvml_.calls("nvmlShutdown"), 1);
    EXPECT_EQ(nvml_.initialisations(), 0);
}

TEST_F(GpuOverNvml, ReloadCyclesLeaveNvmlsCountWhereItWas)
{
    constexpr int cycles = 200;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        ASSERT_EQ(ZENTOR_EXPORT(ZentorNV_Initialize)(), 0);
        ASSERT_EQ(ZENTOR_EXPORT(ZentorNV_GPUCount)(), 3);
        ASSERT_NE(ZENTOR_EXPORT(ZentorNV_GPUxGetHandle)(2), -1);
        reload();
        ASSERT_EQ(nvml_.initialisations(), 0) << "cycle " << cycle;
    }
    EXPECT_EQ(nvml_.calls("nvmlInit_v2"), cycles);
    EXPECT_EQ(nvml_.calls("nvmlShutdown"), cycles);
}

// With no other holder, NVML is loaded only once the family asks for the
// driver, and gone again with the module.
TEST_F(GpuOverNvml, NvmlIsLoadedByTheFirstInitializeAndClosedOnUnload)
{
    nvml_.close();
    ASSERT_FALSE(FakeNvml::loaded());
    EXPECT_EQ(ZENTOR_EXPORT(ZentorNV_GPUCount)(), -1);
    EXPECT_FALSE(FakeNvml::loaded());
    ASSERT_EQ(ZENTOR_EXPORT(ZentorNV_Initialize)(), 0);
    EXPECT_TRUE(FakeNvml::loaded());
    unload();
    EXPECT_FALSE(FakeNvml::loaded());
    nvml_.open();  // for the teardown's count, from a fresh load
}

// ---- an NVML from before nvmlDeviceGetNumGpuCores ----

class GpuOverOlderNvml : public GpuOverNvml {};

TEST_F(GpuOverOlderNvml, TheCoreCountIsNotOfferedAndTheRestAnswers)
{
    initialiseAndCount(3);
    ASSERT_NE(ZENTOR_EXPORT(ZentorNV_GPUxGetHandle)(0), -1);
    EXPECT_EQ(ZENTOR_EXPORT(ZentorNV_GPUxCoreCount)(), -1);
    EXPECT_EQ(ZENTOR_EXPORT(ZentorNV_GPUxDedicatedVideoMemory)(), defaultGpus[0].memoryKib);
    EXPECT_EQ(ZENTOR_EXPORT(ZentorNV_GPUxUtilization)(), defaultGpus[0].utilisation);
}

// ---- no NVML at all ----

class GpuWithoutNvml : public LinuxModuleTest {
protected:
    void SetUp() override
    {
        if (void *found = dlopen(nvmlSoname, RTLD_NOW | RTLD_LOCAL)) {
            dlclose(found);
            // A machine with the NVIDIA driver: this suite needs one without.
            if (std::getenv("CI") != nullptr)
                FAIL() << nvmlSoname << " is installed on this machine";
            GTEST_SKIP() << nvmlSoname << " is installed on this machine";
        }
        LinuxModuleTest::SetUp();
    }
};

TEST_F(GpuWithoutNvml, InitializeSaysTheLibraryIsNotFoundAndNothingAnswers)
{
    EXPECT_EQ(ZENTOR_EXPORT(ZentorNV_Initialize)(), -2);
    EXPECT_EQ(ZENTOR_EXPORT(ZentorNV_Initialize)(), -2);
    EXPECT_EQ(ZENTOR_EXPORT(ZentorNV_GPUCount)(), -1);
    EXPECT_EQ(ZENTOR_EXPORT(ZentorNV_GPUxGetHandle)(0), -1);
    EXPECT_EQ(ZENTOR_EXPORT(ZentorNV_GPUxCoreCount)(), -1);
    EXPECT_EQ(ZENTOR_EXPORT(ZentorNV_GPUxUtilization)(), -1);
}

}  // namespace
}  // namespace zentor::test
