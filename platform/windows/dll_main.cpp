// The module's entry callback. Each family starts on its own first call,
// so there is nothing to do at attach or detach, for any reason code.
#include "platform/seam.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID)
{
    return TRUE;
}
