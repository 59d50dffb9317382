// The Windows names for the Windows backend: the system headers. Included
// through platform/seam.h only, which holds the contract.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
