#include "scaling/dpi_helper.h"

#include "module/diagnostics.h"

#include <algorithm>

namespace zentor::display {

namespace {

constexpr std::int64_t tableLength = static_cast<std::int64_t>(ScalingPercentTable.size());

bool inTable(std::int64_t index)
{
    return index >= 0 && index < tableLength;
}

// Appends an ASCII text (WCHAR is wchar_t on Windows, char16_t on the host
// build, so one literal can't serve both).
template <std::size_t N>
void appendAscii(platform::WideString &out, const char (&text)[N])
{
    // Character by character into room made once: appending the range
    // would build a temporary string of it first.
    out.reserve(out.size() + N - 1);
    for (std::size_t i = 0; i + 1 < N; ++i)
        out.push_back(static_cast<WCHAR>(text[i]));
}

// Appends the first `count` records; an empty list takes the array itself.
template <typename Record>
void appendRecords(std::vector<Record> &list, std::vector<Record> &records, std::size_t count)
{
    records.resize(std::min(count, records.size()));
    if (list.empty()) {
        list.swap(records);
        return;
    }
    list.insert(list.end(), records.begin(), records.end());
}

}  // namespace

DISPLAYCONFIG_DEVICE_INFO_HEADER deviceInfoHeader(std::int32_t type, std::size_t size,
                                                  LUID adapter, UINT32 id)
{
    DISPLAYCONFIG_DEVICE_INFO_HEADER header{};
    // The type is unsigned on Windows; the scaling types are negative.
    header.type = static_cast<DISPLAYCONFIG_DEVICE_INFO_TYPE>(static_cast<std::uint32_t>(type));
    header.size = static_cast<UINT32>(size);
    header.adapterId = adapter;
    header.id = id;
    return header;
}

bool DpiHelper::GetPathsAndModes(std::vector<DISPLAYCONFIG_PATH_INFO> &pathsV,
                                 std::vector<DISPLAYCONFIG_MODE_INFO> &modesV,
                                 std::uint32_t flags)
{
    UINT32 numPaths = 0;
    UINT32 numModes = 0;
    if (GetDisplayConfigBufferSizes(flags, &numPaths, &numModes) != ERROR_SUCCESS)
        return false;

    std::vector<DISPLAYCONFIG_PATH_INFO> paths(numPaths);
    std::vector<DISPLAYCONFIG_MODE_INFO> modes(numModes);
    if (QueryDisplayConfig(flags, &numPaths, paths.data(), &numModes, modes.data(), nullptr) !=
        ERROR_SUCCESS)
        return false;

    // The counts as the query left them, never beyond what was allocated.
    appendRecords(pathsV, paths, numPaths);
    appendRecords(modesV, modes, numModes);
    return true;
}

DpiScalingInfo DpiHelper::GetDpiScalingInfo(LUID adapter, std::uint32_t sourceId)
{
    const DpiScalingInfo defaults;

    DpiScalingQueryPacket requestPacket{};
    requestPacket.header =
        deviceInfoHeader(scalingQueryType, sizeof requestPacket, adapter, sourceId);
    if (DisplayConfigGetDeviceInfo(&requestPacket.header) != ERROR_SUCCESS)
        return defaults;

    const std::int32_t minimumStep = requestPacket.minimumStep;
    const std::int32_t maximumStep = requestPacket.maximumStep;
    std::int32_t currentStep = requestPacket.currentStep;
    if (currentStep < minimumStep)
        currentStep = minimumStep;
    else if (currentStep > maximumStep)
        currentStep = maximumStep;

    // The sum wraps as a signed 32-bit sum would, and a negative one counts
    // as too large once read as unsigned.
    const std::uint32_t index = minimumStep < 0 ? 0u - static_cast<std::uint32_t>(minimumStep)
                                                : static_cast<std::uint32_t>(minimumStep);
    const std::uint32_t bound = index + static_cast<std::uint32_t>(maximumStep) + 1u;
    if (bound > ScalingPercentTable.size())
        return defaults;

    // The test above lets through a range upside down, and a recommended
    // index past the table when both steps are negative: neither may index
    // the table.
    const std::int64_t recommendedIndex = index;
    const std::int64_t currentIndex = recommendedIndex + currentStep;
    const std::int64_t maximumIndex = recommendedIndex + maximumStep;
    if (maximumStep < minimumStep || !inTable(recommendedIndex) || !inTable(currentIndex) ||
        !inTable(maximumIndex))
        return defaults;

    DpiScalingInfo dPIScalingInfo;
    dPIScalingInfo.currentPercent = ScalingPercentTable[static_cast<std::size_t>(currentIndex)];
    dPIScalingInfo.recommendedPercent =
        ScalingPercentTable[static_cast<std::size_t>(recommendedIndex)];
    dPIScalingInfo.maximumPercent = ScalingPercentTable[static_cast<std::size_t>(maximumIndex)];
    dPIScalingInfo.valid = true;
    return dPIScalingInfo;
}

bool DpiHelper::SetDpiScaling(LUID adapter, std::uint32_t sourceId, std::uint32_t percent)
{
    diagnostics::diagPrint(L"setting dpi scale to %d: ", static_cast<int>(percent));
    LogDisplay(adapter, sourceId);

    const DpiScalingInfo dPIScalingInfo = GetDpiScalingInfo(adapter, sourceId);
    // Without the source's real scaling neither "already in force" nor a
    // step can be known: the defaults would send the recommended scaling,
    // or report a request as done, whatever is in force.
    if (!dPIScalingInfo.valid)
        return false;
    if (percent == dPIScalingInfo.currentPercent)
        return true;

    std::uint32_t clamped = percent;
    if (clamped < dPIScalingInfo.minimumPercent)
        clamped = dPIScalingInfo.minimumPercent;
    else if (clamped > dPIScalingInfo.maximumPercent)
        clamped = dPIScalingInfo.maximumPercent;

    int requestedIndex = -1;
    int recommendedIndex = -1;
    for (int i = 0; i < static_cast<int>(ScalingPercentTable.size()); ++i) {
        const std::uint32_t entry = ScalingPercentTable[static_cast<std::size_t>(i)];
        if (entry == clamped)
            requestedIndex = i;
        if (entry == dPIScalingInfo.recommendedPercent)
            recommendedIndex = i;
    }
    if (requestedIndex == -1 || recommendedIndex == -1)
        return false;

    DpiScalingSetPacket setPacket{};
    setPacket.header = deviceInfoHeader(scalingSetType, sizeof setPacket, adapter, sourceId);
    setPacket.requestedStep = requestedIndex - recommendedIndex;
    return platform::displayConfigSetDeviceInfo(&setPacket.header) == ERROR_SUCCESS;
}

platform::WideString DpiHelper::GetDisplayName(LUID adapter, std::uint32_t sourceId)
{
    std::vector<DISPLAYCONFIG_PATH_INFO> pathsV;
    std::vector<DISPLAYCONFIG_MODE_INFO> modesV;
    if (!GetPathsAndModes(pathsV, modesV, QDC_ONLY_ACTIVE_PATHS))
        diagnostics::diagPrint(L"DpiHelper::GetPathsAndModes() failed\r\n");

    for (const DISPLAYCONFIG_PATH_INFO &path : pathsV) {
        if (path.targetInfo.adapterId.LowPart != adapter.LowPart ||
            path.targetInfo.adapterId.HighPart != adapter.HighPart ||
            path.sourceInfo.id != sourceId)
            continue;

        DISPLAYCONFIG_TARGET_DEVICE_NAME deviceName{};
        deviceName.header = deviceInfoHeader(DISPLAYCONFIG_DEVICE_INFO_GET_TARGET_NAME,
                                             sizeof deviceName, adapter, path.targetInfo.id);
        if (DisplayConfigGetDeviceInfo(&deviceName.header) != ERROR_SUCCESS) {
            diagnostics::diagPrint(L"DisplayConfigGetDeviceInfo() failed\r\n");
            continue;
        }

        // A name that fills the field has no terminator: never read past it.
        const WCHAR *first = deviceName.monitorFriendlyDeviceName;
        const WCHAR *last = first + std::size(deviceName.monitorFriendlyDeviceName);
        platform::WideString nameString(first, std::find(first, last, WCHAR{0}));
        if (deviceName.outputTechnology == DISPLAYCONFIG_OUTPUT_TECHNOLOGY_INTERNAL)
            appendAscii(nameString, "(internal display)");
        return nameString;
    }
    platform::WideString nameString;
    appendAscii(nameString, "N/A");
    return nameString;
}

void DpiHelper::LogDisplay(LUID adapter, std::uint32_t sourceId)
{
    const platform::WideString name = GetDisplayName(adapter, sourceId);
    diagnostics::diagPrint(L"GPU=%ld.%u,Desktop_Index_In_GPU=%d,Monitor=%ls\r\n",
                      static_cast<long>(adapter.HighPart), static_cast<unsigned>(adapter.LowPart),
                      static_cast<int>(sourceId), diagnostics::forPrint(name).c_str());
}

}  // namespace zentor::display
