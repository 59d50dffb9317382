// Controls of the simulated machine that stands in for Windows and the
// NVIDIA driver under the simulated library. Only tests, benchmarks and the
// host build's tools include this header; the library sees the platform's
// own names (platform/seam.h, platform/nvapi.h) and nothing else.
//
// The machine keeps real state and is as strict as the platform: what is
// set can be read back, wrong sizes and versions are refused, and it lives
// outside the library, so it outlives any number of loads and unloads.
// It is not thread-safe: like the library, it is driven from one thread.
//
// Told a file (ZENTOR_SIM_STATE, read when this library loads), the
// machine is kept there, and processes share it as they share a screen:
// every call meets the file's current machine, and a change is saved
// before the call returns (the file's rules: state_file.cpp). The controls
// below then act on this process's copy until the file changes, and the
// record is off. Without the variable each process has its own default
// machine and keeps nothing.
#pragma once

#include "platform/calls.h"
#include "platform/nvapi.h"
#include "platform/sim/control.h"
#include "platform/seam.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#if defined(__GNUC__)
#define ZENTOR_SIM_API __attribute__((visibility("default")))
#else
#define ZENTOR_SIM_API
#endif

namespace zentor::sim {

// The calls the machine may fail (platform/calls.h), one enumerator each.
enum class Call {
#define ZENTOR_SIM_CALL_ENUMERATOR(call, ...) call,
    ZENTOR_PLATFORM_CALLS(ZENTOR_SIM_CALL_ENUMERATOR, ZENTOR_PLATFORM_CALL_IGNORED)
#undef ZENTOR_SIM_CALL_ENUMERATOR
    Count  // not a call: the number of them
};
inline constexpr int callKinds = static_cast<int>(Call::Count);

ZENTOR_SIM_API const char *callName(Call call);

// ---- the machine ----

struct Gpu {
    std::string fullName;  // at most 63 characters reach the caller
    NvU32 coreCount = 0;
    NvU32 dedicatedVideoMemory = 0;  // kilobytes, as are the other figures
    NvU32 availableDedicatedVideoMemory = 0;
    NvU32 systemVideoMemory = 0;
    NvU32 sharedSystemMemory = 0;
    NvU32 curAvailableDedicatedVideoMemory = 0;
    NvU32 pstatesFlags = 1;
    struct Utilization {
        bool present = false;
        NvU32 percentage = 0;
    };
    std::array<Utilization, NVAPI_MAX_GPU_UTILIZATIONS> utilization{};
    // The driver's handle; 0 gives one derived from the GPU's position.
    std::uint64_t handle = 0;
};

struct Nvidia {
    bool driverInstalled = true;  // false: NvAPI_Initialize answers -2
    std::vector<Gpu> gpus;
    // What the enumeration reports as the count, when it is not the number
    // of GPUs (it never writes more than 64 handles).
    std::optional<NvU32> reportedCount;
};

using platform::GammaRamp;

struct Monitor {
    RECT rect{0, 0, 0, 0};
    RECT workArea{0, 0, 0, 0};
    std::u16string deviceName = u"\\\\.\\DISPLAY1";
    // The ramp in force on the screen. SetDeviceGammaRamp refuses a ramp with
    // an all-zero channel, as the platform does, and leaves this unchanged.
    GammaRamp ramp{};
};

struct Scaling {
    // Steps relative to the source's recommended scaling.
    std::int32_t minimumStep = 0;
    std::int32_t currentStep = 0;
    std::int32_t maximumStep = 0;
    bool queryFails = false;  // type -3 requests for this source are refused
    bool setFails = false;    // type -4 requests for this source are refused
};

struct DisplayPath {
    LUID adapter{0, 0};
    UINT32 sourceId = 0;
    UINT32 targetId = 0;
    std::int32_t outputTechnology = DISPLAYCONFIG_OUTPUT_TECHNOLOGY_HDMI;
    // Up to 64 characters; 64 fill the field with no terminator.
    std::u16string friendlyName;
    bool targetNameFails = false;  // type 2 requests for this target are refused
    // The scaling of the path's source; paths that share a source share it
    // (the first path of the source holds it).
    Scaling scaling;
};

struct Machine {
    Nvidia nvidia;
    Monitor monitor;
    std::vector<DisplayPath> paths;
    // QueryDisplayConfig writes this many records fewer than it has.
    UINT32 queryShortfall = 0;
};

// A notebook with one NVIDIA GPU, a 2560x1600 panel (recommended 125 %,
// up to 225 %) and an external monitor at 100 %.
ZENTOR_SIM_API Machine defaultMachine();
// A machine with nothing at all: no GPUs, no paths, a zero monitor.
ZENTOR_SIM_API Machine emptyMachine();

// Replaces the machine and forgets faults, counters and records.
ZENTOR_SIM_API void load(const Machine &machine);
// The machine as it stands now, with every change the library made.
ZENTOR_SIM_API const Machine &machine();
ZENTOR_SIM_API Machine &editMachine();

// ---- faults ----

inline constexpr int always = -1;

// Makes the next `times` calls of `call` fail (always: every call from now
// on). A call that returns a status (NVAPI, display configuration) answers
// `status`, or its usual failure code for 0; one that returns a number, a
// BOOL, a handle or a pointer answers its one failure value (0, FALSE,
// null) whatever `status` is.
ZENTOR_SIM_API void fail(Call call, int times = always, std::int32_t status = 0);
ZENTOR_SIM_API void clearFaults();

// ---- what the library did ----

struct CallRecord {
    Call call;
    // The bytes the library passed, as they were at entry: the NVAPI record,
    // the device-info packet (its header's size, at most 420 bytes), the
    // offered ramp, or the monitor description.
    std::vector<std::uint8_t> bytes;
    // The call's flags or handle argument where it has one (query flags,
    // MonitorFromWindow's flags, the device context, the GPU handle).
    std::uint64_t argument = 0;
    std::int32_t result = 0;  // status, BOOL, or 0/1 for null/non-null handles
};

ZENTOR_SIM_API int callCount(Call call);
ZENTOR_SIM_API int totalCalls();
ZENTOR_SIM_API const std::vector<CallRecord> &calls();
ZENTOR_SIM_API std::vector<CallRecord> callsOf(Call call);
ZENTOR_SIM_API void clearRecord();

// Whether calls are kept in the record. Keeping one copies the bytes the
// library passed, an allocation per call; with it off the machine neither
// allocates nor writes anything per call, so a benchmark measures the
// library alone (bench/measure.h). Until this is called, the record is off
// in a process that never loads a machine (a host such as zentor, which
// may run gpu --watch for weeks) and on from the first load; once called,
// loading a machine leaves the setting as it is. Call counts go on either
// way.
ZENTOR_SIM_API void setRecording(bool on);

// Device contexts handed out by GetDC and not released.
ZENTOR_SIM_API int openDeviceContexts();
// Blocks handed out by HeapAlloc and not freed.
ZENTOR_SIM_API int liveHeapBlocks();

// Frees every block HeapAlloc handed out and forgets every device context
// GetDC handed out, as the end of the process would. For harnesses that
// load and unload the library many times in one process, between an
// unload and the next load; the counts above start again from 0.
ZENTOR_SIM_API void reclaimProcessResources();

// The handle the enumeration reports for GPU `position`.
ZENTOR_SIM_API NvPhysicalGpuHandle gpuHandle(std::size_t position);

}  // namespace zentor::sim

// The simulated driver's one export, as the driver's library has it.
extern "C" ZENTOR_SIM_API void *nvapi_QueryInterface(NvU32 interfaceId);
