// The simulated display configuration: the machine's paths as active paths,
// two mode records each, target names and the scaling of each source.
#include "platform/sim/state.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>

namespace {

using namespace zentor::sim;
using detail::enter;
using detail::findSource;
using detail::remember;
using detail::state;

using zentor::platform::DpiScalingQueryPacket;
using zentor::platform::DpiScalingSetPacket;
using zentor::platform::scalingQueryType;
using zentor::platform::scalingSetType;
// The upper limit on how many bytes of a request are recorded.
constexpr std::size_t largestPacket = sizeof(DISPLAYCONFIG_TARGET_DEVICE_NAME);

// Source and target modes of the simulated displays, side by side.
constexpr UINT32 modeWidth = 1920;
constexpr UINT32 modeHeight = 1080;

bool sameAdapter(const LUID &a, const LUID &b)
{
    return a.LowPart == b.LowPart && a.HighPart == b.HighPart;
}

// The paths a query really writes. The shortfall is capped at the number of paths because the
// subtraction is unsigned: 2 paths with a shortfall of 5 give 0 rather than a huge count.
std::size_t activePaths()
{
    const Machine &machine = state().machine;
    return machine.paths.size() - std::min<std::size_t>(machine.queryShortfall, machine.paths.size());
}

// Where each source and target first appears among the paths: grabMainScreen
// asks about every path in turn, and a scan per request would make its
// benchmark over 512 paths (bench/display_bench.cpp) measure the machine's
// square, not the library. Built again on first use after the machine may
// have changed.
struct PathIndex {
    // All ones, so that the first use finds a mismatch and builds the index.
    std::uint64_t generation = ~std::uint64_t{0};
    // Positions rather than pointers, since the machine's vector may move its paths when it grows.
    std::unordered_map<std::uint64_t, std::size_t> sources, targets;
};

// For adapter low half 0xD2B4, high half 0 and id 1 the key is 0x0000D2B400000001. Different
// displays can share a key: low half 0x00010000 with high half 0 gives the same as low half 0 with
// high half 1, so a key alone never decides a match.
std::uint64_t key(const LUID &adapter, UINT32 id)
{
    // The adapter's low half and the id are what tell displays apart here;
    // a hit is checked in full against the path it names.
    return (static_cast<std::uint64_t>(adapter.LowPart) << 32) ^
           (static_cast<std::uint64_t>(static_cast<std::uint32_t>(adapter.HighPart)) << 48) ^ id;
}

// One index serves every lookup and is rebuilt only when the machine's generation differs from the
// one it was built for. Changes to scaling need no rebuild, as the keys hold adapters and ids
// only.
const PathIndex &pathIndex()
{
    static PathIndex index;
    detail::State &s = state();
    if (index.generation != s.generation) {
        index.sources.clear();
        index.targets.clear();
        const auto &paths = s.machine.paths;
        // Walked from the last path to the first so that the first one wins: if paths 0 and 2
        // share a source, 2 is stored and then overwritten by 0. The decrement inside the
        // condition also ends the loop at once for an empty list.
        for (std::size_t i = paths.size(); i-- > 0;) {
            index.sources[key(paths[i].adapter, paths[i].sourceId)] = i;
            index.targets[key(paths[i].adapter, paths[i].targetId)] = i;
        }
        index.generation = s.generation;
    }
    return index;
}

// Tries the indexed position, then scans. The matches test must compare adapter and id in full,
// since it is what tells colliding keys apart. The result points into the machine's own paths, so
// writes through it change the machine, and it holds only until that vector changes.
template <typename Matches>
DisplayPath *findPath(const std::unordered_map<std::uint64_t, std::size_t> &positions,
                      std::uint64_t wanted, Matches matches)
{
    auto &paths = state().machine.paths;
    const auto found = positions.find(wanted);
    // The bounds check covers a list shortened through an old reference, which leaves the index
    // with positions past the end.
    if (found != positions.end() && found->second < paths.size() &&
        matches(paths[found->second]))
        return &paths[found->second];
    // Keys that collide, or a path changed through a reference kept since:
    // the plain scan decides.
    for (DisplayPath &path : paths)
        if (matches(path))
            return &path;
    // Reached only after a full scan, so an unknown display costs a pass over every path.
    return nullptr;
}

DisplayPath *findTarget(const LUID &adapter, UINT32 targetId)
{
    return findPath(pathIndex().targets, key(adapter, targetId), [&](const DisplayPath &path) {
        return sameAdapter(path.adapter, adapter) && path.targetId == targetId;
    });
}

// Gives the type's 32-bit pattern as a signed number, so it compares with scalingQueryType and
// scalingSetType whatever the signedness of the platform enum.
std::int32_t typeOf(const DISPLAYCONFIG_DEVICE_INFO_HEADER &header)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(header.type));
}

// Records the packet as it arrives: its header's size, within what any
// packet can be.
CallRecord &rememberPacket(Call call, const DISPLAYCONFIG_DEVICE_INFO_HEADER *header)
{
    // A null packet still gets an entry, so the refused call shows up in the record.
    if (header == nullptr)
        return remember(call, nullptr, 0, 0);
    // The size is the caller's claim and not yet checked. A claim of 0 still records the whole
    // header, and a huge one stops at largestPacket.
    const std::size_t size = std::clamp<std::size_t>(header->size, sizeof *header, largestPacket);
    return remember(call, header, size, 0);
}

DISPLAYCONFIG_PATH_INFO pathRecord(const DisplayPath &path, UINT32 position)
{
    DISPLAYCONFIG_PATH_INFO record{};
    record.sourceInfo.adapterId = path.adapter;
    record.sourceInfo.id = path.sourceId;
    // Must agree with where writeModes puts the records: path 0 uses modes 0 and 1, path 1 uses
    // modes 2 and 3, source first.
    record.sourceInfo.modeInfoIdx = 2 * position;
    record.sourceInfo.statusFlags = 1;  // in use
    record.targetInfo.adapterId = path.adapter;
    record.targetInfo.id = path.targetId;
    record.targetInfo.modeInfoIdx = 2 * position + 1;
    record.targetInfo.outputTechnology =
        static_cast<DISPLAYCONFIG_VIDEO_OUTPUT_TECHNOLOGY>(path.outputTechnology);
    record.targetInfo.rotation = DISPLAYCONFIG_ROTATION_IDENTITY;
    record.targetInfo.scaling = DISPLAYCONFIG_SCALING_IDENTITY;
    // A fraction: 60000 / 1000 is 60 Hz.
    record.targetInfo.refreshRate = {60000, 1000};
    record.targetInfo.scanLineOrdering = DISPLAYCONFIG_SCANLINE_ORDERING_PROGRESSIVE;
    record.targetInfo.targetAvailable = TRUE;
    record.targetInfo.statusFlags = 1;  // in use
    record.flags = DISPLAYCONFIG_PATH_ACTIVE;
    return record;
}

// Fills two consecutive records, so modes must point at the pair for this position, 2 * position
// entries into the caller's array.
void writeModes(const DisplayPath &path, UINT32 position, DISPLAYCONFIG_MODE_INFO *modes)
{
    DISPLAYCONFIG_MODE_INFO source{};
    source.infoType = DISPLAYCONFIG_MODE_INFO_TYPE_SOURCE;
    source.id = path.sourceId;
    source.adapterId = path.adapter;
    source.sourceMode.width = modeWidth;
    source.sourceMode.height = modeHeight;
    source.sourceMode.pixelFormat = DISPLAYCONFIG_PIXELFORMAT_32BPP;
    // Position 0 starts at x = 0, position 1 at x = 1920, so the desktops touch without
    // overlapping.
    source.sourceMode.position = {static_cast<LONG>(position * modeWidth), 0};
    modes[0] = source;

    DISPLAYCONFIG_MODE_INFO target{};
    target.infoType = DISPLAYCONFIG_MODE_INFO_TYPE_TARGET;
    target.id = path.targetId;
    target.adapterId = path.adapter;
    DISPLAYCONFIG_VIDEO_SIGNAL_INFO &signal = target.targetMode.targetVideoSignalInfo;
    // The timing figures agree with each other: 2200 * 1125 * 60 is 148500000 pixels a second, and
    // 148500000 / 2200 is 67500 lines a second. Change them together.
    signal.pixelRate = 148500000;
    signal.hSyncFreq = {67500, 1};
    signal.vSyncFreq = {60, 1};
    signal.activeSize = {modeWidth, modeHeight};
    signal.totalSize = {2200, 1125};
    signal.scanLineOrdering = DISPLAYCONFIG_SCANLINE_ORDERING_PROGRESSIVE;
    modes[1] = target;
}

// A request about one display, answered as the platform answers it: refused
// unless it has its packet's size and names a display the machine has
// (found by `find`), and failed where the machine was told to refuse it;
// otherwise `serve` writes the packet (the header is its first member)
// and says the status.
template <typename Packet, typename Refused, typename Serve>
LONG serveRequest(DISPLAYCONFIG_DEVICE_INFO_HEADER *header,
                  DisplayPath *(*find)(const LUID &, UINT32), Refused refused, Serve serve)
{
    // Has to come before the cast below: serve writes a whole Packet, so the header must claim
    // exactly that size. A wrong size is reported even for a display told to fail.
    if (header->size != sizeof(Packet))
        return ERROR_INVALID_PARAMETER;
    // The find function decides how the header's id is read, as a target id for names and as a
    // source id for scaling.
    DisplayPath *path = find(header->adapterId, header->id);
    if (path == nullptr)
        return ERROR_INVALID_PARAMETER;
    if (refused(*path))
        return ERROR_GEN_FAILURE;
    // serve gets the machine's path itself, not a copy, which is how a set request changes the
    // machine.
    return serve(*path, *reinterpret_cast<Packet *>(header));
}

// Looks the display up by target, then overwrites each field after the header, so nothing the
// caller left in the packet survives in the reply.
LONG targetName(DISPLAYCONFIG_DEVICE_INFO_HEADER *header)
{
    return serveRequest<DISPLAYCONFIG_TARGET_DEVICE_NAME>(
        header, findTarget, [](const DisplayPath &path) { return path.targetNameFails; },
        [](const DisplayPath &path, DISPLAYCONFIG_TARGET_DEVICE_NAME &packet) {
            packet.flags.value = path.friendlyName.empty() ? 0u : 1u;  // name from the EDID
            packet.outputTechnology =
                static_cast<DISPLAYCONFIG_VIDEO_OUTPUT_TECHNOLOGY>(path.outputTechnology);
            packet.edidManufactureId = 0x1A2B;
            packet.edidProductCodeId = static_cast<UINT16>(path.targetId);
            packet.connectorInstance = 0;
            // Zeroed first because the copy below writes only the name's own characters; the zeros
            // after them end the string.
            std::fill(std::begin(packet.monitorFriendlyDeviceName),
                      std::end(packet.monitorFriendlyDeviceName), WCHAR{0});
            // A name longer than the packet's array is cut to its size.
            const std::size_t length =
                std::min(path.friendlyName.size(), std::size(packet.monitorFriendlyDeviceName));
            std::copy_n(path.friendlyName.begin(), length, packet.monitorFriendlyDeviceName);
            std::fill(std::begin(packet.monitorDevicePath), std::end(packet.monitorDevicePath),
                      WCHAR{0});
            // Written in place: the machine allocates nothing per request.
            char devicePath[40];
            // The target id is printed in decimal: 0x1100 gives SIM4352. The 15 characters before
            // it and at most 10 digits fit the 40-byte buffer, so the returned length is the
            // length of the text in it.
            const int pathLength =
                std::snprintf(devicePath, sizeof devicePath, "\\\\?\\DISPLAY#SIM%u",
                              static_cast<unsigned>(path.targetId));
            // Each char widens to a WCHAR. The terminating zero isn't copied; it comes from the
            // fill above.
            std::copy(devicePath, devicePath + pathLength, packet.monitorDevicePath);
            return ERROR_SUCCESS;
        });
}

// Scaling belongs to the source, so targets showing the same source all get the scaling of the
// first path that has it.
LONG scalingQuery(DISPLAYCONFIG_DEVICE_INFO_HEADER *header)
{
    return serveRequest<DpiScalingQueryPacket>(
        header, findSource, [](const DisplayPath &path) { return path.scaling.queryFails; },
        [](const DisplayPath &path, DpiScalingQueryPacket &packet) {
            packet.minimumStep = path.scaling.minimumStep;
            packet.currentStep = path.scaling.currentStep;
            packet.maximumStep = path.scaling.maximumStep;
            return ERROR_SUCCESS;
        });
}

LONG scalingSet(DISPLAYCONFIG_DEVICE_INFO_HEADER *header)
{
    return serveRequest<DpiScalingSetPacket>(
        header, findSource, [](const DisplayPath &path) { return path.scaling.setFails; },
        [](DisplayPath &path, const DpiScalingSetPacket &packet) {
            // Both ends are allowed. The default panel, with steps -1 to 4, accepts -1 and 4 and
            // refuses 5, keeping its current step on a refusal.
            if (packet.requestedStep < path.scaling.minimumStep ||
                packet.requestedStep > path.scaling.maximumStep)
                return ERROR_INVALID_PARAMETER;
            // Later queries for this source report the new step.
            path.scaling.currentStep = packet.requestedStep;
            return ERROR_SUCCESS;
        });
}

// Every display-configuration call: a fault armed for it fails it,
// otherwise `serve` answers; the status goes into the call's record.
template <typename Serve>
LONG answer(CallRecord &entry, Call call, Serve serve)
{
    const auto fault = enter(call);
    entry.result = fault ? *fault : serve();
    return entry.result;
}

}  // namespace

// The scaling requests here and the controls both find a source through this function, so they
// agree on which path holds its scaling.
DisplayPath *zentor::sim::detail::findSource(const LUID &adapter, UINT32 sourceId)
{
    return findPath(pathIndex().sources, key(adapter, sourceId), [&](const DisplayPath &path) {
        return sameAdapter(path.adapter, adapter) && path.sourceId == sourceId;
    });
}

extern "C" {

ZENTOR_SIM_API LONG WINAPI GetDisplayConfigBufferSizes(UINT32 flags, UINT32 *numPathArrayElements,
                                                       UINT32 *numModeInfoArrayElements)
{
    return answer(remember(Call::GetDisplayConfigBufferSizes, nullptr, 0, flags),
                  Call::GetDisplayConfigBufferSizes, [&]() -> LONG {
                      // The flags are tested after the pointers, and a refusal writes neither
                      // count.
                      if (numPathArrayElements == nullptr || numModeInfoArrayElements == nullptr ||
                          (flags != QDC_ALL_PATHS && flags != QDC_ONLY_ACTIVE_PATHS))
                          return ERROR_INVALID_PARAMETER;
                      // Counts every path, whatever the flags and without the query shortfall.
                      // With 3 paths and a shortfall of 1 it answers 3 and 6, while
                      // QueryDisplayConfig then writes 2 and 4, so a caller must use the counts
                      // the query returns.
                      const std::size_t paths = state().machine.paths.size();
                      *numPathArrayElements = static_cast<UINT32>(paths);
                      *numModeInfoArrayElements = static_cast<UINT32>(2 * paths);
                      return ERROR_SUCCESS;
                  });
}

ZENTOR_SIM_API LONG WINAPI QueryDisplayConfig(UINT32 flags, UINT32 *numPathArrayElements,
                                              DISPLAYCONFIG_PATH_INFO *pathArray,
                                              UINT32 *numModeInfoArrayElements,
                                              DISPLAYCONFIG_MODE_INFO *modeInfoArray,
                                              DISPLAYCONFIG_TOPOLOGY_ID *currentTopologyId)
{
    return answer(remember(Call::QueryDisplayConfig, nullptr, 0, flags), Call::QueryDisplayConfig,
                  [&]() -> LONG {
                      const auto &paths = state().machine.paths;
                      // Narrower than the size call: only active paths are served, and the
                      // topology pointer must be null.
                      if (flags != QDC_ONLY_ACTIVE_PATHS || currentTopologyId != nullptr ||
                          numPathArrayElements == nullptr || numModeInfoArrayElements == nullptr ||
                          pathArray == nullptr || modeInfoArray == nullptr)
                          return ERROR_INVALID_PARAMETER;
                      // The room needed is for all the paths, even when a shortfall means fewer
                      // are written. Nothing is written on this refusal, not even the counts.
                      if (*numPathArrayElements < paths.size() ||
                          *numModeInfoArrayElements < 2 * paths.size())
                          return ERROR_INSUFFICIENT_BUFFER;
                      // From here the counts turn from the caller's capacity into the number of
                      // records written.
                      const std::size_t written = activePaths();
                      for (UINT32 i = 0; i < written; ++i) {
                          pathArray[i] = pathRecord(paths[i], i);
                          // Two modes per path, so path i starts at entry 2 * i, as the indices in
                          // its path record say.
                          writeModes(paths[i], i, modeInfoArray + 2 * i);
                      }
                      *numPathArrayElements = static_cast<UINT32>(written);
                      *numModeInfoArrayElements = static_cast<UINT32>(2 * written);
                      return ERROR_SUCCESS;
                  });
}

ZENTOR_SIM_API LONG WINAPI DisplayConfigGetDeviceInfo(DISPLAYCONFIG_DEVICE_INFO_HEADER *requestPacket)
{
    return answer(rememberPacket(Call::DisplayConfigGetDeviceInfo, requestPacket),
                  Call::DisplayConfigGetDeviceInfo, [&]() -> LONG {
                      // Checked only now, after the call has been recorded and counted, so a null
                      // request can also meet an armed fault.
                      if (requestPacket == nullptr)
                          return ERROR_INVALID_PARAMETER;
                      if (requestPacket->type == DISPLAYCONFIG_DEVICE_INFO_GET_TARGET_NAME)
                          return targetName(requestPacket);
                      // The scaling query isn't matched by an enumerator but by its number, hence
                      // typeOf.
                      if (typeOf(*requestPacket) == scalingQueryType)
                          return scalingQuery(requestPacket);
                      // Any other type is refused without touching the packet.
                      return ERROR_INVALID_PARAMETER;
                  });
}

}  // extern "C"

// Off Windows the call is no optional one: the simulated library calls it as
// it is, under the platform's name for faults and the record.
ZENTOR_SIM_API LONG zentor::platform::displayConfigSetDeviceInfo(
    DISPLAYCONFIG_DEVICE_INFO_HEADER *setPacket)
{
    return answer(rememberPacket(Call::DisplayConfigSetDeviceInfo, setPacket),
                  Call::DisplayConfigSetDeviceInfo, [&]() -> LONG {
                      if (setPacket == nullptr || typeOf(*setPacket) != scalingSetType)
                          return ERROR_INVALID_PARAMETER;
                      detail::Change change;
                      if (!change.ready())
                          return ERROR_GEN_FAILURE;
                      const LONG status = scalingSet(setPacket);
                      return status == ERROR_SUCCESS && !change.keep() ? ERROR_GEN_FAILURE
                                                                       : status;
                  });
}

// The machine answers every call from its state at once.
ZENTOR_SIM_API void zentor::platform::beginDisplayConfigExport() {}
ZENTOR_SIM_API void zentor::platform::endDisplayConfigExport() {}
