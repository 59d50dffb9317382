/*
 * Turns the display service's GetCurrentState reply into a State, derives from it the paths, ids
 * and scaling steps the Windows calls answer with, and builds the ApplyMonitorsConfig call that
 * sends a changed scale back. Data runs from currentState through readState and its Reader to
 * topologyOf, then through stepsOf, supportedScaleFor and withScale to applyCall. Paths refer to
 * monitors and logical monitors by index, so a Topology only makes sense with the State it was
 * built from. The state's serial goes back with the apply, and staleSerial recognises the refusal
 * that calls for a new reading.
 */
#include "platform/linux/display_config.h"

#include "platform/linux/apply_method.h"

#include "platform/utf8.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <unordered_map>
#include <variant>

namespace zentor::platform::displayconfig {

namespace {

// Reads a message in the order of its signature. The first mismatch or
// failure sticks: every later read answers nothing, and ok() tells.
class Reader {
public:
    Reader(const sdbus::Functions &f, sd_bus_message *message) : f_(f), message_(message) {}

    bool ok() const { return ok_; }
    void fail() { ok_ = false; }

    // True when a container was entered; false at the end of an array, or
    // after a failure.
    bool enter(char type, const char *contents)
    {
        return ok_ && judge(f_.sd_bus_message_enter_container(message_, type, contents)) > 0;
    }

    // sd-bus refuses to leave a container with unread contents, so a struct read short becomes a
    // failure here instead of shifting every later field.
    void exit()
    {
        if (ok_)
            judge(f_.sd_bus_message_exit_container(message_));
    }

    // T must be the C type sd-bus writes for `type` (int for 'b', const char * for 's', double for
    // 'd'); nothing checks the pair. After a failure it answers T{} without touching the message,
    // so callers can read on and ask ok() once.
    template <typename T>
    T basic(char type)
    {
        T value{};
        if (ok_ && judge(f_.sd_bus_message_read_basic(message_, type, &value)) == 0)
            ok_ = false;  // nothing left where a value was due
        return value;
    }

    // sd-bus writes a D-Bus boolean as an int; reading straight into a bool would write past it.
    bool boolean() { return basic<int>('b') != 0; }

    // The text points into the message; the copy lets the State outlive the reply.
    std::string string()
    {
        const char *text = basic<const char *>('s');
        return ok_ && text != nullptr ? std::string(text) : std::string();
    }

    std::vector<double> doubles()
    {
        // sd-bus gives a pointer into the message and a size in bytes, so 24 bytes are 3 scales.
        // More than maxScales of them fail the whole reading.
        const void *data = nullptr;
        std::size_t size = 0;
        if (!ok_ || judge(f_.sd_bus_message_read_array(message_, 'd', &data, &size)) < 0)
            return {};
        if (size / sizeof(double) > maxScales) {
            ok_ = false;
            return {};
        }
        std::vector<double> values(size / sizeof(double));
        if (!values.empty())
            std::memcpy(values.data(), data, values.size() * sizeof(double));
        return values;
    }

    // A key of an a{sv} that is read, and the field a value of its type
    // (b, s, u) goes to.
    struct Property {
        const char *key;
        std::variant<bool *, std::string *, std::optional<std::uint32_t> *> field;
    };

    // An a{sv}: the values of the keys wanted are read; every other value,
    // and a wanted key's of another type, is skipped, whatever its type, as
    // the service adds keys by backend and version.
    void properties(std::initializer_list<Property> wanted)
    {
        if (!enter('a', "{sv}")) {
            ok_ = false;
            return;
        }
        for (std::size_t entries = 0; enter('e', "sv"); ++entries) {
            // Tested once an entry is entered: exactly maxProperties entries pass, one more fails
            // the reading.
            if (entries == maxProperties) {
                ok_ = false;
                return;
            }
            const std::string key = string();
            char type = 0;
            const char *contents = nullptr;
            // A variant has to be entered with the signature of its contents, so that is peeked
            // first; the same signature then decides between take() and the skip.
            if (ok_ && judge(f_.sd_bus_message_peek_type(message_, &type, &contents)) <= 0)
                ok_ = false;
            if (!ok_ || type != SD_BUS_TYPE_VARIANT || contents == nullptr ||
                !enter('v', contents)) {
                ok_ = false;
                return;
            }
            const auto property = std::find_if(wanted.begin(), wanted.end(),
                                               [&](const Property &p) { return key == p.key; });
            // A take() that finds another type reads nothing, so the skip still meets the value
            // whole; after a take() that read it, nothing is left to skip.
            if (property == wanted.end() ||
                !std::visit([&](auto *field) { return take(contents, *field); }, property->field))
                judge(f_.sd_bus_message_skip(message_, contents));
            // Inside out: the variant first, then the dictionary entry.
            exit();
            exit();
        }
        exit();
    }

    // An array of structs, at most `limit` of them: `each()` reads one,
    // entered.
    template <typename Each>
    void array(const char *contents, const char *element, std::size_t limit, Each each)
    {
        // An empty array is still entered and merely has no elements, so false here means that the
        // array itself is missing or of another type.
        if (!enter('a', contents)) {
            ok_ = false;
            return;
        }
        // `contents` has the struct's parentheses and `element` doesn't: sd-bus wants the bare
        // member types when it enters a struct.
        for (std::size_t read = 0; enter('r', element); ++read) {
            if (read == limit) {
                ok_ = false;
                return;
            }
            each();
            exit();
        }
        exit();
    }

    // The four strings of a struct already entered.
    MonitorIdentity identity()
    {
        MonitorIdentity identity;
        for (std::string &part : identity)
            part = string();
        return identity;
    }

private:
    // The visit in properties() picks the overload by the field's type. Each compares the
    // variant's signature before it reads, so false leaves the value in place.
    bool take(std::string_view type, bool &field)
    {
        if (type != "b")
            return false;
        field = boolean();
        return true;
    }

    bool take(std::string_view type, std::string &field)
    {
        if (type != "s")
            return false;
        field = string();
        return true;
    }

    // Optional, so that a key the service left out stays apart from a 0 it sent.
    bool take(std::string_view type, std::optional<std::uint32_t> &field)
    {
        if (type != "u")
            return false;
        field = basic<std::uint32_t>('u');
        return true;
    }

    // The statuses of Reader's sd-bus calls pass through here: a negative one sets the sticky
    // failure, and the caller still gets the number, as 0 (nothing there) means something
    // different to each of them.
    int judge(int status)
    {
        if (status < 0)
            ok_ = false;
        return status;
    }

    // Neither is owned: a Reader must not outlive the message it reads.
    const sdbus::Functions &f_;
    sd_bus_message *message_;
    bool ok_ = true;
};

// Reads a struct that array() has entered. The statements follow the signature siiddada{sv} and
// can't change places; a missing is-current leaves the field's default.
Mode readMode(Reader &in)
{
    Mode mode;
    mode.id = in.string();
    mode.width = in.basic<std::int32_t>('i');
    mode.height = in.basic<std::int32_t>('i');
    mode.refreshRate = in.basic<double>('d');
    mode.preferredScale = in.basic<double>('d');
    mode.supportedScales = in.doubles();
    in.properties({{"is-current", &mode.current}});
    return mode;
}

Monitor readMonitor(Reader &in)
{
    Monitor monitor;
    if (in.enter('r', "ssss")) {
        monitor.identity = in.identity();
        in.exit();
    } else {
        // enter() finding nothing isn't a failure in itself, so a monitor without its identity has
        // to be failed by hand.
        in.fail();
    }
    in.array("(siiddada{sv})", "siiddada{sv}", maxModes,
             [&] { monitor.modes.push_back(readMode(in)); });
    in.properties({{"is-builtin", &monitor.builtIn}, {"display-name", &monitor.displayName}});
    return monitor;
}

LogicalMonitor readLogicalMonitor(Reader &in)
{
    LogicalMonitor logical;
    logical.x = in.basic<std::int32_t>('i');
    logical.y = in.basic<std::int32_t>('i');
    logical.scale = in.basic<double>('d');
    logical.transform = in.basic<std::uint32_t>('u');
    logical.primary = in.boolean();
    in.array("(ssss)", "ssss", maxMonitors, [&] { logical.monitors.push_back(in.identity()); });
    // No key is wanted, but the dictionary must be read past, or leaving the struct would fail on
    // unread contents.
    in.properties({});
    return logical;
}

bool sameAdapter(const LUID &a, const LUID &b)
{
    return a.LowPart == b.LowPart && a.HighPart == b.HighPart;
}

// The factor 31 makes a part's place count, so swapped strings usually hash apart; a collision
// costs only time, as the map compares the identities themselves.
struct IdentityHash {
    std::size_t operator()(const MonitorIdentity &identity) const
    {
        std::size_t hash = 0;
        for (const std::string &part : identity)
            hash = hash * 31 + std::hash<std::string>()(part);
        return hash;
    }
};

// Where each identity first appears: the work stays linear in the monitors.
using IdentityIndex = std::unordered_map<MonitorIdentity, std::size_t, IdentityHash>;

// emplace keeps the entry already there: of two monitors with one identity the first wins, as in
// the linear monitorOf.
IdentityIndex monitorIndex(const State &state)
{
    IdentityIndex index;
    for (std::size_t m = 0; m < state.monitors.size(); ++m)
        index.emplace(state.monitors[m].identity, m);
    return index;
}

// Mirrored monitors lead to the same index. An identity listed under two logical monitors counts
// for the first.
IdentityIndex logicalMonitorIndex(const State &state)
{
    IdentityIndex index;
    for (std::size_t l = 0; l < state.logicalMonitors.size(); ++l)
        for (const MonitorIdentity &identity : state.logicalMonitors[l].monitors)
            index.emplace(identity, l);
    return index;
}

// FNV-1a over the monitors' identities: the same monitors give the same adapter
// id, other ones (most likely) another, so an identity kept from before a
// change of monitors is refused rather than taken for another display.
LUID adapterOf(const State &state)
{
    std::uint64_t hash = 0xcbf29ce484222325u;
    const auto mix = [&](unsigned char byte) {
        hash ^= byte;
        hash *= 0x100000001b3u;
    };
    // The order counts too: the same monitors listed in another order give another adapter id,
    // which fits target ids being places in that list.
    for (const Monitor &monitor : state.monitors)
        for (const std::string &part : monitor.identity) {
            for (const char c : part)
                mix(static_cast<unsigned char>(c));
            mix(0);  // "ab"+"c" is not "a"+"bc"
        }
    LUID adapter;
    adapter.LowPart = static_cast<DWORD>(hash);
    // Positive, as Windows' adapter ids are, and never the zero identity a
    // host has before it found a display.
    adapter.HighPart = static_cast<LONG>((hash >> 32) & 0x7fffffffu);
    if (adapter.LowPart == 0 && adapter.HighPart == 0)
        adapter.LowPart = 1;
    return adapter;
}

// The kind of a connector name: what precedes its first '-' or digit
// ("HDMI-A-1" is HDMI, "DP-2" DP, "VGA1" VGA).
std::string connectorKind(const std::string &connector)
{
    // Without either the whole name is the kind; a name that begins with a digit has an empty
    // kind, which outputTechnology answers with OTHER.
    const auto end = std::find_if(connector.begin(), connector.end(),
                                  [](char c) { return c == '-' || (c >= '0' && c <= '9'); });
    return std::string(connector.begin(), end);
}

}  // namespace

// The size in logical pixels: 3840x2160 at scale 1.5 is 2560x1440, and under an odd transform, a
// quarter turn, 1440x2560. The scale must be above 0, which withScale checks before it calls.
std::pair<double, double> logicalSize(const Mode &mode, std::uint32_t transform, double scale)
{
    double width = mode.width;
    double height = mode.height;
    if (transform % 2 == 1)
        std::swap(width, height);
    return {std::round(width / scale), std::round(height / scale)};
}

namespace {

// A position moved by `shift`; nullopt when it leaves what a position can be.
std::optional<std::int32_t> shifted(std::int32_t position, double shift)
{
    // Added as doubles, which hold every 32-bit integer exactly, so nothing overflows before the
    // range is tested. The negated test refuses NaN as well.
    const double moved = position + shift;
    if (!(moved >= INT32_MIN && moved <= INT32_MAX))
        return std::nullopt;
    return static_cast<std::int32_t>(moved);
}

// The monitor an identity names, through the index of the state's monitors.
const Monitor *monitorOf(const State &state, const IdentityIndex &monitors,
                         const MonitorIdentity &identity)
{
    const auto found = monitors.find(identity);
    return found != monitors.end() ? &state.monitors[found->second] : nullptr;
}

}  // namespace

// The pointer goes into state.monitors and holds only while that vector stays as it is.
const Monitor *monitorOf(const State &state, const MonitorIdentity &identity)
{
    for (const Monitor &monitor : state.monitors)
        if (monitor.identity == identity)
            return &monitor;
    return nullptr;
}

// Null when no mode is marked current, which callers have to expect; the pointer goes into `modes`
// and lasts no longer than they do.
const Mode *Monitor::currentMode() const
{
    for (const Mode &mode : modes)
        if (mode.current)
            return &mode;
    return nullptr;
}

// ok() is asked once, at the end, because reads after a failure do nothing; a State filled only in
// part is dropped.
std::optional<State> readState(const sdbus::Functions &f, sd_bus_message *reply)
{
    Reader in(f, reply);
    State state;
    state.serial = in.basic<std::uint32_t>('u');
    in.array("((ssss)a(siiddada{sv})a{sv})", "(ssss)a(siiddada{sv})a{sv}", maxMonitors,
             [&] { state.monitors.push_back(readMonitor(in)); });
    in.array("(iiduba(ssss)a{sv})", "iiduba(ssss)a{sv}", maxMonitors,
             [&] { state.logicalMonitors.push_back(readLogicalMonitor(in)); });
    in.properties({{"layout-mode", &state.layoutMode},
                   {"supports-changing-layout-mode", &state.supportsChangingLayoutMode},
                   {"global-scale-required", &state.globalScaleRequired}});
    if (!in.ok())
        return std::nullopt;
    return state;
}

// Asks the service on every call and keeps nothing; readCurrent holds the reading for an export.
// The functions are fetched first because readState needs them to take the reply apart.
std::optional<State> currentState()
{
    const sdbus::Functions *f = sdbus::functions();
    if (f == nullptr)
        return std::nullopt;
    sdbus::CallOutcome outcome;
    sdbus::call(
        [] { return sdbus::newCall(service, objectPath, interfaceName, "GetCurrentState"); },
        outcome);
    if (!outcome.succeeded)
        return std::nullopt;
    return readState(*f, outcome.reply.get());
}

// The service gives an outdated serial the general AccessDenied error, so only the word "stale" in
// the text tells it from other denials. scalingSet tries again on this answer alone.
bool staleSerial(const sdbus::CallOutcome &outcome)
{
    const char *message = outcome.errorMessage();
    return outcome.errorNamed("org.freedesktop.DBus.Error.AccessDenied") && message != nullptr &&
           std::strstr(message, "stale") != nullptr;
}

// The id is an index into the monitors, so the adapter must match too: an id kept from other
// monitors could be in range and name the wrong display. noPath marks a monitor that no logical
// monitor uses.
const Path *Topology::target(const LUID &wanted, UINT32 targetId) const
{
    if (!sameAdapter(adapter, wanted) || targetId >= pathOfTarget.size() ||
        pathOfTarget[targetId] == noPath)
        return nullptr;
    return &paths[pathOfTarget[targetId]];
}

// A source's id is its first monitor's target id, so its first path is that
// monitor's.
const Path *Topology::source(const LUID &wanted, UINT32 sourceId) const
{
    const Path *path = target(wanted, sourceId);
    // A mirroring monitor is a target but no source: if monitors 0 and 1 share a logical monitor,
    // id 1 finds a path whose sourceId is 0, and the answer is null.
    return path != nullptr && path->sourceId == sourceId ? path : nullptr;
}

// Walks the monitors in the service's order. With three monitors, the second unused and the third
// mirroring the first, the paths are source 0 to target 0 and source 0 to target 2, pathOfTarget
// is {0, noPath, 1} and sources is 1.
Topology topologyOf(const State &state)
{
    Topology topology;
    topology.adapter = adapterOf(state);
    const IdentityIndex logicalOf = logicalMonitorIndex(state);
    std::vector<std::optional<UINT32>> sourceOfLogical(state.logicalMonitors.size());
    topology.pathOfTarget.assign(state.monitors.size(), Topology::noPath);
    for (std::size_t m = 0; m < state.monitors.size(); ++m) {
        const auto found = logicalOf.find(state.monitors[m].identity);
        if (found == logicalOf.end())
            continue;
        const std::size_t l = found->second;
        const auto targetId = static_cast<UINT32>(m);
        // First in the order of state.monitors, which need not be the order inside the logical
        // monitor.
        if (!sourceOfLogical[l]) {
            sourceOfLogical[l] = targetId;
            ++topology.sources;
        }
        // Taken before the push_back, while size() is still the index the new path will get.
        topology.pathOfTarget[m] = topology.paths.size();
        topology.paths.push_back({m, l, *sourceOfLogical[l], targetId});
    }
    return topology;
}

// The built-in flag goes before the connector's name. Kinds must match exactly: "DVI-I-1" gives
// DVI, while "eDP-1" on a monitor not marked built in falls through to OTHER.
DISPLAYCONFIG_VIDEO_OUTPUT_TECHNOLOGY outputTechnology(const Monitor &monitor)
{
    if (monitor.builtIn)
        return DISPLAYCONFIG_OUTPUT_TECHNOLOGY_INTERNAL;
    const std::string kind = connectorKind(monitor.identity[0]);
    if (kind == "DP" || kind == "DisplayPort")
        return DISPLAYCONFIG_OUTPUT_TECHNOLOGY_DISPLAYPORT_EXTERNAL;
    if (kind == "HDMI")
        return DISPLAYCONFIG_OUTPUT_TECHNOLOGY_HDMI;
    if (kind == "DVI")
        return DISPLAYCONFIG_OUTPUT_TECHNOLOGY_DVI;
    if (kind == "VGA")
        return DISPLAYCONFIG_OUTPUT_TECHNOLOGY_HD15;
    return DISPLAYCONFIG_OUTPUT_TECHNOLOGY_OTHER;
}

// `limit` counts UTF-16 units, and a surrogate pair is never split: with one unit left, a code
// point above U+FFFF ends the name. No terminator is added; copyName's zeroed field supplies it.
WideString wideName(const std::string &text, std::size_t limit)
{
    WideString wide;
    std::size_t i = 0;
    while (i < text.size()) {
        // Moves i past the code point, which is what ends the loop.
        const char32_t c = nextCodePointUtf8(text, i);
        const std::size_t units = c > 0xFFFF ? 2 : 1;
        if (wide.size() + units > limit)
            break;
        appendUtf16(wide, c);
    }
    return wide;
}

// Both ends count: an entry of 150, where it is the nearest, takes scales from 1.375 to 1.625. The
// negated test turns a NaN scale into nullopt.
std::optional<std::size_t> entryFor(double scale)
{
    const std::size_t nearest = nearestEntry(scale);
    if (!(std::fabs(100 * scale - stepTable[nearest]) <= 12.5))
        return std::nullopt;
    return nearest;
}

// Answers an entry however far off the scale is; entryFor adds the limit. The strict comparison
// keeps the earlier of two equally near.
std::size_t nearestEntry(double scale)
{
    std::size_t nearest = 0;
    for (std::size_t i = 1; i < stepTable.size(); ++i)
        if (std::fabs(100 * scale - stepTable[i]) < std::fabs(100 * scale - stepTable[nearest]))
            nearest = i;
    return nearest;
}

// Steps are relative to the recommended entry: with that at index 2, the current one at 3 and the
// highest at 5, they are -2, 1 and 3. `recommended` itself stays an index, so that scalingSet can
// add a requested step to it.
std::optional<Steps> stepsOf(const State &state, const Path &source)
{
    const Mode *mode = state.monitors[source.monitor].currentMode();
    if (mode == nullptr)
        return std::nullopt;
    // A preferred scale too far from every entry still needs a base to count from, so the nearest
    // serves.
    const std::size_t recommended =
        entryFor(mode->preferredScale).value_or(nearestEntry(mode->preferredScale));
    std::size_t highest = 0;  // every mode offers 1.0
    // Scales that stand for no entry are passed over and can't raise the maximum.
    for (const double scale : mode->supportedScales)
        if (const auto entry = entryFor(scale))
            highest = std::max(highest, *entry);
    const std::size_t current = nearestEntry(state.logicalMonitors[source.logicalMonitor].scale);
    // Made signed before the subtraction, as entries below the recommended one give negative
    // steps.
    const auto relative = [&](std::size_t entry) {
        return static_cast<std::int32_t>(entry) - static_cast<std::int32_t>(recommended);
    };
    return Steps{relative(0), relative(current), relative(highest), recommended};
}

// Answers the mode's own number, not the table's: for an entry of 175 a supported 1.7518 comes
// back as it is, because the apply must name a scale the service knows.
std::optional<double> supportedScaleFor(const Mode &mode, std::size_t entry)
{
    std::optional<double> chosen;
    for (const double scale : mode.supportedScales) {
        // An empty optional equals no entry, so scales that stand for none drop out here too.
        if (entryFor(scale) != entry)
            continue;
        // Of two that stand for it, the nearer.
        if (!chosen || std::fabs(100 * scale - stepTable[entry]) <
                           std::fabs(100 * *chosen - stepTable[entry]))
            chosen = scale;
    }
    return chosen;
}

// The apply describes the whole layout, so every logical monitor is carried over with its place,
// transform and current modes. `changed` must be an index into state.logicalMonitors. The answer
// is nullopt when a monitor has no current mode to name, or a moved place no longer fits.
std::optional<std::vector<LogicalMonitorConfig>> withScale(const State &state,
                                                           std::size_t changed, double scale)
{
    const IdentityIndex monitors = monitorIndex(state);
    std::vector<LogicalMonitorConfig> config;
    for (std::size_t l = 0; l < state.logicalMonitors.size(); ++l) {
        const LogicalMonitor &logical = state.logicalMonitors[l];
        LogicalMonitorConfig entry{logical.x, logical.y, logical.scale, logical.transform,
                                   logical.primary, {}};
        // Where the service requires one scale for all, the new one goes to every logical monitor.
        if (l == changed || state.globalScaleRequired)
            entry.scale = scale;
        for (const MonitorIdentity &identity : logical.monitors) {
            const Monitor *monitor = monitorOf(state, monitors, identity);
            const Mode *mode = monitor != nullptr ? monitor->currentMode() : nullptr;
            if (mode == nullptr)
                return std::nullopt;
            // The apply names a monitor by its connector alone, the first part of the identity.
            entry.monitors.push_back({identity[0], mode->id});
        }
        config.push_back(std::move(entry));
    }

    // A layout mode the service didn't report compares unequal as well, and the places stay as
    // they are.
    if (state.layoutMode != logicalLayout)
        return config;
    // In the logical layout a monitor's place counts in logical pixels: what
    // lies right of or below the changed one moves by the change of its size.
    const LogicalMonitor &panel = state.logicalMonitors[changed];
    const Monitor *monitor =
        panel.monitors.empty() ? nullptr : monitorOf(state, monitors, panel.monitors[0]);
    const Mode *mode = monitor != nullptr ? monitor->currentMode() : nullptr;
    // logicalSize divides by both scales; the negated tests stop zero, negative and NaN ones, and
    // the places are then left alone.
    if (mode == nullptr || !(panel.scale > 0) || !(scale > 0))
        return config;
    const auto [oldWidth, oldHeight] = logicalSize(*mode, panel.transform, panel.scale);
    const auto [newWidth, newHeight] = logicalSize(*mode, panel.transform, scale);
    // A 3840 wide monitor at x 0 going from scale 1 to 2 shrinks to 1920: a neighbour at x 3840
    // moves by -1920 to 1920, and one at x 100 keeps its x.
    for (std::size_t l = 0; l < config.size(); ++l) {
        const LogicalMonitor &other = state.logicalMonitors[l];
        if (l == changed)
            continue;
        std::optional<std::int32_t> x = other.x, y = other.y;
        // Measured against the old edge, which a touching neighbour meets exactly, hence >=. Each
        // axis is decided by itself.
        if (other.x >= panel.x + oldWidth)
            x = shifted(other.x, newWidth - oldWidth);
        if (other.y >= panel.y + oldHeight)
            y = shifted(other.y, newHeight - oldHeight);
        if (!x || !y)
            return std::nullopt;
        // config was filled in the order of state.logicalMonitors, so l is the same monitor in
        // both.
        config[l].x = *x;
        config[l].y = *y;
    }
    return config;
}

// The arguments go in by signature: serial, method, logical monitors, properties. std::min keeps
// the lowest status, so one failure anywhere is still negative at the end, and an empty Message is
// returned in place of a call built only in part.
sdbus::Message applyCall(const State &state, const std::vector<LogicalMonitorConfig> &config)
{
    sdbus::Message call =
        sdbus::newCall(service, objectPath, interfaceName, "ApplyMonitorsConfig");
    sd_bus_message *m = call.get();
    if (m == nullptr)
        return call;
    // A message exists, so the library is loaded and functions() isn't null.
    const sdbus::Functions &f = *sdbus::functions();
    // The serial ties the call to the state `config` came from. applyMethod() asks the bus for
    // name owners while this message is being built.
    int status = f.sd_bus_message_append(m, "uu", state.serial, applyMethod());
    status = std::min(status, f.sd_bus_message_open_container(m, 'a', "(iiduba(ssa{sv}))"));
    for (const LogicalMonitorConfig &logical : config) {
        status = std::min(status, f.sd_bus_message_open_container(m, 'r', "iiduba(ssa{sv})"));
        // The scale goes back as the service gave it: it compares scales
        // exactly, as 32-bit floats.
        status = std::min(status, f.sd_bus_message_append(m, "iidub", logical.x, logical.y,
                                                          logical.scale, logical.transform,
                                                          static_cast<int>(logical.primary)));
        status = std::min(status, f.sd_bus_message_open_container(m, 'a', "(ssa{sv})"));
        // The closing 0 is the number of a{sv} entries, so no key or value follows it.
        for (const MonitorAssignment &monitor : logical.monitors)
            status = std::min(status, f.sd_bus_message_append(m, "(ssa{sv})",
                                                              monitor.connector.c_str(),
                                                              monitor.modeId.c_str(), 0));
        // The array of monitors closes first, then the struct around it.
        status = std::min(status, f.sd_bus_message_close_container(m));
        status = std::min(status, f.sd_bus_message_close_container(m));
    }
    status = std::min(status, f.sd_bus_message_close_container(m));
    // Left out, the layout mode would be the service's default, not the one
    // in force; and where it may not be changed, naming it is refused.
    if (state.supportsChangingLayoutMode && state.layoutMode)
        status = std::min(status, f.sd_bus_message_append(m, "a{sv}", 1, "layout-mode", "u",
                                                          *state.layoutMode));
    else
        status = std::min(status, f.sd_bus_message_append(m, "a{sv}", 0));
    if (status < 0)
        return sdbus::Message();
    return call;
}

}  // namespace zentor::platform::displayconfig
