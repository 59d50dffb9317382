// What the Linux backend makes of the display configuration's words, apart
// from any service: the parts no export shows on its own.
#include "platform/linux/display_config.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zentor::platform::displayconfig {
namespace {

// The built-in flag is settled before the name: "HDMI-1" gives INTERNAL when it is set, while
// "eDP-1" without it gives only OTHER. Otherwise the leading kind decides, whatever follows it, so
// "HDMI-A-1" and "HDMI1" agree.
TEST(DisplayRulesTest, ConnectorKindsGiveTheOutputTechnology)
{
    const struct {
        const char *connector;
        bool builtIn;
        DISPLAYCONFIG_VIDEO_OUTPUT_TECHNOLOGY technology;
    } cases[] = {
        {"DUMMY0", true, DISPLAYCONFIG_OUTPUT_TECHNOLOGY_INTERNAL},
        {"HDMI-1", true, DISPLAYCONFIG_OUTPUT_TECHNOLOGY_INTERNAL},
        {"DP-1", false, DISPLAYCONFIG_OUTPUT_TECHNOLOGY_DISPLAYPORT_EXTERNAL},
        {"DisplayPort-0", false, DISPLAYCONFIG_OUTPUT_TECHNOLOGY_DISPLAYPORT_EXTERNAL},
        {"HDMI-A-1", false, DISPLAYCONFIG_OUTPUT_TECHNOLOGY_HDMI},
        {"HDMI1", false, DISPLAYCONFIG_OUTPUT_TECHNOLOGY_HDMI},
        {"DVI-D-1", false, DISPLAYCONFIG_OUTPUT_TECHNOLOGY_DVI},
        {"VGA-1", false, DISPLAYCONFIG_OUTPUT_TECHNOLOGY_HD15},
        // Only the kind counts, not a name that starts like one.
        {"DPI-1", false, DISPLAYCONFIG_OUTPUT_TECHNOLOGY_OTHER},
        {"eDP-1", false, DISPLAYCONFIG_OUTPUT_TECHNOLOGY_OTHER},
        {"Meta-0", false, DISPLAYCONFIG_OUTPUT_TECHNOLOGY_OTHER},
        {"", false, DISPLAYCONFIG_OUTPUT_TECHNOLOGY_OTHER},
    };
    for (const auto &c : cases) {
        // A fresh monitor for each row, so that nothing set for one connector carries over to the
        // next.
        Monitor monitor;
        monitor.identity[0] = c.connector;
        monitor.builtIn = c.builtIn;
        EXPECT_EQ(outputTechnology(monitor), c.technology) << c.connector;
    }
}

// Two lookups on the same scale: entryFor may refuse, nearestEntry has to give an index whatever
// it gets. At 2.7586 the distances are 25.9 to 250 and 24.1 to 300, so the first gives nothing and
// the second gives 7.
TEST(DisplayRulesTest, AScaleStandsForTheEntryWithinAnEighthOfAStep)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    const struct {
        double scale;
        // Empty where no entry is close enough; 2.625 sits exactly on the limit and still counts.
        std::optional<std::size_t> entry;
        // Finite scales beyond the ends clamp to the first or last index (0.5 to 0, 9.0 to 11),
        // but positive infinity falls back to 0 as NaN does, not to 11.
        std::size_t nearest;
    } cases[] = {
        {1.0, 0, 0},
        {1.6666666269302368, 3, 3},
        {1.7391303777694702, 3, 3},
        {2.307692289352417, 5, 5},
        {2.625, 6, 6},                    // 262.5: 12.5 from 250
        {2.7586207389831543, {}, 7},      // 275.9: too far from 250 and 300
        {3.0188679695129395, 7, 7},
        {0.5, {}, 0},
        {9.0, {}, 11},
        {nan, {}, 0},
        {infinity, {}, 0},
        {-infinity, {}, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(entryFor(c.scale), c.entry) << c.scale;
        EXPECT_EQ(nearestEntry(c.scale), c.nearest) << c.scale;
    }
}

TEST(DisplayRulesTest, NamesAreCutWholeAndBadBytesReplaced)
{
    const struct {
        // Literals are split after some escapes because a hex escape would take a following "c" or
        // "b" as another digit.
        std::string utf8;
        // Counted in UTF-16 units, not bytes or characters: "ab" and U+1F642 need four.
        std::size_t limit;
        std::u16string wide;
    } cases[] = {
        {"Built-in display", 63, u"Built-in display"},
        {"\xC3\xA9" "cran", 63, u"\u00E9cran"},
        {"ab\xF0\x9F\x99\x82", 4, u"ab\U0001F642"},
        {"ab\xF0\x9F\x99\x82", 3, u"ab"},  // the pair doesn't fit
        {"a\x80" "b", 63, u"a\uFFFDb"},     // a stray continuation byte
        {"a\xC3", 63, u"a\uFFFD"},          // cut short
        {"\xC0\xAF", 63, u"\uFFFD\uFFFD"},  // overlong
        {"\xED\xA0\x80", 63, u"\uFFFD\uFFFD\uFFFD"},  // a surrogate
        {"\xF4\x90\x80\x80", 63, u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
    };
    for (const auto &c : cases) {
        const WideString wide = wideName(c.utf8, c.limit);
        // Comparing whole strings checks the length too, so a terminator counted in the result
        // would fail.
        EXPECT_EQ(std::u16string(wide.begin(), wide.end()), c.wide) << c.utf8;
    }
}

Monitor monitorNamed(const std::string &connector)
{
    Monitor monitor;
    monitor.identity = {connector, "ZEN", "panel", "0x0001"};
    return monitor;
}

// Ids as the paths' order gives them: a monitor's first logical monitor is
// its path's, a logical monitor's first monitor (in the monitors' order)
// gives its source id; a monitor in none has no path.
TEST(DisplayRulesTest, TheTopologyNamesEachMonitorOnce)
{
    State state;
    for (const char *connector : {"A", "B", "C", "D"})
        state.monitors.push_back(monitorNamed(connector));
    const auto id = [&](std::size_t m) { return state.monitors[m].identity; };
    state.logicalMonitors.resize(2);
    state.logicalMonitors[0].monitors = {id(2), id(0)};
    state.logicalMonitors[1].monitors = {id(1), id(0)};
    const Topology topology = topologyOf(state);

    ASSERT_EQ(topology.paths.size(), 3u);
    EXPECT_EQ(topology.sources, 2u);
    EXPECT_EQ(topology.modes(), 5u);
    const std::size_t logicalOf[] = {0, 1, 0};
    const UINT32 sourceOf[] = {0, 1, 0};
    for (UINT32 target = 0; target < 3; ++target) {
        SCOPED_TRACE(target);
        const Path *path = topology.target(topology.adapter, target);
        ASSERT_NE(path, nullptr);
        EXPECT_EQ(path->monitor, target);
        EXPECT_EQ(path->logicalMonitor, logicalOf[target]);
        EXPECT_EQ(path->sourceId, sourceOf[target]);
    }
    EXPECT_EQ(topology.target(topology.adapter, 3), nullptr);  // in no logical monitor
    EXPECT_EQ(topology.source(topology.adapter, 0), topology.target(topology.adapter, 0));
    EXPECT_EQ(topology.source(topology.adapter, 1), topology.target(topology.adapter, 1));
    EXPECT_EQ(topology.source(topology.adapter, 2), nullptr);  // C's source is A's
    LUID other = topology.adapter;
    other.LowPart ^= 1;
    EXPECT_EQ(topology.target(other, 0), nullptr);
    EXPECT_EQ(topology.source(other, 0), nullptr);
}

}  // namespace
}  // namespace zentor::platform::displayconfig
