// GNOME's display configuration (org.gnome.Mutter.DisplayConfig on the
// session bus): its current state as GetCurrentState gives it, and what the
// Windows display-configuration calls make of it. Apart from display.cpp so
// that the fuzz target reaches the parsing and the rules directly.
#pragma once

#include "platform/linux/sd_bus.h"
#include "platform/seam.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zentor::platform::displayconfig {

inline constexpr const char *service = "org.gnome.Mutter.DisplayConfig";
inline constexpr const char *objectPath = "/org/gnome/Mutter/DisplayConfig";
inline constexpr const char *interfaceName = "org.gnome.Mutter.DisplayConfig";

inline constexpr std::uint32_t logicalLayout = 1;

// connector, vendor, product, serial: what names a monitor to the service.
using MonitorIdentity = std::array<std::string, 4>;

struct Mode {
    std::string id;
    std::int32_t width = 0;
    std::int32_t height = 0;
    double refreshRate = 0;
    double preferredScale = 1;
    std::vector<double> supportedScales;
    bool current = false;
};

struct Monitor {
    MonitorIdentity identity;
    std::vector<Mode> modes;
    bool builtIn = false;
    std::string displayName;

    const Mode *currentMode() const;
};

struct LogicalMonitor {
    std::int32_t x = 0;
    std::int32_t y = 0;
    double scale = 1;
    std::uint32_t transform = 0;
    bool primary = false;
    std::vector<MonitorIdentity> monitors;
};

struct State {
    std::uint32_t serial = 0;
    std::vector<Monitor> monitors;
    std::vector<LogicalMonitor> logicalMonitors;
    std::optional<std::uint32_t> layoutMode;
    bool supportsChangingLayoutMode = false;
    bool globalScaleRequired = false;
};

// The most of each thing a state is read with; a reply with more is no
// state the module takes (no desktop has that many, and the rules' work
// grows with them).
inline constexpr std::size_t maxMonitors = 64;  // also logical monitors, and a logical's monitors
inline constexpr std::size_t maxModes = 1024;   // a monitor's
inline constexpr std::size_t maxScales = 256;   // a mode's
inline constexpr std::size_t maxProperties = 256;  // entries of one a{sv}

// GetCurrentState's reply; nullopt when it isn't one.
std::optional<State> readState(const sdbus::Functions &f, sd_bus_message *reply);

// The state now, asked of the service; nullopt when it can't be had.
std::optional<State> currentState();

// Whether the service refused a call as based on an old configuration's
// serial: worth one more try with the serial of now.
bool staleSerial(const sdbus::CallOutcome &outcome);

// The monitor of the state that the identity names; null when none.
const Monitor *monitorOf(const State &state, const MonitorIdentity &identity);

// The logical size of a monitor's mode at a scale, as the service lays it
// out: rotated a quarter turn (the odd transforms) it is taller than wide.
std::pair<double, double> logicalSize(const Mode &mode, std::uint32_t transform, double scale);

// ---- what the Windows calls see of a state ----

// One active path per monitor that belongs to a logical monitor, in the
// state's order. Its target id is the monitor's place in the state's list;
// its source id is the target id of its logical monitor's first monitor.
struct Path {
    std::size_t monitor;
    std::size_t logicalMonitor;
    UINT32 sourceId;
    UINT32 targetId;
};

struct Topology {
    static constexpr std::size_t noPath = static_cast<std::size_t>(-1);

    LUID adapter{};
    std::vector<Path> paths;
    std::size_t sources = 0;  // logical monitors with a path
    std::vector<std::size_t> pathOfTarget;  // by target id (monitor), noPath for none

    // A source mode for each source, a target mode for each path.
    std::size_t modes() const { return paths.size() + sources; }

    const Path *target(const LUID &adapter, UINT32 targetId) const;
    // The first path of the source, whose monitor is the source's own.
    const Path *source(const LUID &adapter, UINT32 sourceId) const;
};

Topology topologyOf(const State &state);

// The Windows output technology of a monitor.
DISPLAYCONFIG_VIDEO_OUTPUT_TECHNOLOGY outputTechnology(const Monitor &monitor);

// UTF-8 to UTF-16, at most `limit` units, never cutting a surrogate pair.
WideString wideName(const std::string &text, std::size_t limit);

// The percentages one step moves between, as the platform counts them.
inline constexpr const auto &stepTable = scalingPercentTable;

// The index of the entry a scale stands for: the one nearest 100 * scale,
// when it lies within 12.5 of it.
std::optional<std::size_t> entryFor(double scale);
// The index of the entry nearest 100 * scale, however far.
std::size_t nearestEntry(double scale);

struct Steps {
    std::int32_t minimum;
    std::int32_t current;
    std::int32_t maximum;
    std::size_t recommended;  // the table index the steps count from
};

// The scaling of a source as steps; nullopt when its monitor has no
// current mode.
std::optional<Steps> stepsOf(const State &state, const Path &source);

// The scale of the monitor's current mode that stands for the entry.
std::optional<double> supportedScaleFor(const Mode &mode, std::size_t entry);

// ---- ApplyMonitorsConfig ----

struct MonitorAssignment {
    std::string connector;
    std::string modeId;
};

struct LogicalMonitorConfig {
    std::int32_t x;
    std::int32_t y;
    double scale;
    std::uint32_t transform;
    bool primary;
    std::vector<MonitorAssignment> monitors;
};

// Every logical monitor as it is, except the scale of the one at `changed`
// (of all of them, where the service wants one scale for all), and, in the
// logical layout, those right of or below it moved so that the layout stays
// adjacent. Nullopt when a monitor has no current mode.
std::optional<std::vector<LogicalMonitorConfig>> withScale(const State &state,
                                                           std::size_t changed, double scale);

// The ApplyMonitorsConfig call for the configuration, by the method that
// keeps it without a question (apply_method.h).
sdbus::Message applyCall(const State &state, const std::vector<LogicalMonitorConfig> &config);

}  // namespace zentor::platform::displayconfig
