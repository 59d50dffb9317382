// The seam: the Windows interfaces the families use, under the platform's
// own names, on every backend.
//
// Where the names come from is the build's (ZENTOR_WIN32_NAMES, set by the
// ZentorSeam target): the Windows backend takes the system headers
// (platform/windows/win32_headers.h), linked against the real DLLs; the
// others share platform/win32_declarations.h, our own declarations with the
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

#include ZENTOR_WIN32_NAMES

#include "platform/gamma_ramp.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

// Layouts the families exchange with the platform, on every backend.
static_assert(sizeof(WCHAR) == 2);
static_assert(std::is_same_v<WORD, std::uint16_t>);  // a gamma ramp's entry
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

static_assert(offsetof(DISPLAYCONFIG_DEVICE_INFO_HEADER, type) == 0);
static_assert(offsetof(DISPLAYCONFIG_DEVICE_INFO_HEADER, size) == 4);
static_assert(offsetof(DISPLAYCONFIG_DEVICE_INFO_HEADER, adapterId) == 8);
static_assert(offsetof(DISPLAYCONFIG_DEVICE_INFO_HEADER, adapterId) + offsetof(LUID, HighPart) ==
              12);
static_assert(offsetof(DISPLAYCONFIG_DEVICE_INFO_HEADER, id) == 16);
static_assert(offsetof(DISPLAYCONFIG_TARGET_DEVICE_NAME, header) == 0);

namespace zentor::platform {

// The two scaling packets of DisplayConfigGetDeviceInfo and
// DisplayConfigSetDeviceInfo have no names of the platform's own, on any
// backend; these are the types and layouts it exchanges. Steps are
// relative to the source's recommended scaling.
inline constexpr std::int32_t scalingQueryType = -3;
inline constexpr std::int32_t scalingSetType = -4;

struct DpiScalingQueryPacket {
    DISPLAYCONFIG_DEVICE_INFO_HEADER header;
    std::int32_t minimumStep;  // its magnitude is the recommended table index
    std::int32_t currentStep;
    std::int32_t maximumStep;
};

struct DpiScalingSetPacket {
    DISPLAYCONFIG_DEVICE_INFO_HEADER header;
    std::int32_t requestedStep;
};

static_assert(sizeof(DpiScalingQueryPacket) == 32);
static_assert(offsetof(DpiScalingQueryPacket, minimumStep) == 20);
static_assert(offsetof(DpiScalingQueryPacket, currentStep) == 24);
static_assert(offsetof(DpiScalingQueryPacket, maximumStep) == 28);
static_assert(sizeof(DpiScalingSetPacket) == 24);
static_assert(offsetof(DpiScalingSetPacket, requestedStep) == 20);

// The percentages one step of the packets moves between; index 0 is the
// lowest, and the recommended scaling's index is -minimumStep.
inline constexpr std::array<std::uint32_t, 12> scalingPercentTable = {
    100, 125, 150, 175, 200, 225, 250, 300, 350, 400, 450, 500,
};

// A string of the platform's wide (UTF-16) characters.
using WideString = std::basic_string<WCHAR>;

// DisplayConfigSetDeviceInfo as the families call it; every backend defines
// it. On Windows it is looked up in user32 at its first use: some user32
// implementations (Wine 8's) don't export it, and an import of it would be
// bound to a stub that raises an exception when called. Answers
// ERROR_NOT_SUPPORTED, having sent nothing, where it is absent.
LONG displayConfigSetDeviceInfo(DISPLAYCONFIG_DEVICE_INFO_HEADER *setPacket);

// One export of the scaling family is under way from the begin to its end
// (nested pairs count as one). Meanwhile a backend that must ask a service
// for the display configuration may answer every display-configuration call
// from one reading of it, as though they were all made at the export's
// start, and end all their waits by one deadline; it reads again after a
// set. Every backend defines both (nothing to do where the platform answers
// itself); results are those the calls give one by one over an unchanging
// configuration.
void beginDisplayConfigExport();
void endDisplayConfigExport();

// The export's span, as a scope.
class DisplayConfigExport {
public:
    DisplayConfigExport() { beginDisplayConfigExport(); }
    ~DisplayConfigExport() { endDisplayConfigExport(); }
    DisplayConfigExport(const DisplayConfigExport &) = delete;
    DisplayConfigExport &operator=(const DisplayConfigExport &) = delete;
};

}  // namespace zentor::platform
