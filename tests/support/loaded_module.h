// The library as a host meets it: the shared library opened afresh, its
// exports resolved by name, and closed again, so each load starts from the
// module's zero state. The simulated machine lives outside it. Tests and
// benchmarks share it; ZENTOR_MODULE_PATH names the built library.
#pragma once

#include "support/library_mapped.h"

#include <dlfcn.h>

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
    static bool mapped() { return libraryMapped(ZENTOR_MODULE_PATH); }

private:
    void *handle_;
};

}  // namespace zentor::test

// An export of `module` (a LoadedModule, or anything with its resolve) by
// its name, typed from the public header's declaration.
#define ZENTOR_RESOLVE_EXPORT(module, name) ((module).resolve<decltype(::name)>(#name))
