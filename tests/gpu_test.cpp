// The GPU family through its exports, over the simulated NVIDIA driver.
#include "support/gpu_name.h"
#include "support/module_test.h"

#include <cstring>

namespace zentor::test {
namespace {

using sim::Call;

// Builds a simulated GPU whose figures can each be traced to one field. Fields an export might
// confuse get different values: the current available memory is half the available figure, and the
// second utilisation entry is 99.
sim::Gpu makeGpu(const std::string &name, NvU32 cores, NvU32 dedicated, NvU32 available,
                 NvU32 utilisation)
{
    sim::Gpu gpu;
    gpu.fullName = name;
    gpu.coreCount = cores;
    gpu.dedicatedVideoMemory = dedicated;
    gpu.availableDedicatedVideoMemory = available;
    gpu.curAvailableDedicatedVideoMemory = available / 2;  // never what the library reports
    gpu.utilization[0] = {true, utilisation};
    gpu.utilization[1] = {true, 99};
    return gpu;
}

sim::Machine twoGpus()
{
    sim::Machine machine = sim::emptyMachine();
    machine.nvidia.gpus = {
        makeGpu("NVIDIA GeForce RTX 4090", 16384, 25165824, 24000000, 41),
        makeGpu("NVIDIA RTX A2000", 3328, 6291456, 5000000, 7),
    };
    // The handle is wider than 32 bits and its low half has the top bit set. Cut to 32 bits it is
    // 0x89ABCDEF, or -1985229329 when signed, so a valid selection can be negative and only -1
    // means failure.
    machine.nvidia.gpus[1].handle = 0x1234'89ABCDEFull;
    return machine;
}

// What selecting GPU `position` returns: the low 32 bits of its handle.
std::int32_t selection(std::size_t position)
{
    // The cast through an integer drops the upper half just as the export's 32-bit return type
    // does. The position must be one the loaded machine has.
    return static_cast<std::int32_t>(reinterpret_cast<std::uintptr_t>(sim::gpuHandle(position)));
}

class GpuTest : public ModuleTest {
protected:
    void SetUp() override
    {
        ModuleTest::SetUp();
        sim::load(twoGpus());
    }

    // ZentorNV_Initialize and ZentorNV_GPUCount, as a host starts.
    void initialiseAndCount()
    {
        // A failed ASSERT returns from this helper only, and the calling test carries on. Later
        // failures in such a test may just follow from this one.
        ASSERT_EQ(ZENTOR_EXPORT(ZentorNV_Initialize)(), 0);
        ASSERT_EQ(ZENTOR_EXPORT(ZentorNV_GPUCount)(), 2);
    }

    std::string readName() const
    {
        return readGpuName(ZENTOR_EXPORT(ZentorNV_GPUxFullNameByChar));
    }

    // Adds up the calls that ask about GPUs. NvInitialize is left out, so the total can still be 0
    // after a successful ZentorNV_Initialize.
    int nvapiCalls() const
    {
        int total = 0;
        for (Call call : {Call::NvEnumPhysicalGPUs, Call::NvGetFullName, Call::NvGetGpuCoreCount,
                          Call::NvGetMemoryInfo, Call::NvGetDynamicPstatesInfoEx})
            total += sim::callCount(call);
        return total;
    }
};

// One row per figure export. The export is held by name because its row also names the test, and
// the driver call is held so that the test can count it and check which GPU was asked.
struct Query {
    const char *exportName;
    Call nvapiCall;
    std::int32_t gpu0;  // the value reported for GPU 0 of twoGpus()
    std::int32_t gpu1;
    std::int32_t changed;  // for GPU 1 made makeGpu("changed", 1, 2, 3, 4)
};

std::ostream &operator<<(std::ostream &out, const Query &query)
{
    return out << query.exportName;
}

// The two memory exports share one driver call, so only the values tell them apart. The changed
// values 1 to 4 follow the argument order of makeGpu, and a mixed-up field would return another
// row's number.
const Query queries[] = {
    {"ZentorNV_GPUxCoreCount", Call::NvGetGpuCoreCount, 16384, 3328, 1},
    {"ZentorNV_GPUxDedicatedVideoMemory", Call::NvGetMemoryInfo, 25165824, 6291456, 2},
    {"ZentorNV_GPUxAvailableDedicatedVideoMemory", Call::NvGetMemoryInfo, 24000000, 5000000, 3},
    {"ZentorNV_GPUxUtilization", Call::NvGetDynamicPstatesInfoEx, 41, 7, 4},
};

class GpuQueryTest : public GpuTest, public ::testing::WithParamInterface<Query> {
protected:
    std::int32_t query() const
    {
        return module().resolve<std::int32_t()>(GetParam().exportName)();
    }
};

TEST_P(GpuQueryTest, BeforeACountReturnsMinusOneWithoutAskingTheDriver)
{
    ASSERT_EQ(ZENTOR_EXPORT(ZentorNV_Initialize)(), 0);
    // Initialising alone selects no GPU; the query has no handle to ask about until a count
    // succeeds.
    EXPECT_EQ(query(), -1);
    EXPECT_EQ(nvapiCalls(), 0);
}

TEST_P(GpuQueryTest, AfterACountReportsGpu0)
{
    initialiseAndCount();
    // A successful count selects GPU 0 by itself, so no call to ZentorNV_GPUxGetHandle is needed
    // first.
    EXPECT_EQ(query(), GetParam().gpu0);
    const auto asked = sim::callsOf(GetParam().nvapiCall);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].argument, reinterpret_cast<std::uintptr_t>(sim::gpuHandle(0)));
}

TEST_P(GpuQueryTest, ReportsTheSelectedGpuAndAsksAfreshEachTime)
{
    initialiseAndCount();
    ASSERT_EQ(ZENTOR_EXPORT(ZentorNV_GPUxGetHandle)(1), selection(1));
    EXPECT_EQ(query(), GetParam().gpu1);
    // The same GPU, under the same handle, with other figures.
    sim::Gpu &gpu1 = sim::editMachine().nvidia.gpus[1];
    // Assigning a new GPU below would also replace the handle, and the module's selection would
    // then point at a GPU that no longer exists.
    const std::uint64_t handle = gpu1.handle;
    gpu1 = makeGpu("changed", 1, 2, 3, 4);
    gpu1.handle = handle;
    EXPECT_EQ(query(), GetParam().changed);
    // One call for each query, so the figure is not cached between them.
    EXPECT_EQ(sim::callCount(GetParam().nvapiCall), 2);
}

INSTANTIATE_TEST_SUITE_P(Queries, GpuQueryTest, ::testing::ValuesIn(queries),
                         [](const auto &test) { return std::string(test.param.exportName); });

TEST_F(GpuTest, InitializePassesTheDriverStatusThrough)
{
    EXPECT_EQ(ZENTOR_EXPORT(ZentorNV_Initialize)(), NVAPI_OK);
    for (NvAPI_Status status :
         {NVAPI_ERROR, NVAPI_NVIDIA_DEVICE_NOT_FOUND, NVAPI_INVALID_ARGUMENT}) {
        // The failure is used up by one call, and each pass sets its own status. Initialising
        // works again after an earlier success because the module does not skip the driver the
        // second time.
        sim::fail(Call::NvInitialize, 1, status);
        EXPECT_EQ(ZENTOR_EXPORT(ZentorNV_Initialize)(), status);
    }
    sim::editMachine().nvidia.driverInstalled = false;
    EXPECT_EQ(ZENTOR_EXPORT(ZentorNV_Initialize)(), NVAPI_LIBRARY_NOT_FOUND);
    // One success, three set failures and one call with no driver installed make five: each call
    // reaches the driver entry point.
    EXPECT_EQ(sim::callCount(Call::NvInitialize), 5);
}

TEST_F(GpuTest, CountIsKeptOnceFound)
{
    initialiseAndCount();
    // Taking a GPU away would change the answer if the count were asked again; the kept value
    // stays 2.
    sim::editMachine().nvidia.gpus.pop_back();
    EXPECT_EQ(ZENTOR_EXPORT(ZentorNV_GPUCount)(), 2);
    EXPECT_EQ(sim::callCount(Call::NvEnumPhysicalGPUs), 1);
}

TEST_F(GpuTest, AFailedCountIsMinusOneAndTheNextCountEnumeratesAgain)
{
    // Without initialisation the enumeration is refused before the driver.
    EXPECT_EQ(ZENTOR_EXPORT(ZentorNV_GPUCount)(), -1);
    EXPECT_EQ(sim::callCount(Call::NvEnumPhysicalGPUs), 0);
    ASSERT_EQ(ZENTOR_EXPORT(ZentorNV_Initialize)(), 0);
    sim::fail(Call::NvEnumPhysicalGPUs, 1);
    EXPECT_EQ(ZENTOR_EXPORT(ZentorNV_GPUCount)(), -1);
    // A failed count also leaves nothing selected, so queries go on returning -1.
    EXPECT_EQ(ZENTOR_EXPORT(ZentorNV_GPUxCoreCount)(), -1);
    EXPECT_EQ(ZENTOR_EXPORT(ZentorNV_GPUCount)(), 2);
    EXPECT_EQ(sim::callCount(Call::NvEnumPhysicalGPUs), 2);
    // One handle array, obtained once and reused by the later counts.
    EXPECT_EQ(sim::callCount(Call::HeapAlloc), 1);
    // 512 bytes hold 64 handles of 8 bytes each, the most the enumeration can return.
    EXPECT_EQ(sim::callsOf(Call::HeapAlloc)[0].argument, 512u);
}

TEST_F(GpuTest, ACountOfZeroIsAskedAgain)
{
    sim::load(sim::emptyMachine());
    ASSERT_EQ(ZENTOR_EXPORT(ZentorNV_Initialize)(), 0);
    // Zero is a valid answer and not a failure, yet unlike a positive count it is not kept. GPUs
    // that appear later are found by the next count.
    EXPECT_EQ(ZENTOR_EXPORT(ZentorNV_GPUCount)(), 0);
    EXPECT_EQ(ZENTOR_EXPORT(ZentorNV_GPUxCoreCount)(), -1);
    sim::editMachine().nvidia.gpus = twoGpus().nvidia.gpus;
    EXPECT_EQ(ZENTOR_EXPORT(ZentorNV_GPUCount)(), 2);
    EXPECT_EQ(sim::callCount(Call::NvEnumPhysicalGPUs), 2);
}

TEST_F(GpuTest, ACountAboveTheArrayIsHeldTo64)
{
    sim::Machine machine = sim::emptyMachine();
    for (int i = 0; i < 64; ++i)
        machine.nvidia.gpus.push_back(makeGpu("GPU " + std::to_string(i), 100u + i, 1, 1, 1));
    // The driver now claims more GPUs than the handle array has room for. The module must bound
    // the count itself, or an index such as 100 would read beyond the array.
    machine.nvidia.reportedCount = 200;
    sim::load(machine);
    ASSERT_EQ(ZENTOR_EXPORT(ZentorNV_Initialize)(), 0);
    EXPECT_EQ(ZENTOR_EXPORT(ZentorNV_GPUCount)(), 64);
    EXPECT_EQ(ZENTOR_EXPORT(ZentorNV_GPUxGetHandle)(63), selection(63));
    // GPU 63 was built with 100 + 63 cores, so 163 proves that the last slot was selected. Index
    // 64 is the first to be refused.
    EXPECT_EQ(ZENTOR_EXPORT(ZentorNV_GPUxCoreCount)(), 163);
    EXPECT_EQ(ZENTOR_EXPORT(ZentorNV_GPUxGetHandle)(64), -1);
}

TEST_F(GpuTest, SelectingBeforeACountIsRefusedWithoutAskingTheDriver)
{
    ASSERT_EQ(ZENTOR_EXPORT(ZentorNV_Initialize)(), 0);
    EXPECT_EQ(ZENTOR_EXPORT(ZentorNV_GPUxGetHandle)(0), -1);
    for (int position : {0, 1, 63})
        EXPECT_EQ(ZENTOR_EXPORT(ZentorNV_GPUxFullNameByChar)(position), 0);
    EXPECT_EQ(nvapiCalls(), 0);
}

TEST_F(GpuTest, SelectionReturnsTheLow32BitsOfTheHandle)
{
    initialiseAndCount();
    EXPECT_EQ(ZENTOR_EXPORT(ZentorNV_GPUxGetHandle)(1), static_cast<std::int32_t>(0x89ABCDEFu));
    const auto asked = sim::callsOf(Call::NvGetFullName);
    ASSERT_EQ(asked.size(), 1u);
    // The driver receives the full 64-bit handle. Only the returned value is cut, so it cannot be
    // turned back into a handle.
    EXPECT_EQ(asked[0].argument, 0x1234'89ABCDEFull);
    EXPECT_EQ(readName(), "NVIDIA RTX A2000");
}

TEST_F(GpuTest, RightAfterACountTheNameReadsZero)
{
    initialiseAndCount();
    // A count selects GPU 0 for the figures but does not fetch its name. The name is filled in by
    // ZentorNV_GPUxGetHandle, so a host must select even GPU 0 before reading it.
    for (int position = 0; position < 64; ++position)
        ASSERT_EQ(ZENTOR_EXPORT(ZentorNV_GPUxFullNameByChar)(position), 0) << position;
}

TEST_F(GpuTest, TheNameReadsBackByteForByteUpToItsTerminator)
{
    // 63 characters and a terminator exactly fill the 64-byte name, so the last position must read
    // 0 and not a character.
    const std::string longest(63, 'x');
    sim::editMachine().nvidia.gpus[0].fullName = longest;
    initialiseAndCount();
    ASSERT_EQ(ZENTOR_EXPORT(ZentorNV_GPUxGetHandle)(0), selection(0));
    for (int position = 0; position < 63; ++position)
        EXPECT_EQ(ZENTOR_EXPORT(ZentorNV_GPUxFullNameByChar)(position), 'x');
    EXPECT_EQ(ZENTOR_EXPORT(ZentorNV_GPUxFullNameByChar)(63), 0);
    // Outside the 64 bytes there is nothing to read.
    for (int position : {-1, 64, 1 << 30, INT32_MIN})
        EXPECT_EQ(ZENTOR_EXPORT(ZentorNV_GPUxFullNameByChar)(position), 0) << position;
}

TEST_F(GpuTest, AnIndexOutOfRangeChangesNothing)
{
    initialiseAndCount();
    // GPU 1 is selected first because falling back to GPU 0 would otherwise look the same as no
    // change.
    ASSERT_EQ(ZENTOR_EXPORT(ZentorNV_GPUxGetHandle)(1), selection(1));
    // Selecting has already asked for one name. Clearing the record makes the zero below speak for
    // the bad indexes alone.
    sim::clearRecord();
    for (int index : {2, 3, -1, INT32_MIN, INT32_MAX})
        EXPECT_EQ(ZENTOR_EXPORT(ZentorNV_GPUxGetHandle)(index), -1) << index;
    EXPECT_EQ(sim::callCount(Call::NvGetFullName), 0);
    EXPECT_EQ(readName(), "NVIDIA RTX A2000");
    EXPECT_EQ(ZENTOR_EXPORT(ZentorNV_GPUxCoreCount)(), 3328);
}

// One case of the name retry. The expected calls are failures + 1, held to 10, and the GPU is
// selected when one of those ten attempts succeeds.
struct NameRetry {
    int failures;  // sim::always for a name that never comes
    int expectedCalls;
    bool selected;
};

std::ostream &operator<<(std::ostream &out, const NameRetry &retry)
{
    return out << retry.failures << " failures";
}

class NameRetryTest : public GpuTest, public ::testing::WithParamInterface<NameRetry> {};

TEST_P(NameRetryTest, TriesTheNameUpToTenTimesBackToBack)
{
    initialiseAndCount();
    // Counting asks for no name, so all of these failures are left for the selection below.
    sim::fail(Call::NvGetFullName, GetParam().failures);
    const std::int32_t handle = ZENTOR_EXPORT(ZentorNV_GPUxGetHandle)(1);
    EXPECT_EQ(sim::callCount(Call::NvGetFullName), GetParam().expectedCalls);
    if (GetParam().selected) {
        EXPECT_EQ(handle, static_cast<std::int32_t>(0x89ABCDEFu));
        EXPECT_EQ(ZENTOR_EXPORT(ZentorNV_GPUxCoreCount)(), 3328);
        EXPECT_EQ(readName(), "NVIDIA RTX A2000");
    } else {
        // The new handle takes effect only once its name has been read. When all ten attempts fail
        // the old selection stays in use, and the queries go on answering for GPU 0.
        EXPECT_EQ(handle, -1);
        EXPECT_EQ(ZENTOR_EXPORT(ZentorNV_GPUxCoreCount)(), 16384);  // still GPU 0
    }
}

INSTANTIATE_TEST_SUITE_P(Attempts, NameRetryTest,
                         ::testing::Values(NameRetry{0, 1, true}, NameRetry{2, 3, true},
                                           NameRetry{9, 10, true}, NameRetry{10, 10, false},
                                           NameRetry{sim::always, 10, false}),
                         [](const auto &test) {
                             // The special value is negative, and a minus sign is not allowed in a
                             // test name.
                             return test.param.failures < 0
                                        ? std::string("NeverSucceeds")
                                        : "Failures" + std::to_string(test.param.failures);
                         });

TEST_F(GpuTest, UtilisationIsEntryZeroWhateverItsPresentBit)
{
    sim::Gpu &gpu = sim::editMachine().nvidia.gpus[0];
    // Both marks of validity are cleared, the entry's present bit and the record's flags, and the
    // figure must still come through unfiltered.
    gpu.utilization[0] = {false, 63};
    gpu.pstatesFlags = 0;
    initialiseAndCount();
    EXPECT_EQ(ZENTOR_EXPORT(ZentorNV_GPUxUtilization)(), 63);
}

TEST_F(GpuTest, AvailableMemoryIsNeverTheCurrentAvailableFigure)
{
    sim::Gpu &gpu = sim::editMachine().nvidia.gpus[0];
    // Three unrelated values, so that each export can match only its own field.
    gpu.dedicatedVideoMemory = 4194304;
    gpu.availableDedicatedVideoMemory = 4000000;
    gpu.curAvailableDedicatedVideoMemory = 1234567;
    initialiseAndCount();
    EXPECT_EQ(ZENTOR_EXPORT(ZentorNV_GPUxDedicatedVideoMemory)(), 4194304);
    EXPECT_EQ(ZENTOR_EXPORT(ZentorNV_GPUxAvailableDedicatedVideoMemory)(), 4000000);
}

// The records reach the driver cleared, with only their version word set.
TEST_F(GpuTest, RecordsArePassedClearedWithTheirVersionWord)
{
    initialiseAndCount();
    // One failure only: the first memory query returns -1 and the next one succeeds, so an error
    // is not remembered. Both records are checked below, the failed one included.
    sim::fail(Call::NvGetMemoryInfo, 1);
    EXPECT_EQ(ZENTOR_EXPORT(ZentorNV_GPUxDedicatedVideoMemory)(), -1);
    EXPECT_EQ(ZENTOR_EXPORT(ZentorNV_GPUxAvailableDedicatedVideoMemory)(), 24000000);
    EXPECT_EQ(ZENTOR_EXPORT(ZentorNV_GPUxUtilization)(), 41);
    EXPECT_EQ(ZENTOR_EXPORT(ZentorNV_GPUxCoreCount)(), 16384);

    // An NVAPI version word holds the record's size in its low 16 bits and its version above them:
    // 0x00030020 is 32 bytes at version 3, and 0x00010048 is 72 bytes at version 1. A record whose
    // size changes needs a new word too.
    auto expectCleared = [](const sim::CallRecord &entry, std::size_t size, NvU32 version) {
        ASSERT_EQ(entry.bytes.size(), size);
        NvU32 word;
        std::memcpy(&word, entry.bytes.data(), sizeof word);
        EXPECT_EQ(word, version);
        for (std::size_t i = sizeof word; i < size; ++i)
            ASSERT_EQ(entry.bytes[i], 0) << "byte " << i;
    };
    for (const auto &entry : sim::callsOf(Call::NvGetMemoryInfo))
        expectCleared(entry, 32, 0x00030020);
    expectCleared(sim::callsOf(Call::NvGetDynamicPstatesInfoEx).at(0), 72, 0x00010048);
    const auto coreCount = sim::callsOf(Call::NvGetGpuCoreCount).at(0);
    // The core count is a bare 4-byte output with no version word, so all of it must be zero on
    // entry.
    EXPECT_EQ(coreCount.bytes, std::vector<std::uint8_t>(4, 0));
}

TEST_F(GpuTest, ANewlyLoadedModuleStartsFromZero)
{
    initialiseAndCount();
    ASSERT_EQ(ZENTOR_EXPORT(ZentorNV_GPUxGetHandle)(1), selection(1));
    reload();
    // Only calls made after the reload are to count, so the record is cleared once the fresh
    // module is in place.
    sim::clearRecord();
    EXPECT_EQ(ZENTOR_EXPORT(ZentorNV_GPUxCoreCount)(), -1);
    EXPECT_EQ(ZENTOR_EXPORT(ZentorNV_GPUxFullNameByChar)(0), 0);
    // The driver is still initialised, as a real one stays loaded and
    // initialised; the fresh module is not, so nothing reaches the driver
    // before its own ZentorNV_Initialize.
    EXPECT_EQ(ZENTOR_EXPORT(ZentorNV_GPUCount)(), -1);
    EXPECT_EQ(nvapiCalls(), 0);
    using Enumerate = NvAPI_Status (*)(NvPhysicalGpuHandle *, NvU32 *);
    // This enumeration goes straight to the driver and not through the module. Its success shows
    // that the -1 above came from the module's own state.
    NvPhysicalGpuHandle handles[NVAPI_MAX_PHYSICAL_GPUS];
    NvU32 count = 0;
    EXPECT_EQ(reinterpret_cast<Enumerate>(nvapi_QueryInterface(NVAPI_ID_EnumPhysicalGPUs))(
                  handles, &count),
              NVAPI_OK);
    // The direct enumeration was recorded as well; without clearing it the count below would be 2.
    sim::clearRecord();
    ASSERT_EQ(ZENTOR_EXPORT(ZentorNV_Initialize)(), 0);
    EXPECT_EQ(ZENTOR_EXPORT(ZentorNV_GPUCount)(), 2);
    EXPECT_EQ(sim::callCount(Call::NvEnumPhysicalGPUs), 1);
    // GPU 1 was selected before the reload. Reporting GPU 0's cores shows that the selection did
    // not carry over.
    EXPECT_EQ(ZENTOR_EXPORT(ZentorNV_GPUxCoreCount)(), 16384);
}

}  // namespace
}  // namespace zentor::test
