// The scaling family's exports: the built-in display found among the
// active paths, its scaling read and set.
#include "ZentorOptimizer.h"
#include "scaling/dpi_helper.h"
#include "module/diagnostics.h"

#include <cstdint>
#include <vector>

namespace {

using zentor::display::DpiHelper;
using zentor::display::DpiScalingInfo;

// Written together, only when a built-in display is found; never cleared.
LUID mainDisplayAdapter = {};
std::uint32_t mainDisplaySource = 0;
std::int32_t mainDisplayScaling = 0;

}  // namespace

extern "C" {

std::int32_t grabMainScreen(void)
{
    const zentor::platform::DisplayConfigExport underWay;
    std::int32_t result = -1;
    try {
        std::vector<DISPLAYCONFIG_PATH_INFO> pathsV;
        std::vector<DISPLAYCONFIG_MODE_INFO> modesV;
        if (!DpiHelper::GetPathsAndModes(pathsV, modesV, QDC_ONLY_ACTIVE_PATHS))
            zentor::diagnostics::diagPrint(L"DpiHelper::GetPathsAndModes() failed");

        // Every path is visited: with several built-in displays the last wins.
        for (const DISPLAYCONFIG_PATH_INFO &path : pathsV) {
            const LUID adapterLUID = path.targetInfo.adapterId;
            const UINT32 targetId = path.targetInfo.id;
            const UINT32 sourceId = path.sourceInfo.id;
            const DpiScalingInfo dpiInfo = DpiHelper::GetDpiScalingInfo(adapterLUID, sourceId);

            DISPLAYCONFIG_TARGET_DEVICE_NAME deviceName{};
            deviceName.header = zentor::display::deviceInfoHeader(
                DISPLAYCONFIG_DEVICE_INFO_GET_TARGET_NAME, sizeof deviceName, adapterLUID,
                targetId);
            if (DisplayConfigGetDeviceInfo(&deviceName.header) != ERROR_SUCCESS ||
                deviceName.outputTechnology != DISPLAYCONFIG_OUTPUT_TECHNOLOGY_INTERNAL)
                continue;

            mainDisplayAdapter = adapterLUID;
            mainDisplaySource = sourceId;
            mainDisplayScaling = static_cast<std::int32_t>(dpiInfo.currentPercent);
            result = mainDisplayScaling;
        }
    } catch (...) {
        // Out of memory for the path lists: the state is written only after
        // they exist, so it is as it was.
        return -1;
    }
    return result;
}

std::int32_t getMainScreenScaling(void)
{
    const zentor::platform::DisplayConfigExport underWay;
    const DpiScalingInfo dpiInfo =
        DpiHelper::GetDpiScalingInfo(mainDisplayAdapter, mainDisplaySource);
    mainDisplayScaling = static_cast<std::int32_t>(dpiInfo.currentPercent);
    return mainDisplayScaling;
}

bool setMainScreenScaling(std::uint32_t percent)
{
    const zentor::platform::DisplayConfigExport underWay;
    try {
        return DpiHelper::SetDpiScaling(mainDisplayAdapter, mainDisplaySource, percent);
    } catch (...) {
        // Out of memory while naming the display.
        return false;
    }
}

}  // extern "C"
