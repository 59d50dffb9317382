// Each test over the library as a host meets it, loaded afresh
// (support/loaded_module.h) and unloaded after.
#pragma once

#include "support/loaded_module.h"

#include <gtest/gtest.h>

#include <optional>

namespace zentor::test {

class LoadedModuleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(LoadedModule::mapped()) << "an earlier test left the library loaded";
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

// Resolves an export of the module loaded by the current test by its name,
// typed from the public header's declaration.
#define ZENTOR_EXPORT(name) ZENTOR_RESOLVE_EXPORT(module(), name)
