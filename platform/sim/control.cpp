#include "platform/sim/control.h"

#include "platform/sim/state.h"

#include <cstring>

namespace sim = zentor::sim;

namespace {

// The scaling of the built-in display's source.
sim::Scaling *builtinScaling()
{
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

int zentor_sim_fail(const char *call, int times)
{
    if (call == nullptr)
        return -1;
    for (int kind = 0; kind < sim::callKinds; ++kind) {
        const auto candidate = static_cast<sim::Call>(kind);
        if (std::strcmp(sim::callName(candidate), call) == 0) {
            sim::fail(candidate, times < 0 ? sim::always : times);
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
    const sim::Gpu model = sim::defaultMachine().nvidia.gpus.front();
    gpus.resize(static_cast<std::size_t>(count), model);
    return 0;
}

}  // extern "C"
