/* A host linked the MSVC way, against ZentorOptimizer.lib, with no C run
 * time: its exit status carries what two exports answered through the
 * import library. */
#include <ZentorOptimizer.h>

__declspec(dllimport) void __stdcall ExitProcess(unsigned int status);

void __stdcall start(void)
{
    /* Before any grab the scaling can't be read (100), and before any
     * initialisation the GPU count is refused (-1): 101. */
    unsigned int status = (unsigned int)getMainScreenScaling();
    if (ZentorNV_GPUCount() == -1)
        status += 1;
    ExitProcess(status);
}
