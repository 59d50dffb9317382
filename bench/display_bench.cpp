// The gamma and scaling families' exports, per call.
#include "ZentorOptimizer.h"
#include "bench/measure.h"

namespace zentor::bench {
namespace {

void adjustMainGAMMARAMP_(benchmark::State &state)
{
    Library library(sim::defaultMachine());
    ZENTOR_RESOLVE_EXPORT(library, initMainGAMMARAMP)();
    auto *adjust = ZENTOR_RESOLVE_EXPORT(library, adjustMainGAMMARAMP);
    // Taken on the first offer: one call to the platform.
    measure(state, [adjust] { adjust(2.2f, 2.0f, 1.8f, 0.8f); return 0; }, {0, 1});
}
BENCHMARK(adjustMainGAMMARAMP_)->Name("adjustMainGAMMARAMP");

template <typename Fn>
void measureElement(benchmark::State &state, const char *name)
{
    Library library(sim::defaultMachine());
    ZENTOR_RESOLVE_EXPORT(library, initMainGAMMARAMP)();
    ZENTOR_RESOLVE_EXPORT(library, adjustMainGAMMARAMP)(2.2f, 2.0f, 1.8f, 0.8f);
    Fn *element = library.resolve<Fn>(name);
    std::int32_t index = 0;
    std::uint16_t red, green, blue;
    measure(state, [&] { element(index++ & 255, &red, &green, &blue); return red ^ green ^ blue; },
            {0, 0});
}

void currentGAMMAelement_(benchmark::State &state)
{
    measureElement<decltype(::currentGAMMAelement)>(state, "currentGAMMAelement");
}
BENCHMARK(currentGAMMAelement_)->Name("currentGAMMAelement");

void initialGAMMAelement_(benchmark::State &state)
{
    measureElement<decltype(::initialGAMMAelement)>(state, "initialGAMMAelement");
}
BENCHMARK(initialGAMMAelement_)->Name("initialGAMMAelement");

// A built-in panel first, then external monitors, each on a source of its own.
sim::Machine pathsMachine(int paths)
{
    sim::Machine machine = sim::defaultMachine();
    machine.paths.resize(1);
    for (int i = 1; i < paths; ++i) {
        sim::DisplayPath external = sim::defaultMachine().paths[1];
        external.sourceId = static_cast<UINT32>(i);
        external.targetId = 0x1100 + static_cast<UINT32>(i);
        machine.paths.push_back(external);
    }
    return machine;
}

// The path and mode lists are the only blocks: the query's arrays become
// the lists.
constexpr double listAllocations = 2;

void grabMainScreen_(benchmark::State &state)
{
    const int paths = static_cast<int>(state.range(0));
    Library library(pathsMachine(paths));
    auto *grab = ZENTOR_RESOLVE_EXPORT(library, grabMainScreen);
    // The two list queries, then per path its scaling and its target name.
    measure(state, grab, {listAllocations, 2 + 2 * paths});
    state.counters["paths"] = paths;
}
BENCHMARK(grabMainScreen_)->Name("grabMainScreen")->Arg(1)->Arg(8)->Arg(64)->Arg(512);

void getMainScreenScaling_(benchmark::State &state)
{
    Library library(sim::defaultMachine());
    ZENTOR_RESOLVE_EXPORT(library, grabMainScreen)();
    measure(state, ZENTOR_RESOLVE_EXPORT(library, getMainScreenScaling), {0, 1});
}
BENCHMARK(getMainScreenScaling_)->Name("getMainScreenScaling");

void setMainScreenScaling_(benchmark::State &state)
{
    Library library(sim::defaultMachine());
    ZENTOR_RESOLVE_EXPORT(library, grabMainScreen)();
    auto *set = ZENTOR_RESOLVE_EXPORT(library, setMainScreenScaling);
    // Between two percentages, so every call sends a set request: the two
    // list queries and the name for the display line, the scaling, the set.
    // Besides the lists, the display's name is the one block.
    bool high = false;
    measure(state, [&] { high = !high; return set(high ? 175 : 150); },
            {listAllocations + 1, 5});
}
BENCHMARK(setMainScreenScaling_)->Name("setMainScreenScaling");

}  // namespace
}  // namespace zentor::bench
