// The library as a host meets it: the shared library opened afresh, its
// exports resolved by name, and closed again, so each test starts from the
// module's zero state. The simulated machine lives outside it.
#pragma once

#include "ZentorOptimizer.h"
#include "platform/sim/sim_machine.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

namespace zentor::test {

class LoadedModule {
public:
    LoadedModule()
        : handle_(dlopen(ZENTOR_MODULE_PATH, RTLD_NOW | RTLD_LOCAL))
    {
        if (handle_ == nullptr)
            throw std::runtime_error(std::string("cannot load the library: ") + dlerror());
    }
    LoadedModule(const LoadedModule &) = delete;
    LoadedModule &operator=(const LoadedModule &) = delete;
    ~LoadedModule() { dlclose(handle_); }

    template <typename Fn>
    Fn *resolve(const char *name) const
    {
        void *address = dlsym(handle_, name);
        if (address == nullptr)
            throw std::runtime_error(std::string("export not found: ") + name);
        return reinterpret_cast<Fn *>(address);
    }

    // Whether the library is still mapped into the process.
    static bool mapped()
    {
        void *handle = dlopen(ZENTOR_MODULE_PATH, RTLD_NOW | RTLD_NOLOAD);
        if (handle == nullptr)
            return false;
        dlclose(handle);
        return true;
    }

private:
    void *handle_;
};

// Each test: the module loaded afresh over an empty machine; the test loads
// the machine it needs with sim::load (the module does nothing at load, so
// the order doesn't matter).
class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(LoadedModule::mapped()) << "an earlier test left the library loaded";
        sim::load(sim::emptyMachine());
        module_.emplace();
    }

    void TearDown() override
    {
        module_.reset();
        EXPECT_FALSE(LoadedModule::mapped()) << "the library did not unload";
    }

    // Unloads and loads the library again: a fresh zero state.
    void reload()
    {
        module_.reset();
        ASSERT_FALSE(LoadedModule::mapped());
        module_.emplace();
    }

    void unload() { module_.reset(); }

    const LoadedModule &module() const { return *module_; }

private:
    std::optional<LoadedModule> module_;
};

}  // namespace zentor::test

// Resolves an export of the module loaded by the current ModuleTest by its
// name, typed from the public header's declaration.
#define EXPORT(name) (module().resolve<decltype(::name)>(#name))
