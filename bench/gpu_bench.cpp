// The GPU family's exports, per call, on the simulated notebook's GPU.
#include "ZentorOptimizer.h"
#include "bench/measure.h"

#include <optional>

namespace zentor::bench {
namespace {

// The family as a host leaves it after its first steps: the driver
// initialised, the GPUs counted, GPU 0 selected.
class GpuFamily {
public:
    GpuFamily() : library_(sim::defaultMachine())
    {
        ZENTOR_RESOLVE_EXPORT(library_, ZentorNV_Initialize)();
        ZENTOR_RESOLVE_EXPORT(library_, ZentorNV_GPUCount)();
        ZENTOR_RESOLVE_EXPORT(library_, ZentorNV_GPUxGetHandle)(0);
    }

    const Library &library() const { return library_; }

private:
    Library library_;
};

template <typename Fn>
void measureQuery(benchmark::State &state, const char *name, Budget budget)
{
    GpuFamily family;
    Fn *query = family.library().resolve<Fn>(name);
    measure(state, [query] { return query(); }, budget);
}

#define GPU_QUERY(name, platformCalls)                                                     \
    void name##_(benchmark::State &state)                                                  \
    {                                                                                      \
        measureQuery<decltype(::name)>(state, #name, {0, platformCalls});                  \
    }                                                                                      \
    BENCHMARK(name##_)->Name(#name)

GPU_QUERY(ZentorNV_Initialize, 1);
// After the first count the number is kept: no driver call, no allocation.
GPU_QUERY(ZentorNV_GPUCount, 0);
GPU_QUERY(ZentorNV_GPUxCoreCount, 1);
GPU_QUERY(ZentorNV_GPUxDedicatedVideoMemory, 1);
GPU_QUERY(ZentorNV_GPUxAvailableDedicatedVideoMemory, 1);
GPU_QUERY(ZentorNV_GPUxUtilization, 1);

void ZentorNV_GPUxGetHandle_(benchmark::State &state)
{
    GpuFamily family;
    auto *select = ZENTOR_RESOLVE_EXPORT(family.library(), ZentorNV_GPUxGetHandle);
    measure(state, [select] { return select(0); }, {0, 1});
}
BENCHMARK(ZentorNV_GPUxGetHandle_)->Name("ZentorNV_GPUxGetHandle");

void ZentorNV_GPUxFullNameByChar_(benchmark::State &state)
{
    GpuFamily family;
    auto *nameByChar = ZENTOR_RESOLVE_EXPORT(family.library(), ZentorNV_GPUxFullNameByChar);
    std::int32_t position = 0;
    measure(state, [nameByChar, &position] { return nameByChar(position++ & 63); }, {0, 0});
}
BENCHMARK(ZentorNV_GPUxFullNameByChar_)->Name("ZentorNV_GPUxFullNameByChar");

// The first count of a freshly loaded library: the one lasting block, the
// handle array, and one enumeration. Each call needs a fresh load, which is
// kept out of the figures.
void FirstGpuCount(benchmark::State &state)
{
    std::uint64_t allocations = 0;
    int platformCalls = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::optional<Library> library;
        library.emplace(sim::defaultMachine());
        auto *count = ZENTOR_RESOLVE_EXPORT(*library, ZentorNV_GPUCount);
        ZENTOR_RESOLVE_EXPORT(*library, ZentorNV_Initialize)();
        const std::uint64_t allocationsBefore = allocationsSoFar();
        const int platformCallsBefore = sim::totalCalls();
        state.ResumeTiming();
        benchmark::DoNotOptimize(count());
        state.PauseTiming();
        allocations += allocationsSoFar() - allocationsBefore;
        platformCalls += sim::totalCalls() - platformCallsBefore;
        library.reset();
        state.ResumeTiming();
    }
    const auto calls = static_cast<double>(state.iterations());
    state.counters["allocations"] = static_cast<double>(allocations) / calls;
    state.counters["allocations_allowed"] = 1;
    // HeapAlloc for the array, then the enumeration.
    state.counters["platform_calls"] = platformCalls / calls;
    state.counters["platform_calls_expected"] = 2;
}
// Every load leaves its handle array behind, as the library means to.
BENCHMARK(FirstGpuCount)->Name("ZentorNV_GPUCount/first")->Iterations(100);

}  // namespace
}  // namespace zentor::bench
