// The Linux backend's driver operations called directly, below the module's
// gate, over the stand-in NVML: what no host can reach through the exports
// (handles the backend never handed out) and the records as it fills them.
#include "linux/fake_nvml_controls.h"
#include "platform/nvapi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace zentor::test {
namespace {

template <typename Fn>
Fn *operation(NvU32 id)
{
    return reinterpret_cast<Fn *>(platform::loadNvapiDriver()(id));
}

// A record of the version given, its other bytes none a reply leaves, so
// that every field the backend fills shows.
template <typename Record>
Record unfilled(NvU32 version)
{
    Record record;
    // The fill goes first because it covers the version too, which the backend reads to decide
    // whether it accepts the record.
    std::memset(&record, 0xA5, sizeof record);
    record.version = version;
    return record;
}

class LinuxNvapiBackend : public ::testing::Test {
protected:
    void SetUp() override
    {
        nvml_.configure("");
        ASSERT_EQ(operation<NvAPI_Status()>(NVAPI_ID_Initialize)(), NVAPI_OK);
    }

    // The handles an enumeration gives, `gpus` of them.
    std::vector<NvPhysicalGpuHandle> enumerate(NvU32 gpus)
    {
        NvPhysicalGpuHandle handles[NVAPI_MAX_PHYSICAL_GPUS] = {};
        NvU32 count = 0;
        EXPECT_EQ(enumerate_(handles, &count), NVAPI_OK);
        EXPECT_EQ(count, gpus);
        return {handles, handles + count};
    }

    std::string name(NvPhysicalGpuHandle gpu)
    {
        NvAPI_ShortString text;
        // With the buffer full of x, a zero in its last byte can only come from the call. For a
        // 63-byte name that zero is also what ends the string returned here.
        std::memset(text, 'x', sizeof text);
        EXPECT_EQ(getFullName_(gpu, text), NVAPI_OK);
        EXPECT_EQ(text[NVAPI_SHORT_STRING_MAX - 1], '\0');
        return text;
    }

    FakeNvml nvml_;
    NvAPI_Status (*enumerate_)(NvPhysicalGpuHandle *, NvU32 *) =
        operation<NvAPI_Status(NvPhysicalGpuHandle *, NvU32 *)>(NVAPI_ID_EnumPhysicalGPUs);
    NvAPI_Status (*getFullName_)(NvPhysicalGpuHandle, char *) =
        operation<NvAPI_Status(NvPhysicalGpuHandle, char *)>(NVAPI_ID_GPU_GetFullName);
    NvAPI_Status (*getCoreCount_)(NvPhysicalGpuHandle, NvU32 *) =
        operation<NvAPI_Status(NvPhysicalGpuHandle, NvU32 *)>(NVAPI_ID_GPU_GetGpuCoreCount);
    NvAPI_Status (*getMemoryInfo_)(NvPhysicalGpuHandle, NV_DISPLAY_DRIVER_MEMORY_INFO_V3 *) =
        operation<NvAPI_Status(NvPhysicalGpuHandle, NV_DISPLAY_DRIVER_MEMORY_INFO_V3 *)>(
            NVAPI_ID_GPU_GetMemoryInfo);
    NvAPI_Status (*getPstates_)(NvPhysicalGpuHandle, NV_GPU_DYNAMIC_PSTATES_INFO_EX *) =
        operation<NvAPI_Status(NvPhysicalGpuHandle, NV_GPU_DYNAMIC_PSTATES_INFO_EX *)>(
            NVAPI_ID_GPU_GetDynamicPstatesInfoEx);
};

TEST_F(LinuxNvapiBackend, AHandleItNeverHandedOutIsRefusedWithoutReachingNvml)
{
    const auto handles = enumerate(3);
    // NVML's own pointer for GPU 0: what a backend that passed NVML's
    // handles through would have handed out, and would follow.
    using ByIndex = int(unsigned int, void **);
    // RTLD_NOLOAD asks for a library already in the process and never loads one, so the lookup
    // goes to the copy in use.
    auto *byIndex = reinterpret_cast<ByIndex *>(
        dlsym(dlopen(nvmlSoname, RTLD_NOW | RTLD_NOLOAD), "nvmlDeviceGetHandleByIndex_v2"));
    ASSERT_NE(byIndex, nullptr);
    void *nvmlDevice = nullptr;
    ASSERT_EQ(byIndex(0, &nvmlDevice), 0);
    dlclose(dlopen(nvmlSoname, RTLD_NOW | RTLD_NOLOAD));  // the one the lookup took

    // One above the last handle and, further down, one below the first: neighbours that a bounds
    // check off by one would let through.
    const auto past = reinterpret_cast<std::uintptr_t>(handles.back()) + 1;
    const NvPhysicalGpuHandle strangers[] = {
        nullptr,
        static_cast<NvPhysicalGpuHandle>(nvmlDevice),
        reinterpret_cast<NvPhysicalGpuHandle>(past),
        reinterpret_cast<NvPhysicalGpuHandle>(reinterpret_cast<std::uintptr_t>(handles[0]) - 1),
        reinterpret_cast<NvPhysicalGpuHandle>(std::uintptr_t{0xDEADBEEF}),
    };
    // The counts start again here, so the zeros expected after the loop concern only the calls
    // made with these handles.
    nvml_.configure("");
    for (NvPhysicalGpuHandle stranger : strangers) {
        SCOPED_TRACE(reinterpret_cast<std::uintptr_t>(stranger));
        NvAPI_ShortString text = {};
        NvU32 cores = 0;
        NV_DISPLAY_DRIVER_MEMORY_INFO_V3 memory = {};
        // Both records carry an accepted version, so the refusal can only be about the handle.
        memory.version = NV_DISPLAY_DRIVER_MEMORY_INFO_VER_3;
        NV_GPU_DYNAMIC_PSTATES_INFO_EX pstates = {};
        pstates.version = NV_GPU_DYNAMIC_PSTATES_INFO_EX_VER;
        EXPECT_EQ(getFullName_(stranger, text), NVAPI_EXPECTED_PHYSICAL_GPU_HANDLE);
        EXPECT_EQ(getCoreCount_(stranger, &cores), NVAPI_EXPECTED_PHYSICAL_GPU_HANDLE);
        EXPECT_EQ(getMemoryInfo_(stranger, &memory), NVAPI_EXPECTED_PHYSICAL_GPU_HANDLE);
        EXPECT_EQ(getPstates_(stranger, &pstates), NVAPI_EXPECTED_PHYSICAL_GPU_HANDLE);
    }
    for (const char *function : {"nvmlDeviceGetName", "nvmlDeviceGetNumGpuCores",
                                 "nvmlDeviceGetMemoryInfo", "nvmlDeviceGetUtilizationRates"})
        EXPECT_EQ(nvml_.calls(function), 0) << function;
}

TEST_F(LinuxNvapiBackend, ADeviceKeepsItsHandleAcrossEnumerations)
{
    const auto first = enumerate(3);
    // Makes the lookup of the device at index 0 fail, so the enumeration gives two GPUs instead of
    // three. The device that was second now comes first and must still have its old handle, which
    // a handle made from the place in the list would not give.
    nvml_.configure("nvmlDeviceGetHandleByIndex_v2@0=15");
    const auto second = enumerate(2);
    EXPECT_EQ(second[0], first[1]);
    EXPECT_EQ(second[1], first[2]);
}

TEST_F(LinuxNvapiBackend, TheMemoryRecordIsFilledInKibibytes)
{
    // 24 GiB and 1023 bytes, 3 GiB and 1 byte free; then 5 TiB.
    nvml_.configure("gpus=1;total0=25769804799;free0=3221225473");
    const NvPhysicalGpuHandle gpu = enumerate(1)[0];
    auto memory = unfilled<NV_DISPLAY_DRIVER_MEMORY_INFO_V3>(NV_DISPLAY_DRIVER_MEMORY_INFO_VER_3);
    ASSERT_EQ(getMemoryInfo_(gpu, &memory), NVAPI_OK);
    EXPECT_EQ(memory.version, NV_DISPLAY_DRIVER_MEMORY_INFO_VER_3);
    // 24 GiB is 25165824 KiB, and the 1023 bytes over are dropped by rounding down. The reserve of
    // 372 MiB, 380928 KiB, comes off the available figure alone and leaves 24784896.
    EXPECT_EQ(memory.dedicatedVideoMemory, 25165824u);
    EXPECT_EQ(memory.availableDedicatedVideoMemory, 25165824u - 372 * 1024);  // its reserve
    EXPECT_EQ(memory.curAvailableDedicatedVideoMemory, 3145728u);
    // The backend has to write these zeros itself: a field it skipped would still hold the 0xA5
    // fill.
    EXPECT_EQ(memory.systemVideoMemory, 0u);
    EXPECT_EQ(memory.sharedSystemMemory, 0u);
    EXPECT_EQ(memory.dedicatedVideoMemoryEvictionsSize, 0u);
    EXPECT_EQ(memory.dedicatedVideoMemoryEvictionCount, 0u);

    // More kibibytes than the exports' 31 bits hold: the largest figure, not
    // a wrapped one.
    nvml_.configure("gpus=1;total0=5497558138880;free0=5497558138880;reserved0=0");
    // 5 TiB is 5368709120 KiB, which cut to 32 bits would read 1073741824, a believable 1 TiB. The
    // handle enumerated above still works after the new configuration.
    ASSERT_EQ(getMemoryInfo_(gpu, &memory), NVAPI_OK);
    EXPECT_EQ(memory.dedicatedVideoMemory, 0x7FFFFFFFu);
    EXPECT_EQ(memory.curAvailableDedicatedVideoMemory, 0x7FFFFFFFu);
}

TEST_F(LinuxNvapiBackend, TheUtilisationRecordHasTheGraphicsEngineAlone)
{
    nvml_.configure("gpus=1;util0=63");
    const NvPhysicalGpuHandle gpu = enumerate(1)[0];
    auto pstates = unfilled<NV_GPU_DYNAMIC_PSTATES_INFO_EX>(NV_GPU_DYNAMIC_PSTATES_INFO_EX_VER);
    ASSERT_EQ(getPstates_(gpu, &pstates), NVAPI_OK);
    EXPECT_EQ(pstates.flags, 0u);
    EXPECT_EQ(pstates.utilization[0].bIsPresent, 1u);
    EXPECT_EQ(pstates.utilization[0].percentage, 63u);
    // The other entries must be cleared as well as marked absent, or the fill would show as a
    // percentage.
    for (int entry = 1; entry < NVAPI_MAX_GPU_UTILIZATIONS; ++entry) {
        EXPECT_EQ(pstates.utilization[entry].bIsPresent, 0u) << entry;
        EXPECT_EQ(pstates.utilization[entry].percentage, 0u) << entry;
    }
}

TEST_F(LinuxNvapiBackend, RecordsOfAnotherVersionOrNoneAreRefusedWithoutReachingNvml)
{
    const NvPhysicalGpuHandle gpu = enumerate(3)[0];
    nvml_.configure("");  // the counts from here
    NV_DISPLAY_DRIVER_MEMORY_INFO_V3 memory = {};
    // The size is right and only the version number differs, so a check of the size alone would
    // fail this test.
    memory.version = MAKE_NVAPI_VERSION(sizeof memory, 2);
    NV_GPU_DYNAMIC_PSTATES_INFO_EX pstates = {};
    pstates.version = MAKE_NVAPI_VERSION(sizeof pstates, 2);
    EXPECT_EQ(getMemoryInfo_(gpu, &memory), NVAPI_INCOMPATIBLE_STRUCT_VERSION);
    EXPECT_EQ(getPstates_(gpu, &pstates), NVAPI_INCOMPATIBLE_STRUCT_VERSION);
    EXPECT_EQ(getMemoryInfo_(gpu, nullptr), NVAPI_INVALID_ARGUMENT);
    EXPECT_EQ(getPstates_(gpu, nullptr), NVAPI_INVALID_ARGUMENT);
    EXPECT_EQ(getCoreCount_(gpu, nullptr), NVAPI_INVALID_ARGUMENT);
    EXPECT_EQ(getFullName_(gpu, nullptr), NVAPI_INVALID_ARGUMENT);
    NvU32 count = 0;
    EXPECT_EQ(enumerate_(nullptr, &count), NVAPI_INVALID_ARGUMENT);
    // The device count is in the list because an enumeration without an array must be refused
    // before NVML is asked how many GPUs there are.
    for (const char *function : {"nvmlDeviceGetCount_v2", "nvmlDeviceGetName",
                                 "nvmlDeviceGetNumGpuCores", "nvmlDeviceGetMemoryInfo",
                                 "nvmlDeviceGetUtilizationRates"})
        EXPECT_EQ(nvml_.calls(function), 0) << function;
}

// A name longer than the short string is cut to its 63 bytes, or fewer so
// that no UTF-8 sequence is cut; a shorter one is passed whole.
struct NameCut {
    const char *what;
    std::string nvml;
    std::string reported;
};

std::ostream &operator<<(std::ostream &out, const NameCut &cut)
{
    return out << cut.what;
}

class LinuxNvapiBackendName : public LinuxNvapiBackend,
                              public ::testing::WithParamInterface<NameCut> {};

TEST_P(LinuxNvapiBackendName, IsCutOnACharacterBoundary)
{
    nvml_.configure("gpus=1;name0=" + GetParam().nvml);
    EXPECT_EQ(name(enumerate(1)[0]), GetParam().reported);
}

const std::string a60(60, 'a');
// The 60 letters bring each name close to the limit, where a plain cut keeps bytes 0 to 62. The
// two-byte character at 62 would lose its second byte, so the name ends after 62 bytes; the
// characters at 61 and 60 are dropped entirely in the same way. After 59 letters the four-byte
// character fills bytes 59 to 62 and stays, with only the z dropped, so a cut that always removed
// the last character would fail.
INSTANTIATE_TEST_SUITE_P(
    Cuts, LinuxNvapiBackendName,
    ::testing::Values(NameCut{"63 bytes", a60 + "bcd", a60 + "bcd"},
                      NameCut{"64 bytes", a60 + "bcde", a60 + "bcd"},
                      NameCut{"two-byte character at 62", a60 + "bc\xC3\xA9", a60 + "bc"},
                      NameCut{"three-byte character at 61", a60 + "b\xE2\x82\xAC", a60 + "b"},
                      NameCut{"four-byte character at 60", a60 + "\xF0\x9F\x98\x80", a60},
                      NameCut{"four-byte character ending at 62",
                              a60.substr(1) + "\xF0\x9F\x98\x80z",
                              a60.substr(1) + "\xF0\x9F\x98\x80"},
                      NameCut{"NVML's longest", std::string(95, 'n'), std::string(63, 'n')}));

}  // namespace
}  // namespace zentor::test
