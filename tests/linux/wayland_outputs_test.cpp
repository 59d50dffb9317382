// What the scaling family makes of a compositor's outputs, linked directly:
// which one is built in, the state the Windows calls answer from, and the
// placements a set sends.
#include "platform/linux/wayland_outputs.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace zentor::platform::wayland {
namespace {

// Feeds hand-made outputs through the conversions behind the scaling calls: stateOf turns them
// into a display state, topologyOf and stepsOf read paths and scale steps from it, withScale makes
// a changed configuration, and placementsOf turns that into what is sent, or into nothing. Which
// output is built in depends on ZENTOR_BUILTIN_OUTPUT, which stateOf reads on each call, so a test
// sets it first and unsets it afterwards to keep it from later tests.
Output output(const char *name, std::int32_t x, double scale)
{
    Output o;
    o.name = name;
    o.x = x;
    o.width = 1920;
    o.height = 1080;
    o.scale = scale;
    return o;
}

TEST(WaylandOutputs, ThePanelIsBuiltInUnlessAnotherOutputIsNamed)
{
    const std::vector<Output> outputs = {output("DP-1", 0, 1), output("eDP-1", 1920, 1),
                                         output("LVDS-1", 3840, 1), output("DSI-1", 5760, 1),
                                         output("HDMI-A-1", 7680, 1)};
    struct Case {
        const char *named;
        std::vector<bool> builtIn;
    };
    // An empty name counts as unset, and the eDP, LVDS and DSI outputs are then built in. A name
    // given replaces that rule: one that no output has leaves none built in, with no return to the
    // panels.
    for (const Case &c : {Case{nullptr, {false, true, true, true, false}},
                          Case{"", {false, true, true, true, false}},
                          Case{"HDMI-A-1", {false, false, false, false, true}},
                          Case{"nothing", {false, false, false, false, false}}}) {
        SCOPED_TRACE(c.named != nullptr ? c.named : "(unset)");
        if (c.named != nullptr)
            setenv("ZENTOR_BUILTIN_OUTPUT", c.named, 1);
        else
            unsetenv("ZENTOR_BUILTIN_OUTPUT");
        const displayconfig::State state = stateOf(outputs);
        std::vector<bool> builtIn;
        for (const displayconfig::Monitor &monitor : state.monitors)
            builtIn.push_back(monitor.builtIn);
        EXPECT_EQ(builtIn, c.builtIn);
    }
    unsetenv("ZENTOR_BUILTIN_OUTPUT");
}

TEST(WaylandOutputs, TheStateIsLaidOutLogicallyWithEveryTableScale)
{
    setenv("ZENTOR_BUILTIN_OUTPUT", "Virtual-0", 1);
    // 1280 is the first output's logical width, 1920 / 1.5, so the two outputs touch.
    const displayconfig::State state =
        stateOf({output("Virtual-0", 0, 1.5), output("Virtual-1", 1280, 1)});
    unsetenv("ZENTOR_BUILTIN_OUTPUT");
    ASSERT_EQ(state.monitors.size(), 2u);
    EXPECT_EQ(state.layoutMode, displayconfig::logicalLayout);
    EXPECT_EQ(state.logicalMonitors[0].scale, 1.5);
    const displayconfig::Topology topology = displayconfig::topologyOf(state);
    ASSERT_EQ(topology.paths.size(), 2u);
    const auto steps = displayconfig::stepsOf(state, topology.paths[0]);
    ASSERT_TRUE(steps);
    // Steps are positions in the scale table, not percentages: 0 to 11 covers twelve scales.
    EXPECT_EQ(steps->minimum, 0);
    EXPECT_EQ(steps->current, 2);   // 150 %
    EXPECT_EQ(steps->maximum, 11);  // 500 %
    // 150 -> 200: the neighbour moves to the panel's new right edge.
    const auto config = displayconfig::withScale(state, 0, 2.0);
    ASSERT_TRUE(config);
    const auto placements = placementsOf(*config);
    ASSERT_TRUE(placements);
    ASSERT_EQ(placements->size(), 2u);
    EXPECT_EQ((*placements)[0].scale, 2.0);
    // 1920 / 2.0 is 960, where the edge was at 1280 before.
    EXPECT_EQ((*placements)[1].x, 960);
}

TEST(WaylandOutputs, NoScaleAtOrBelowZeroIsEverSent)
{
    // A compositor may report 0 (sway's headless outputs): such a
    // configuration is refused whole, never sent.
    for (const double scale : {0.0, -1.0}) {
        // The first scale is valid, so the second alone causes the refusal.
        const std::vector<displayconfig::LogicalMonitorConfig> config = {
            {0, 0, 1.5, 0, true, {{"A", "A"}}}, {1280, 0, scale, 0, false, {{"B", "B"}}}};
        EXPECT_FALSE(placementsOf(config)) << scale;
    }
}

}  // namespace
}  // namespace zentor::platform::wayland
