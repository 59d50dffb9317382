// Whether a shared library is mapped into the process: asked of the loader
// without loading it.
#pragma once

#include <dlfcn.h>

namespace zentor::test {

inline bool libraryMapped(const char *file)
{
    void *handle = dlopen(file, RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr)
        return false;
    dlclose(handle);
    return true;
}

}  // namespace zentor::test
