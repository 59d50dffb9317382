/*
 * Lets a test written in any language steer the simulated machine through plain C functions, each
 * a thin layer over the C++ controls. Setters that change the machine go through editMachine,
 * which also marks it as changed so that the display lookups are rebuilt. Arguments are ints and C
 * strings, checked here where a wrong one would index past a list. There is one shared machine, so
 * what one call sets stays until zentor_sim_reset or a later call replaces it.
 */
#include "platform/sim/control.h"

#include "platform/sim/state.h"

#include <cstring>

namespace sim = zentor::sim;

namespace {

// The scaling of the built-in display's source.
sim::Scaling *builtinScaling()
{
    // The internal path leads to its source, and findSource gives the first path with that source,
    // the same record that scaling requests read and write. It can't be null here, since the path
    // itself matches.
    for (const sim::DisplayPath &builtin : sim::editMachine().paths)
        if (builtin.outputTechnology == DISPLAYCONFIG_OUTPUT_TECHNOLOGY_INTERNAL)
            return &sim::detail::findSource(builtin.adapter, builtin.sourceId)->scaling;
    return nullptr;
}

}  // namespace

extern "C" {

void zentor_sim_reset(void)
{
    sim::load(sim::defaultMachine());
}

const char *zentor_sim_call_name(int index)
{
    if (index < 0 || index >= sim::callKinds)
        return nullptr;
    return sim::callName(static_cast<sim::Call>(index));
}

int zentor_sim_fail(const char *call, int times)
{
    return zentor_sim_fail_with(call, times, 0);
}

int zentor_sim_fail_with(const char *call, int times, int status)
{
    if (call == nullptr)
        return -1;
    // A linear search by exact, case-sensitive name; the position in the list is the Call value.
    for (int kind = 0; kind < sim::callKinds; ++kind) {
        const auto candidate = static_cast<sim::Call>(kind);
        if (std::strcmp(sim::callName(candidate), call) == 0) {
            // Any negative count becomes the one value for a lasting fault. A new fault replaces
            // the one armed before for that call.
            sim::fail(candidate, times < 0 ? sim::always : times, status);
            return 0;
        }
    }
    return -1;
}

int zentor_sim_set_builtin_scaling(int minimum, int current, int maximum)
{
    sim::Scaling *scaling = builtinScaling();
    if (scaling == nullptr)
        return -1;
    scaling->minimumStep = minimum;
    scaling->currentStep = current;
    scaling->maximumStep = maximum;
    return 0;
}

int zentor_sim_builtin_scaling(int *minimum, int *current, int *maximum)
{
    sim::Scaling *scaling = builtinScaling();
    if (scaling == nullptr || minimum == nullptr || current == nullptr || maximum == nullptr)
        return -1;
    *minimum = scaling->minimumStep;
    *current = scaling->currentStep;
    *maximum = scaling->maximumStep;
    return 0;
}

int zentor_sim_set_gpu_count(int count)
{
    if (count < 0 || count > 64)
        return -1;
    auto &gpus = sim::editMachine().nvidia.gpus;
    // A copy, since the default machine is a temporary. It is built afresh, so a name given to a
    // GPU of the current machine doesn't reach the new ones.
    const sim::Gpu model = sim::defaultMachine().nvidia.gpus.front();
    // Going from 1 GPU to 3 keeps the first and adds two copies; going back to 1 drops the last
    // two.
    gpus.resize(static_cast<std::size_t>(count), model);
    return 0;
}

int zentor_sim_set_gpu_name(int index, const char *name)
{
    auto &gpus = sim::editMachine().nvidia.gpus;
    if (index < 0 || static_cast<std::size_t>(index) >= gpus.size() || name == nullptr)
        return -1;
    gpus[static_cast<std::size_t>(index)].fullName = name;
    return 0;
}

void zentor_sim_set_driver_installed(int installed)
{
    sim::editMachine().nvidia.driverInstalled = installed != 0;
}

void zentor_sim_set_monitor_rect(int left, int top, int right, int bottom)
{
    sim::Monitor &monitor = sim::editMachine().monitor;
    monitor.rect = {left, top, right, bottom};
    monitor.workArea = monitor.rect;
}

}  // extern "C"
