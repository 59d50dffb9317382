// One export's cost per call, with what each call cost besides time: heap
// allocations (the library's and the simulated machine's together; the
// machine makes none while it isn't recording) and platform calls.
#pragma once

#include "bench/allocation_counter.h"
#include "platform/sim/machine.h"
#include "support/loaded_module.h"

#include <benchmark/benchmark.h>

namespace zentor::bench {

// What one call may cost besides time; the benchmark command checks the
// measured figures against them.
struct Budget {
    double allocations;
    int platformCalls;
};

// The library loaded afresh over `machine`, which keeps no record of the
// calls it serves.
class Library {
public:
    explicit Library(const sim::Machine &machine)
    {
        sim::setRecording(false);
        sim::load(machine);
    }

    template <typename Fn>
    Fn *resolve(const char *name) const
    {
        return module_.resolve<Fn>(name);
    }

private:
    test::LoadedModule module_;
};

// Calls `call` once to warm up, then as often as the benchmark wants, and
// reports allocations and platform calls per call beside the budget.
template <typename Call>
void measure(benchmark::State &state, Call call, Budget budget)
{
    benchmark::DoNotOptimize(call());
    const std::uint64_t allocationsBefore = allocationsSoFar();
    const int platformCallsBefore = sim::totalCalls();
    for (auto _ : state)
        benchmark::DoNotOptimize(call());
    const auto calls = static_cast<double>(state.iterations());
    state.counters["allocations"] =
        static_cast<double>(allocationsSoFar() - allocationsBefore) / calls;
    state.counters["allocations_allowed"] = budget.allocations;
    state.counters["platform_calls"] =
        static_cast<double>(sim::totalCalls() - platformCallsBefore) / calls;
    state.counters["platform_calls_expected"] = budget.platformCalls;
}

}  // namespace zentor::bench
