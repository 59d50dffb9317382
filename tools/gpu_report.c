/* Loads the library by path, as a host does, and prints what its GPU family
 * reports. */
#include <stdio.h>

#include "ZentorOptimizer.h"

#if defined(_WIN32)
#include <windows.h>
#define open_library(path) ((void *)LoadLibraryA(path))
#define find_export(library, name) ((void (*)(void))GetProcAddress((HMODULE)(library), name))
#define DEFAULT_LIBRARY "ZentorOptimizer.dll"
#else
#include <dlfcn.h>
/* RTLD_NOW resolves the library's undefined functions while loading, so one that can't be found
   fails here and not in the middle of the report. */
#define open_library(path) dlopen(path, RTLD_NOW)
static void (*find_export(void *library, const char *name))(void)
{
    /* ISO C defines no conversion from dlsym's object pointer to a function pointer, so the result
       is stored through a void pointer's view of this variable. */
    void (*function)(void);
    *(void **)&function = dlsym(library, name);
    return function;
}
/* The slash makes dlopen take this as a path from the working directory instead of searching the
   system's library directories. */
#define DEFAULT_LIBRARY "./libZentorOptimizer.so"
#endif

/* The export looked up is spelled exactly as the argument. Nothing checks the cast, so the type
   has to match the export's signature. */
#define RESOLVE(type, name) ((type)find_export(library, #name))

int main(int argc, char **argv)
{
    const char *path = argc > 1 ? argv[1] : DEFAULT_LIBRARY;
    void *library = open_library(path);
    if (library == NULL) {
        fprintf(stderr, "cannot load %s\n", path);
        return 1;
    }
    typedef int32_t (*int_fn)(void);
    typedef int32_t (*index_fn)(int32_t);
    typedef char (*char_fn)(int32_t);
    int_fn initialize = RESOLVE(int_fn, ZentorNV_Initialize);
    int_fn count = RESOLVE(int_fn, ZentorNV_GPUCount);
    index_fn select = RESOLVE(index_fn, ZentorNV_GPUxGetHandle);
    char_fn name_char = RESOLVE(char_fn, ZentorNV_GPUxFullNameByChar);
    int_fn cores = RESOLVE(int_fn, ZentorNV_GPUxCoreCount);
    int_fn dedicated = RESOLVE(int_fn, ZentorNV_GPUxDedicatedVideoMemory);
    int_fn available = RESOLVE(int_fn, ZentorNV_GPUxAvailableDedicatedVideoMemory);
    int_fn utilisation = RESOLVE(int_fn, ZentorNV_GPUxUtilization);
    if (!initialize || !count || !select || !name_char || !cores || !dedicated || !available ||
        !utilisation) {
        fprintf(stderr, "%s lacks the GPU family's exports\n", path);
        return 1;
    }

    /* Comes before the other exports are called. A failure here is itself the report, hence exit
       status 0. */
    int32_t status = initialize();
    if (status != 0) {
        printf("NVIDIA driver interface: not available (status %d)\n", (int)status);
        return 0;
    }
    int32_t gpus = count();
    printf("NVIDIA GPUs: %d\n", (int)gpus);
    for (int32_t index = 0; index < gpus; ++index) {
        /* At most 64 characters are stored, so the last of the 65 zeros always ends the string. */
        char name[65] = {0};
        /* The index reaches the library only through this call; the figures below are asked for
           without one, so it has to come first for each GPU. */
        if (select(index) != -1)
            for (int position = 0; position < 64 && (name[position] = name_char(position)); ++position)
                ;
        printf("GPU %d: %s\n", (int)index, name[0] ? name : "(name not available)");
        printf("  cores: %d\n", (int)cores());
        printf("  dedicated video memory: %d KiB\n", (int)dedicated());
        printf("  available dedicated video memory: %d KiB\n", (int)available());
        printf("  utilisation: %d %%\n", (int)utilisation());
    }
    return 0;
}
