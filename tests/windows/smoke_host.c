/* A minimal Windows host: loads the DLL by path, checks that the GPU family
 * reports the missing driver library as the driver's own status, unloads.
 * Written in C, as many hosts are. */
#include <stdio.h>
#include <windows.h>

#include "ZentorOptimizer.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: smoke_host PATH-TO-DLL\n");
        return 2;
    }
    HMODULE module = LoadLibraryA(argv[1]);
    if (module == NULL) {
        printf("FAIL: LoadLibrary: error %lu\n", GetLastError());
        return 1;
    }
    typedef int32_t (*initialize_fn)(void);
    initialize_fn initialize =
        (initialize_fn)(void (*)(void))GetProcAddress(module, "ZentorNV_Initialize");
    if (initialize == NULL) {
        printf("FAIL: ZentorNV_Initialize not exported\n");
        return 1;
    }
    int32_t status = initialize();
    FreeLibrary(module);
    if (status != -2) {
        printf("FAIL: ZentorNV_Initialize returned %d, expected -2\n", (int)status);
        return 1;
    }
    printf("OK: ZentorNV_Initialize returned -2 with no driver library\n");
    return 0;
}
