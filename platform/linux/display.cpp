// The display-configuration calls, answered from GNOME's display
// configuration (org.gnome.Mutter.DisplayConfig on the session bus) as
// Windows answers them; where the session has no such service, from the
// state the compositor's output protocol gives (wayland_outputs.h: KDE
// Plasma, wlroots), a set going back through that protocol.
//
// Contract:
//   - The calls of one export (between beginDisplayConfigExport and its end)
//     answer from one GetCurrentState, read by the first of them; a set
//     applies with one ApplyMonitorsConfig more (two of each after a stale
//     serial), after which the state is read again if asked. A call made
//     outside an export asks the service afresh. All the waits of one export
//     end by one deadline (sdbus::exportTimeoutMicroseconds).
//   - Paths: one active path per monitor that belongs to a logical monitor,
//     in the service's order. A target id is the monitor's place in the
//     service's list of monitors; a source (a logical monitor) has the
//     target id of its first monitor as its id. The adapter LUID is a hash
//     of every monitor's connector, vendor, product and serial: it stays
//     while the monitors are the same, and changes with them, so that an
//     identity kept from before is refused, never taken for another display.
//   - Modes: per path, its source's mode (the first time the source
//     appears: its place and the size of its monitor's current mode), then
//     its target's mode.
//   - Target name (type 2): internal when the service says the monitor is
//     built in, else the kind of its connector; the friendly name is its
//     display name, the device path its connector.
//   - Scaling (types -3, -4): a scale stands for the step table's entry
//     nearest to 100 times it, within 12.5; steps count from the entry of
//     the current mode's preferred scale. A set applies the supported scale
//     that stands for the entry asked, and refuses an entry that none stands
//     for. It is applied persistently, except under GNOME Shell, which would
//     ask the user to keep it and undo it unanswered: there for the session
//     (apply_method.h).
//   - Failures: ERROR_NOT_SUPPORTED for what only Windows has (all paths,
//     other packet types); ERROR_INVALID_PARAMETER for a wrong size or an
//     unknown display; ERROR_INSUFFICIENT_BUFFER when the state no longer
//     fits the arrays; ERROR_GEN_FAILURE for everything the service or the
//     bus didn't give: no libsystemd, no bus, no service, a timeout, an
//     error, a reply that isn't what the interface promises.
#include "platform/linux/display_config.h"
#include "platform/linux/wayland_outputs.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>

namespace {

using namespace zentor::platform::displayconfig;

using zentor::platform::DpiScalingQueryPacket;
using zentor::platform::DpiScalingSetPacket;
using zentor::platform::scalingQueryType;
using zentor::platform::scalingSetType;
constexpr std::size_t friendlyNameUnits = 63;  // and the terminator
constexpr std::size_t devicePathUnits = 127;

std::int32_t typeOf(const DISPLAYCONFIG_DEVICE_INFO_HEADER &header)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(header.type));
}

// The service's transforms turn counterclockwise, Windows' rotations
// clockwise; Windows has no mirrored ones, which count by their turn.
DISPLAYCONFIG_ROTATION rotationOf(std::uint32_t transform)
{
    constexpr std::uint32_t clockwise[] = {1, 4, 3, 2};  // identity, 270, 180, 90
    return static_cast<DISPLAYCONFIG_ROTATION>(clockwise[transform % 4]);
}

DISPLAYCONFIG_PATH_INFO pathRecord(const State &state, const Topology &topology,
                                   const Path &path, UINT32 sourceMode, UINT32 targetMode)
{
    const Monitor &monitor = state.monitors[path.monitor];
    const Mode *mode = monitor.currentMode();
    DISPLAYCONFIG_PATH_INFO record{};
    record.sourceInfo.adapterId = topology.adapter;
    record.sourceInfo.id = path.sourceId;
    record.sourceInfo.modeInfoIdx = sourceMode;
    record.sourceInfo.statusFlags = 1;  // in use
    record.targetInfo.adapterId = topology.adapter;
    record.targetInfo.id = path.targetId;
    record.targetInfo.modeInfoIdx = targetMode;
    record.targetInfo.outputTechnology = outputTechnology(monitor);
    record.targetInfo.rotation =
        rotationOf(state.logicalMonitors[path.logicalMonitor].transform);
    record.targetInfo.scaling = DISPLAYCONFIG_SCALING_IDENTITY;
    const double millihertz = mode != nullptr ? std::round(mode->refreshRate * 1000) : 0;
    record.targetInfo.refreshRate = {
        millihertz > 0 && millihertz < 4e9 ? static_cast<UINT32>(millihertz) : 0, 1000};
    record.targetInfo.scanLineOrdering = DISPLAYCONFIG_SCANLINE_ORDERING_PROGRESSIVE;
    record.targetInfo.targetAvailable = TRUE;
    record.targetInfo.statusFlags = 1;  // in use
    record.flags = DISPLAYCONFIG_PATH_ACTIVE;
    return record;
}

UINT32 dimension(std::int32_t value)
{
    return value > 0 ? static_cast<UINT32>(value) : 0;
}

DISPLAYCONFIG_MODE_INFO sourceModeRecord(const State &state, const Topology &topology,
                                         const Path &path)
{
    const LogicalMonitor &logical = state.logicalMonitors[path.logicalMonitor];
    const Mode *mode = state.monitors[path.monitor].currentMode();
    DISPLAYCONFIG_MODE_INFO record{};
    record.infoType = DISPLAYCONFIG_MODE_INFO_TYPE_SOURCE;
    record.id = path.sourceId;
    record.adapterId = topology.adapter;
    if (mode != nullptr) {
        const bool quarterTurn = logical.transform % 2 == 1;
        record.sourceMode.width = dimension(quarterTurn ? mode->height : mode->width);
        record.sourceMode.height = dimension(quarterTurn ? mode->width : mode->height);
    }
    record.sourceMode.pixelFormat = DISPLAYCONFIG_PIXELFORMAT_32BPP;
    record.sourceMode.position = {logical.x, logical.y};
    return record;
}

DISPLAYCONFIG_MODE_INFO targetModeRecord(const State &state, const Topology &topology,
                                         const Path &path)
{
    const Mode *mode = state.monitors[path.monitor].currentMode();
    DISPLAYCONFIG_MODE_INFO record{};
    record.infoType = DISPLAYCONFIG_MODE_INFO_TYPE_TARGET;
    record.id = path.targetId;
    record.adapterId = topology.adapter;
    DISPLAYCONFIG_VIDEO_SIGNAL_INFO &signal = record.targetMode.targetVideoSignalInfo;
    if (mode != nullptr) {
        signal.activeSize = {dimension(mode->width), dimension(mode->height)};
        signal.totalSize = signal.activeSize;
    }
    signal.scanLineOrdering = DISPLAYCONFIG_SCANLINE_ORDERING_PROGRESSIVE;
    return record;
}

template <std::size_t N>
void copyName(WCHAR (&field)[N], const std::string &text, std::size_t units)
{
    static_assert(N > 0);
    const zentor::platform::WideString wide = wideName(text, std::min(units, N - 1));
    std::fill(std::begin(field), std::end(field), WCHAR{0});
    std::copy(wide.begin(), wide.end(), field);
}

// Where the state comes from: GNOME's service where the session has it,
// else the compositor's own output protocol.
enum class Source { gnome, compositor };

// The state, and what the Windows calls see of it.
struct Current {
    State state;
    Topology topology;
    Source source = Source::gnome;
};
using Reading = std::shared_ptr<const Current>;

// The export under way: the deadline of its waits, and its one reading of
// the service (null once the service gave none), kept from the first call
// that needs it to the export's end.
struct ExportUnderWay {
    int depth = 0;
    std::optional<zentor::platform::sdbus::Deadline> deadline;
    std::optional<Reading> reading;
} underWay;

// ERROR_SUCCESS with `now` read, or ERROR_GEN_FAILURE.
LONG readCurrent(Reading &now)
{
    if (underWay.depth > 0 && underWay.reading) {
        now = *underWay.reading;
    } else {
        now = nullptr;
        Source source = Source::gnome;
        std::optional<State> state = currentState();
        if (!state) {
            state = zentor::platform::wayland::outputState();
            source = Source::compositor;
        }
        if (state) {
            auto read = std::make_shared<Current>();
            read->state = std::move(*state);
            read->topology = topologyOf(read->state);
            read->source = source;
            now = std::move(read);
        }
        if (underWay.depth > 0)
            underWay.reading = now;
    }
    return now != nullptr ? ERROR_SUCCESS : ERROR_GEN_FAILURE;
}

// After an apply the state is another: a later call reads what holds.
void forgetReading()
{
    underWay.reading.reset();
}

// What the path calls answer from; they serve the active paths only.
LONG readActivePaths(UINT32 flags, Reading &now)
{
    if (flags != QDC_ONLY_ACTIVE_PATHS)
        return ERROR_NOT_SUPPORTED;
    return readCurrent(now);
}

// The state now and the display a packet names in it.
struct Named {
    Reading now;
    const Path *path = nullptr;
};

using Finder = const Path *(Topology::*)(const LUID &, UINT32) const;

// ERROR_SUCCESS with `named` filled, or what the call answers instead.
LONG lookUp(const DISPLAYCONFIG_DEVICE_INFO_HEADER &header, Finder find, Named &named)
{
    if (const LONG status = readCurrent(named.now); status != ERROR_SUCCESS)
        return status;
    named.path = (named.now->topology.*find)(header.adapterId, header.id);
    return named.path != nullptr ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
}

// The scaling packets' source and its steps.
LONG lookUpScaling(const DISPLAYCONFIG_DEVICE_INFO_HEADER &header, Named &named,
                   std::optional<Steps> &steps)
{
    if (const LONG status = lookUp(header, &Topology::source, named); status != ERROR_SUCCESS)
        return status;
    steps = stepsOf(named.now->state, *named.path);
    return steps ? ERROR_SUCCESS : ERROR_GEN_FAILURE;
}

LONG targetName(DISPLAYCONFIG_DEVICE_INFO_HEADER *header)
{
    if (header->size != sizeof(DISPLAYCONFIG_TARGET_DEVICE_NAME))
        return ERROR_INVALID_PARAMETER;
    Named named;
    if (const LONG status = lookUp(*header, &Topology::target, named); status != ERROR_SUCCESS)
        return status;

    const Monitor &monitor = named.now->state.monitors[named.path->monitor];
    auto *packet = reinterpret_cast<DISPLAYCONFIG_TARGET_DEVICE_NAME *>(header);
    packet->flags.value = 0;
    packet->outputTechnology = outputTechnology(monitor);
    packet->edidManufactureId = 0;
    packet->edidProductCodeId = 0;
    packet->connectorInstance = 0;
    copyName(packet->monitorFriendlyDeviceName, monitor.displayName, friendlyNameUnits);
    copyName(packet->monitorDevicePath, monitor.identity[0], devicePathUnits);
    return ERROR_SUCCESS;
}

LONG scalingQuery(DISPLAYCONFIG_DEVICE_INFO_HEADER *header)
{
    if (header->size != sizeof(DpiScalingQueryPacket))
        return ERROR_INVALID_PARAMETER;
    Named source;
    std::optional<Steps> steps;
    if (const LONG status = lookUpScaling(*header, source, steps); status != ERROR_SUCCESS)
        return status;
    auto *packet = reinterpret_cast<DpiScalingQueryPacket *>(header);
    packet->minimumStep = steps->minimum;
    packet->currentStep = steps->current;
    packet->maximumStep = steps->maximum;
    return ERROR_SUCCESS;
}

LONG scalingSet(const DISPLAYCONFIG_DEVICE_INFO_HEADER *header)
{
    if (header->size != sizeof(DpiScalingSetPacket))
        return ERROR_INVALID_PARAMETER;
    const std::int32_t requestedStep =
        reinterpret_cast<const DpiScalingSetPacket *>(header)->requestedStep;

    // The entry asked for is fixed by the state the step was counted in; a
    // state that changed under the apply (a stale serial) is read again once.
    std::optional<std::size_t> entry;
    for (int attempt = 0; attempt < 2; ++attempt) {
        Named source;
        std::optional<Steps> steps;
        if (const LONG status = lookUpScaling(*header, source, steps); status != ERROR_SUCCESS)
            return status;
        if (!entry) {
            const std::int64_t wanted = static_cast<std::int64_t>(steps->recommended) +
                                        requestedStep;
            if (wanted < 0 || wanted >= static_cast<std::int64_t>(stepTable.size()))
                return ERROR_INVALID_PARAMETER;
            entry = static_cast<std::size_t>(wanted);
        }
        const State &state = source.now->state;
        const std::optional<double> scale =
            supportedScaleFor(*state.monitors[source.path->monitor].currentMode(), *entry);
        if (!scale)
            return ERROR_INVALID_PARAMETER;
        const auto config = withScale(state, source.path->logicalMonitor, *scale);
        if (!config)
            return ERROR_GEN_FAILURE;
        if (source.now->source == Source::compositor) {
            const bool applied = zentor::platform::wayland::applyOutputs(*config);
            forgetReading();
            return applied ? ERROR_SUCCESS : ERROR_GEN_FAILURE;
        }

        zentor::platform::sdbus::CallOutcome outcome;
        zentor::platform::sdbus::call([&] { return applyCall(state, *config); }, outcome);
        forgetReading();
        if (outcome.succeeded)
            return ERROR_SUCCESS;
        if (!staleSerial(outcome))
            return ERROR_GEN_FAILURE;
    }
    return ERROR_GEN_FAILURE;
}

}  // namespace

extern "C" {

LONG WINAPI GetDisplayConfigBufferSizes(UINT32 flags, UINT32 *numPathArrayElements,
                                        UINT32 *numModeInfoArrayElements)
{
    if (numPathArrayElements == nullptr || numModeInfoArrayElements == nullptr)
        return ERROR_INVALID_PARAMETER;
    try {
        Reading now;
        if (const LONG status = readActivePaths(flags, now); status != ERROR_SUCCESS)
            return status;
        *numPathArrayElements = static_cast<UINT32>(now->topology.paths.size());
        *numModeInfoArrayElements = static_cast<UINT32>(now->topology.modes());
        return ERROR_SUCCESS;
    } catch (...) {
        return ERROR_GEN_FAILURE;  // no memory for the state
    }
}

LONG WINAPI QueryDisplayConfig(UINT32 flags, UINT32 *numPathArrayElements,
                               DISPLAYCONFIG_PATH_INFO *pathArray,
                               UINT32 *numModeInfoArrayElements,
                               DISPLAYCONFIG_MODE_INFO *modeInfoArray,
                               DISPLAYCONFIG_TOPOLOGY_ID *currentTopologyId)
{
    if (numPathArrayElements == nullptr || numModeInfoArrayElements == nullptr ||
        pathArray == nullptr || modeInfoArray == nullptr || currentTopologyId != nullptr)
        return ERROR_INVALID_PARAMETER;
    try {
        Reading now;
        if (const LONG status = readActivePaths(flags, now); status != ERROR_SUCCESS)
            return status;
        const State &state = now->state;
        const Topology &topology = now->topology;
        // The arrays were sized by an earlier state: the monitors may have
        // changed since.
        if (*numPathArrayElements < topology.paths.size() ||
            *numModeInfoArrayElements < topology.modes())
            return ERROR_INSUFFICIENT_BUFFER;

        std::vector<std::optional<UINT32>> sourceModes(state.monitors.size());
        UINT32 modes = 0;
        for (std::size_t p = 0; p < topology.paths.size(); ++p) {
            const Path &path = topology.paths[p];
            std::optional<UINT32> &sourceMode = sourceModes[path.sourceId];
            if (!sourceMode) {
                sourceMode = modes;
                modeInfoArray[modes++] = sourceModeRecord(state, topology, path);
            }
            const UINT32 targetMode = modes;
            modeInfoArray[modes++] = targetModeRecord(state, topology, path);
            pathArray[p] = pathRecord(state, topology, path, *sourceMode, targetMode);
        }
        *numPathArrayElements = static_cast<UINT32>(topology.paths.size());
        *numModeInfoArrayElements = modes;
        return ERROR_SUCCESS;
    } catch (...) {
        return ERROR_GEN_FAILURE;
    }
}

LONG WINAPI DisplayConfigGetDeviceInfo(DISPLAYCONFIG_DEVICE_INFO_HEADER *requestPacket)
{
    if (requestPacket == nullptr)
        return ERROR_INVALID_PARAMETER;
    try {
        if (requestPacket->type == DISPLAYCONFIG_DEVICE_INFO_GET_TARGET_NAME)
            return targetName(requestPacket);
        if (typeOf(*requestPacket) == scalingQueryType)
            return scalingQuery(requestPacket);
        return ERROR_NOT_SUPPORTED;
    } catch (...) {
        return ERROR_GEN_FAILURE;
    }
}

}  // extern "C"

void zentor::platform::beginDisplayConfigExport()
{
    if (underWay.depth++ > 0)
        return;
    underWay.reading.reset();
    underWay.deadline.emplace();
}

void zentor::platform::endDisplayConfigExport()
{
    if (--underWay.depth > 0)
        return;
    underWay.reading.reset();
    underWay.deadline.reset();
}

LONG zentor::platform::displayConfigSetDeviceInfo(DISPLAYCONFIG_DEVICE_INFO_HEADER *setPacket)
{
    if (setPacket == nullptr)
        return ERROR_INVALID_PARAMETER;
    try {
        if (typeOf(*setPacket) == scalingSetType)
            return scalingSet(setPacket);
        return ERROR_NOT_SUPPORTED;
    } catch (...) {
        return ERROR_GEN_FAILURE;
    }
}
