// Each test over the library as a host meets it, loaded afresh
// (support/loaded_module.h) over the simulated machine.
#pragma once

#include "ZentorOptimizer.h"
#include "platform/sim/machine.h"
#include "support/loaded_module_test.h"

namespace zentor::test {

// Each test: the module loaded afresh over an empty machine; the test loads
// the machine it needs with sim::load (the module does nothing at load, so
// the order doesn't matter).
class ModuleTest : public LoadedModuleTest {
protected:
    void SetUp() override
    {
        sim::load(sim::emptyMachine());
        LoadedModuleTest::SetUp();
    }
};

}  // namespace zentor::test
