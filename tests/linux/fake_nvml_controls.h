// The stand-in libnvidia-ml.so.1's controls, reached as the library reaches
// the stand-in: by its soname, through LD_LIBRARY_PATH. Opening it here
// keeps it loaded while a test holds this object, so its counts outlive the
// module's unloads.
#pragma once

#include "support/library_mapped.h"

#include <dlfcn.h>

#include <stdexcept>
#include <string>

namespace zentor::test {

inline constexpr const char *nvmlSoname = "libnvidia-ml.so.1";

class FakeNvml {
public:
    FakeNvml() { open(); }
    FakeNvml(const FakeNvml &) = delete;
    FakeNvml &operator=(const FakeNvml &) = delete;
    ~FakeNvml() { close(); }

    void open()
    {
        handle_ = dlopen(nvmlSoname, RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr)
            throw std::runtime_error(std::string("the stand-in NVML is not on LD_LIBRARY_PATH: ") +
                                     dlerror());
        configure_ = resolve<void(const char *)>("FakeNvml_Configure");
        calls_ = resolve<int(const char *)>("FakeNvml_Calls");
        initialisations_ = resolve<int()>("FakeNvml_Initialisations");
    }

    // Lets the stand-in go: it stays loaded only while the library holds it.
    void close()
    {
        if (handle_ != nullptr)
            dlclose(handle_);
        handle_ = nullptr;
    }

    // A new table and failures (the stand-in's script), call counts from zero.
    void configure(const std::string &script) const { configure_(script.c_str()); }
    int calls(const char *function) const { return calls_(function); }
    // NVML's initialisations not yet shut down.
    int initialisations() const { return initialisations_(); }

    // Whether any libnvidia-ml.so.1 is loaded in the process.
    static bool loaded() { return libraryMapped(nvmlSoname); }

private:
    template <typename Fn>
    Fn *resolve(const char *name)
    {
        void *address = dlsym(handle_, name);
        if (address == nullptr)
            throw std::runtime_error(std::string("not the project's stand-in NVML: no ") + name);
        return reinterpret_cast<Fn *>(address);
    }

    void *handle_ = nullptr;
    void (*configure_)(const char *) = nullptr;
    int (*calls_)(const char *) = nullptr;
    int (*initialisations_)() = nullptr;
};

}  // namespace zentor::test
