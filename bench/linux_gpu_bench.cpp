// The GPU queries of the Linux library over the stand-in NVML, beside the
// stand-in's own answer to the same question called directly: the
// difference is what the library (family, gate and backend) adds to a
// query. And zentor gpu as a process, the figure to hold against a
// monitoring tool run once per reading.
#include "ZentorOptimizer.h"
#include "bench/allocation_counter.h"
#include "linux/fake_nvml_controls.h"
#include "support/loaded_module.h"

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>

extern char **environ;

namespace zentor::bench {
namespace {

using test::FakeNvml;
using test::LoadedModule;

// Allocations and NVML calls per call, beside what each may be; the label
// names the NVML function, which the report pairs the query with.
template <typename Call>
void measureOverNvml(benchmark::State &state, const FakeNvml &nvml, const char *function,
                     Call call)
{
    state.SetLabel(function);
    benchmark::DoNotOptimize(call());
    const std::uint64_t allocationsBefore = allocationsSoFar();
    nvml.configure("");
    for (auto _ : state)
        benchmark::DoNotOptimize(call());
    const auto calls = static_cast<double>(state.iterations());
    state.counters["allocations"] =
        static_cast<double>(allocationsSoFar() - allocationsBefore) / calls;
    state.counters["allocations_allowed"] = 0;
    state.counters["platform_calls"] = nvml.calls(function) / calls;
    state.counters["platform_calls_expected"] = 1;
}

// The family as a host leaves it after its first steps: NVML initialised,
// the GPUs counted, GPU 0 selected.
class LinuxGpuFamily {
public:
    LinuxGpuFamily()
    {
        nvml_.configure("");
        ZENTOR_RESOLVE_EXPORT(module_, ZentorNV_Initialize)();
        ZENTOR_RESOLVE_EXPORT(module_, ZentorNV_GPUCount)();
        ZENTOR_RESOLVE_EXPORT(module_, ZentorNV_GPUxGetHandle)(0);
    }

    const LoadedModule &module() const { return module_; }
    const FakeNvml &nvml() const { return nvml_; }

private:
    FakeNvml nvml_;  // first: the stand-in outlives the module's hold on it
    LoadedModule module_;
};

#define LINUX_GPU_QUERY(name, function)                                                    \
    void Linux_##name(benchmark::State &state)                                             \
    {                                                                                      \
        LinuxGpuFamily family;                                                             \
        auto *query = ZENTOR_RESOLVE_EXPORT(family.module(), name);                        \
        measureOverNvml(state, family.nvml(), function, [query] { return query(); });     \
    }                                                                                      \
    BENCHMARK(Linux_##name)->Name("linux/" #name)

LINUX_GPU_QUERY(ZentorNV_GPUxCoreCount, "nvmlDeviceGetNumGpuCores");
LINUX_GPU_QUERY(ZentorNV_GPUxDedicatedVideoMemory, "nvmlDeviceGetMemoryInfo");
LINUX_GPU_QUERY(ZentorNV_GPUxUtilization, "nvmlDeviceGetUtilizationRates");

void Linux_ZentorNV_GPUxGetHandle(benchmark::State &state)
{
    LinuxGpuFamily family;
    auto *select = ZENTOR_RESOLVE_EXPORT(family.module(), ZentorNV_GPUxGetHandle);
    measureOverNvml(state, family.nvml(), "nvmlDeviceGetName", [select] { return select(0); });
}
BENCHMARK(Linux_ZentorNV_GPUxGetHandle)->Name("linux/ZentorNV_GPUxGetHandle");

// The stand-in's functions called as the backend calls them, on GPU 0.
class StandIn {
public:
    StandIn()
    {
        nvml_.configure("");
        handle_ = dlopen(test::nvmlSoname, RTLD_NOW | RTLD_NOLOAD);
        reinterpret_cast<int (*)()>(dlsym(handle_, "nvmlInit_v2"))();
        reinterpret_cast<int (*)(unsigned int, void **)>(
            dlsym(handle_, "nvmlDeviceGetHandleByIndex_v2"))(0, &device_);
    }
    ~StandIn()
    {
        reinterpret_cast<int (*)()>(dlsym(handle_, "nvmlShutdown"))();
        dlclose(handle_);
    }

    template <typename Fn>
    Fn *function(const char *name) const
    {
        return reinterpret_cast<Fn *>(dlsym(handle_, name));
    }
    void *device() const { return device_; }
    const FakeNvml &nvml() const { return nvml_; }

private:
    FakeNvml nvml_;
    void *handle_ = nullptr;
    void *device_ = nullptr;
};

template <typename Out>
void measureStandIn(benchmark::State &state, const char *function)
{
    StandIn standIn;
    auto *call = standIn.function<int(void *, Out *)>(function);
    void *device = standIn.device();
    Out out{};
    measureOverNvml(state, standIn.nvml(), function,
                    [call, device, &out] { return call(device, &out); });
}

struct Memory {
    unsigned long long total, free, used;
};
struct Utilization {
    unsigned int gpu, memory;
};

void StandIn_Cores(benchmark::State &state)
{
    measureStandIn<unsigned int>(state, "nvmlDeviceGetNumGpuCores");
}
BENCHMARK(StandIn_Cores)->Name("stand-in/nvmlDeviceGetNumGpuCores");

void StandIn_Memory(benchmark::State &state)
{
    measureStandIn<Memory>(state, "nvmlDeviceGetMemoryInfo");
}
BENCHMARK(StandIn_Memory)->Name("stand-in/nvmlDeviceGetMemoryInfo");

void StandIn_Utilization(benchmark::State &state)
{
    measureStandIn<Utilization>(state, "nvmlDeviceGetUtilizationRates");
}
BENCHMARK(StandIn_Utilization)->Name("stand-in/nvmlDeviceGetUtilizationRates");

void StandIn_Name(benchmark::State &state)
{
    StandIn standIn;
    auto *call = standIn.function<int(void *, char *, unsigned int)>("nvmlDeviceGetName");
    void *device = standIn.device();
    char name[96];
    measureOverNvml(state, standIn.nvml(), "nvmlDeviceGetName",
                    [call, device, &name] { return call(device, name, sizeof name); });
}
BENCHMARK(StandIn_Name)->Name("stand-in/nvmlDeviceGetName");

// zentor gpu from start to exit, as a script that polls it would run it.
void ZentorGpuProcess(benchmark::State &state)
{
    char *const arguments[] = {const_cast<char *>(ZENTOR_PROGRAM_PATH),
                               const_cast<char *>("gpu"), nullptr};
    for (auto _ : state) {
        pid_t child = 0;
        int status = 0;
        if (posix_spawn(&child, ZENTOR_PROGRAM_PATH, nullptr, nullptr, arguments, environ) != 0 ||
            waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            state.SkipWithError("zentor gpu did not run to a clean exit");
            break;
        }
    }
}
BENCHMARK(ZentorGpuProcess)
    ->Name("process/zentor gpu")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(50);

}  // namespace
}  // namespace zentor::bench
