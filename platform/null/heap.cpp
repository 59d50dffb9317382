// The process heap refuses too: nothing the families do on this machine
// reaches it (the GPU family allocates once a driver has answered).
#include "platform/seam.h"

extern "C" {

HANDLE WINAPI GetProcessHeap()
{
    return nullptr;
}

LPVOID WINAPI HeapAlloc(HANDLE, DWORD, SIZE_T)
{
    return nullptr;
}

}  // extern "C"
