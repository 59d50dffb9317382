// The Windows interfaces the families use, under the platform's own names.
//
// Where the names come from is the backend's: the build puts one folder on
// the include path that holds system_api.h. The Windows backend's
// (platform/windows/) is the system headers, linked against the real DLLs;
// linux and sim share platform/declared/, our own declarations with the
// platform's byte layouts, which each of them defines (platform/linux/
// inside the module, the simulated machine in platform/sim/ outside it).
//
// Contract the families rely on, whatever the backend:
//   - display configuration (user32): every call returns ERROR_SUCCESS (0)
//     on success, another code otherwise; only zero against non-zero counts;
//   - monitors, device contexts and gamma ramps (user32, gdi32): non-zero,
//     or a non-null handle, is success;
//   - HeapAlloc on the process heap returns null when it can't allocate.
#pragma once

#include <system_api.h>

#include <cstddef>
#include <string>

// Layouts the families exchange with the platform, on every backend.
static_assert(sizeof(WCHAR) == 2);
static_assert(sizeof(LUID) == 8);
static_assert(sizeof(RECT) == 16);
static_assert(sizeof(MONITORINFOEXW) == 104);
static_assert(sizeof(DISPLAYCONFIG_DEVICE_INFO_HEADER) == 20);
static_assert(sizeof(DISPLAYCONFIG_PATH_SOURCE_INFO) == 20);
static_assert(sizeof(DISPLAYCONFIG_PATH_TARGET_INFO) == 48);
static_assert(sizeof(DISPLAYCONFIG_PATH_INFO) == 72);
static_assert(sizeof(DISPLAYCONFIG_MODE_INFO) == 64);
static_assert(sizeof(DISPLAYCONFIG_TARGET_DEVICE_NAME) == 420);
static_assert(offsetof(DISPLAYCONFIG_PATH_INFO, targetInfo) == 20);
static_assert(offsetof(DISPLAYCONFIG_TARGET_DEVICE_NAME, outputTechnology) == 24);
static_assert(offsetof(DISPLAYCONFIG_TARGET_DEVICE_NAME, monitorFriendlyDeviceName) == 36);

namespace zentor::platform {

// A string of the platform's wide (UTF-16) characters.
using WideString = std::basic_string<WCHAR>;

// DisplayConfigSetDeviceInfo as the families call it; every backend defines
// it. On Windows it is looked up in user32 at its first use: some user32
// implementations (Wine 8's) don't export it, and an import of it would be
// bound to a stub that raises an exception when called. Answers
// ERROR_NOT_SUPPORTED, having sent nothing, where it is absent.
LONG displayConfigSetDeviceInfo(DISPLAYCONFIG_DEVICE_INFO_HEADER *setPacket);

}  // namespace zentor::platform
