// Stateless operations over the display-configuration interface: the
// active paths, the monitor behind a display source, and the source's
// scaling as percentages. Internal to the module.
#pragma once

#include "platform/seam.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zentor::display {

using platform::DpiScalingQueryPacket;
using platform::DpiScalingSetPacket;
using platform::scalingQueryType;
using platform::scalingSetType;

// The percentages one relative step moves between (the seam's table).
inline constexpr const auto &ScalingPercentTable = platform::scalingPercentTable;

// The scaling of one display source in percent. A record not filled from
// the platform keeps these defaults.
struct DpiScalingInfo {
    std::uint32_t minimumPercent = 100;  // never asked of the platform
    std::uint32_t maximumPercent = 100;
    std::uint32_t currentPercent = 100;
    std::uint32_t recommendedPercent = 100;
    bool valid = false;
};

// A device-info header of the given type, size and display.
DISPLAYCONFIG_DEVICE_INFO_HEADER deviceInfoHeader(std::int32_t type, std::size_t size,
                                                  LUID adapter, UINT32 id);

class DpiHelper {
public:
    DpiHelper() = delete;

    // Appends the platform's path and mode records to the lists; false,
    // lists untouched, when either query fails.
    static bool GetPathsAndModes(std::vector<DISPLAYCONFIG_PATH_INFO> &pathsV,
                                 std::vector<DISPLAYCONFIG_MODE_INFO> &modesV,
                                 std::uint32_t flags);

    // The source's scaling; the defaults when the platform refuses the
    // query or its reply doesn't fit the table.
    static DpiScalingInfo GetDpiScalingInfo(LUID adapter, std::uint32_t sourceId);

    // True when `percent` was in force already or the platform accepted it;
    // false, with nothing sent, when the source's scaling can't be read.
    // Prints the request and the display line.
    static bool SetDpiScaling(LUID adapter, std::uint32_t sourceId, std::uint32_t percent);

    // The friendly name of the first monitor shown by the source, marked
    // when it is built in; "N/A" when there is none.
    static platform::WideString GetDisplayName(LUID adapter, std::uint32_t sourceId);

    // Prints one line naming the adapter, the source and its monitor.
    static void LogDisplay(LUID adapter, std::uint32_t sourceId);
};

}  // namespace zentor::display
