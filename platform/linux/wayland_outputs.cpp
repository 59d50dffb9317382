/*
 * Answers display queries and applies scale changes on a Wayland compositor, both through one kept
 * session. The session opens the connection and chooses a protocol, KDE's first and wlroots'
 * second, and chooses again when the connection's generation moves. Reading turns the protocol's
 * outputs into a state with one monitor and one logical monitor each; applying turns a
 * configuration into placements keyed by connector name. A failure at any stage ends as nullopt or
 * false.
 */
#include "platform/linux/wayland_outputs.h"

#include <algorithm>
#include <cstdlib>

namespace zentor::platform::wayland {

namespace {

using namespace displayconfig;

bool isPanel(const std::string &name)
{
    for (const char *kind : {"eDP", "LVDS", "DSI"})
        if (name.rfind(kind, 0) == 0)
            return true;
    return false;
}

bool builtIn(const std::string &name)
{
    // An empty variable counts as unset. A set one must equal the whole connector name, so a name
    // that no output has leaves no built-in monitor, even beside an eDP-1.
    const char *named = std::getenv("ZENTOR_BUILTIN_OUTPUT");
    if (named != nullptr && *named != '\0')
        return name == named;
    return isPanel(name);
}

// The scaling family's connection and the protocol its compositor offers,
// made on first use (after the library's loader, which outlives it).
class Session {
public:
    OutputProtocol *protocol()
    {
        if (!connection_.open())
            return nullptr;
        // The protocol object holds proxies of the connection it was made on, so it goes when the
        // generation moves. Where neither protocol was offered, the pointer stays null and both
        // are tried again on the next call.
        if (!protocol_ || generation_ != connection_.generation()) {
            protocol_.reset();
            generation_ = connection_.generation();
            protocol_ = kdeOutputs(connection_);
            if (!protocol_)
                protocol_ = wlrOutputs(connection_);
        }
        return protocol_.get();
    }

    ~Session()
    {
        // The protocol object refers to the connection, so it goes first.
        protocol_.reset();
        connection_.close();
    }

private:
    Connection connection_;
    std::unique_ptr<OutputProtocol> protocol_;
    std::uint32_t generation_ = 0;
};

Session &session()
{
    static Session kept;
    return kept;
}

}  // namespace

State stateOf(const std::vector<Output> &outputs)
{
    State state;
    state.layoutMode = logicalLayout;
    for (const Output &output : outputs) {
        Monitor monitor;
        monitor.identity = {output.name, output.make, output.model, ""};
        monitor.builtIn = builtIn(output.name);
        monitor.displayName = !output.description.empty() ? output.description : output.name;
        Mode mode;
        mode.id = output.name;
        mode.width = output.width;
        mode.height = output.height;
        // Millihertz to hertz: 59951 becomes 59.951.
        mode.refreshRate = output.refreshMillihertz / 1000.0;
        mode.preferredScale = 1;
        mode.current = true;
        // The compositor takes any scale above 0: every entry of the table.
        for (const std::uint32_t percent : stepTable)
            mode.supportedScales.push_back(percent / 100.0);
        monitor.modes.push_back(std::move(mode));

        LogicalMonitor logical;
        logical.x = output.x;
        logical.y = output.y;
        logical.scale = output.scale;
        logical.transform = output.transform;
        // True for the first output alone, as the list is still empty then; it has to be read
        // before the push below.
        logical.primary = state.logicalMonitors.empty();
        // Copied here because the next line moves the monitor away.
        logical.monitors.push_back(monitor.identity);
        state.monitors.push_back(std::move(monitor));
        state.logicalMonitors.push_back(std::move(logical));
    }
    return state;
}

std::optional<std::vector<Placement>> placementsOf(const std::vector<LogicalMonitorConfig> &config)
{
    std::vector<Placement> placements;
    for (const LogicalMonitorConfig &logical : config) {
        // A scale of 0 or less is applied by KWin as nothing and kills the
        // connection on wlroots: never sent.
        if (!(logical.scale > 0) || logical.monitors.empty())
            return std::nullopt;
        // Connectors sharing a logical monitor get the same place and scale. One refused entry
        // above drops the whole configuration, not just its own outputs.
        for (const MonitorAssignment &monitor : logical.monitors)
            placements.push_back({monitor.connector, logical.x, logical.y, logical.scale});
    }
    return placements;
}

std::optional<State> outputState()
{
    OutputProtocol *protocol = session().protocol();
    if (protocol == nullptr)
        return std::nullopt;
    const std::optional<std::vector<Output>> outputs = protocol->outputs();
    if (!outputs)
        return std::nullopt;
    return stateOf(*outputs);
}

bool applyOutputs(const std::vector<LogicalMonitorConfig> &config)
{
    // Checked before the session is used, so a refused configuration sends nothing.
    const auto placements = placementsOf(config);
    if (!placements)
        return false;
    OutputProtocol *protocol = session().protocol();
    return protocol != nullptr && protocol->apply(*placements);
}

}  // namespace zentor::platform::wayland
