// DpiHelper on its own, over the simulated display configuration.
#include "scaling/dpi_helper.h"
#include "module/diagnostics.h"
#include "platform/sim/machine.h"
#include "support/stdout_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <optional>
#include <string>

namespace zentor::test {
namespace {

using display::DpiHelper;
using display::DpiScalingInfo;
using sim::Call;

// Printed by the display line as "GPU=0.53940": the high part signed, a dot, then 0xD2B4 in
// decimal. The paths built here share it unless a test overwrites it, and it matches the displays
// of the simulator's default machine too.
constexpr LUID adapter{0x0000D2B4, 0};

sim::DisplayPath makePath(UINT32 sourceId, UINT32 targetId, std::int32_t technology,
                          std::u16string name, sim::Scaling scaling = {})
{
    sim::DisplayPath path;
    path.adapter = adapter;
    path.sourceId = sourceId;
    path.targetId = targetId;
    path.outputTechnology = technology;
    path.friendlyName = std::move(name);
    path.scaling = scaling;
    return path;
}

// One source with the given steps, shown on an external monitor.
void loadSource(sim::Scaling scaling)
{
    // Source 0 and target 0x100 are fixed, so the tests that load this can ask for source 0. Any
    // other source id, such as 7, is one the platform doesn't know.
    sim::Machine machine = sim::emptyMachine();
    machine.paths = {
        makePath(0, 0x100, DISPLAYCONFIG_OUTPUT_TECHNOLOGY_HDMI, u"Studio 27", scaling)};
    sim::load(machine);
}

std::string utf8(const platform::WideString &text)
{
    std::string out;
    // In spite of the name, a code unit of 0x80 or more becomes '?', one for each unit, so a
    // surrogate pair gives two. That is enough for the name tests, which expect ASCII alone; the
    // real conversion is checked through the printed line.
    for (WCHAR c : text)
        out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

// Copied out with memcpy because the record is plain bytes, and a field's offset in it needn't
// suit the alignment of T.
template <typename T>
T bytesAs(const sim::CallRecord &entry, std::size_t offset)
{
    T value;
    EXPECT_GE(entry.bytes.size(), offset + sizeof value);
    std::memcpy(&value, entry.bytes.data() + offset, sizeof value);
    return value;
}

// The header every packet starts with, read back from the record.
void expectHeader(const sim::CallRecord &entry, std::int32_t type, std::uint32_t size, LUID luid,
                  std::uint32_t id)
{
    // A failed ASSERT leaves this helper but not the test that called it. It comes first because
    // the reads below need the 20 header bytes: type at 0, size at 4, the adapter's low and high
    // halves at 8 and 12, the id at 16.
    ASSERT_EQ(entry.bytes.size(), size);
    EXPECT_EQ(bytesAs<std::int32_t>(entry, 0), type);
    EXPECT_EQ(bytesAs<std::uint32_t>(entry, 4), size);
    EXPECT_EQ(bytesAs<std::uint32_t>(entry, 8), luid.LowPart);
    EXPECT_EQ(bytesAs<std::int32_t>(entry, 12), luid.HighPart);
    EXPECT_EQ(bytesAs<std::uint32_t>(entry, 16), id);
}

// ---- steps to percentages ----

struct StepCase {
    // Steps count table entries from the recommended one, whose index is the minimum step without
    // its sign. For (-2, 1, 3) the recommended index is 2 (150 %), the current 2 + 1 = 3 (175 %)
    // and the maximum 2 + 3 = 5 (225 %).
    std::int32_t minimumStep, currentStep, maximumStep;
    // Expected maximum, current and recommended percent; valid.
    std::uint32_t maximum, current, recommended;
    bool valid;
};

// Lets a failed case be reported by its steps; without it GoogleTest would dump the struct's
// bytes.
std::ostream &operator<<(std::ostream &out, const StepCase &c)
{
    return out << "(" << c.minimumStep << ", " << c.currentStep << ", " << c.maximumStep << ")";
}

// The bound is computed in wrapping 32-bit arithmetic, which the odd rows aim at. (-2, 0, -5)
// gives 2 - 5 + 1 = -2, huge once unsigned, and is refused there. (-12, -12, -1) gives exactly 12
// and passes, so the index check must catch index 12. (INT32_MIN, 0, INT32_MAX) wraps to 0 and
// three times INT32_MIN wraps to 1; both pass the bound and fall to the same index check.
const StepCase stepCases[] = {
    {0, 0, 0, 100, 100, 100, true},
    {-2, 1, 3, 225, 175, 150, true},
    {-2, 5, 3, 225, 225, 150, true},    // current clamped to the maximum
    {-2, -4, 3, 225, 100, 150, true},   // current clamped to the minimum
    {-3, 0, 8, 500, 175, 175, true},    // 3 + 8 + 1 = 12 passes
    {-3, 0, 9, 100, 100, 100, false},   // 13 exceeds the table
    {-1, 0, 4, 225, 125, 125, true},    // the default machine's panel
    {-2, 0, -5, 100, 100, 100, false},  // a negative sum counts as too large
    {-11, 0, 0, 500, 500, 500, true},
    // Ranges upside down that pass the bound test.
    {0, 0, -1, 100, 100, 100, false},
    {3, 0, 1, 100, 100, 100, false},
    // Both steps negative: the recommended index would lie past the table.
    {-12, -12, -1, 100, 100, 100, false},
    {INT32_MIN, 0, INT32_MAX, 100, 100, 100, false},
    {INT32_MIN, INT32_MIN, INT32_MIN, 100, 100, 100, false},
};

class StepTest : public ::testing::TestWithParam<StepCase> {};

TEST_P(StepTest, ConvertsTheRepliedSteps)
{
    const StepCase &c = GetParam();
    loadSource({c.minimumStep, c.currentStep, c.maximumStep});
    const DpiScalingInfo info = DpiHelper::GetDpiScalingInfo(adapter, 0);
    // The minimum is the same in every row because it is never filled from the reply.
    EXPECT_EQ(info.minimumPercent, 100u);
    EXPECT_EQ(info.maximumPercent, c.maximum);
    EXPECT_EQ(info.currentPercent, c.current);
    EXPECT_EQ(info.recommendedPercent, c.recommended);
    EXPECT_EQ(info.valid, c.valid);
}

// With no name generator the cases are named by their position, so inserting a row renumbers those
// after it.
INSTANTIATE_TEST_SUITE_P(Replies, StepTest, ::testing::ValuesIn(stepCases));

TEST(DpiHelperTest, TheScalingQueryIsAZeroedPacketWithItsHeader)
{
    // Both halves are non-zero and differ, and the high one is negative, so swapped, dropped or
    // wrongly widened halves would show in the header.
    const LUID other{0x89ABCDEF, -2};
    sim::Machine machine = sim::emptyMachine();
    machine.paths = {makePath(5, 0x100, DISPLAYCONFIG_OUTPUT_TECHNOLOGY_HDMI, u"")};
    machine.paths[0].adapter = other;
    sim::load(machine);
    EXPECT_TRUE(DpiHelper::GetDpiScalingInfo(other, 5).valid);
    const auto asked = sim::callsOf(Call::DisplayConfigGetDeviceInfo);
    ASSERT_EQ(asked.size(), 1u);
    // The 32 bytes are the 20-byte header and three 4-byte steps, which the loop below reads at
    // 20, 24 and 28.
    expectHeader(asked[0], -3, 32, other, 5);
    for (std::size_t offset : {20u, 24u, 28u})
        EXPECT_EQ(bytesAs<std::int32_t>(asked[0], offset), 0) << offset;
}

TEST(DpiHelperTest, ARefusedScalingQueryGivesTheDefaults)
{
    // The fourth value makes the platform refuse the query. The steps themselves would give 175,
    // 225 and 150 %, so a reply used by mistake couldn't pass for the defaults.
    loadSource({-2, 1, 3, true});
    const DpiScalingInfo info = DpiHelper::GetDpiScalingInfo(adapter, 0);
    EXPECT_FALSE(info.valid);
    EXPECT_EQ(info.currentPercent, 100u);
    EXPECT_EQ(info.maximumPercent, 100u);
    EXPECT_EQ(info.recommendedPercent, 100u);
    // So does a source the platform doesn't know.
    EXPECT_FALSE(DpiHelper::GetDpiScalingInfo(adapter, 7).valid);
}

// ---- setting a percentage ----

struct SetCase {
    // Becomes the end of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char *name;
    sim::Scaling scaling;
    std::uint32_t request;
    bool result;
    // Tells what was sent, not what was accepted: a set the platform refuses still has its step
    // here, with a false result.
    std::optional<std::int32_t> stepSent;  // nothing when no set is made
};

std::ostream &operator<<(std::ostream &out, const SetCase &c)
{
    return out << c.name;
}

// Recommended 150 % (index 2), in force 150 %, up to 250 %.
constexpr sim::Scaling recommended150{-2, 0, 4};

// The step sent is the requested index less the recommended one: 250 % is index 6, so 6 - 2 = 4,
// and 100 % gives 0 - 2 = -2. Requests are clamped before the lookup, so 0 and 400 still find an
// entry, while 110 lies within the range, matches no entry and sends nothing. For 275 the maximum
// step is raised to 7, or the clamp would turn the request into 250.
const SetCase setCases[] = {
    {"Up", recommended150, 250, true, 4},
    {"Down", recommended150, 100, true, -2},
    {"ToTheRecommended", {-2, 1, 4}, 150, true, 0},
    {"AlreadyInForce", recommended150, 150, true, std::nullopt},
    {"ZeroIsRaisedTo100", recommended150, 0, true, -2},
    {"AboveTheMaximumIsLowered", recommended150, 400, true, 4},
    {"TopBitSetIsLowered", recommended150, 0x80000000u, true, 4},
    {"NotATableEntry", recommended150, 110, false, std::nullopt},
    {"NoSuchEntry275", {-2, 0, 7}, 275, false, std::nullopt},
    {"RefusedSet", {-2, 0, 4, false, true}, 200, false, 2},
    // Without the scaling in force nothing can be judged or sent: not even
    // 100, which the defaults would call in force, nor a request the
    // defaults would hold to 100 and send as the recommended step.
    {"RefusedQueryAt100", {-2, 1, 4, true}, 100, false, std::nullopt},
    {"RefusedQueryOther", {-2, 1, 4, true}, 175, false, std::nullopt},
    {"ReplyOutOfBounds", {-3, 0, 9}, 100, false, std::nullopt},
};

class SetTest : public ::testing::TestWithParam<SetCase> {};

TEST_P(SetTest, SendsTheStepFromTheRecommendedOne)
{
    const SetCase &c = GetParam();
    loadSource(c.scaling);
    // Keeps the request's printout out of the test's own output; the text is checked in the output
    // tests below.
    StdoutCapture output;
    EXPECT_EQ(DpiHelper::SetDpiScaling(adapter, 0, c.request), c.result);
    output.finish();

    const auto sent = sim::callsOf(Call::DisplayConfigSetDeviceInfo);
    if (!c.stepSent) {
        EXPECT_TRUE(sent.empty());
        return;
    }
    // Must stop the test when nothing was sent, as the lines below index the first record.
    ASSERT_EQ(sent.size(), 1u);
    // The set packet is the header and one 4-byte step at offset 20, 24 bytes in all.
    expectHeader(sent[0], -4, 24, adapter, 0);
    EXPECT_EQ(bytesAs<std::int32_t>(sent[0], 20), *c.stepSent);
    if (c.result) {
        // The simulated machine keeps its current step relative to the recommended one as well, so
        // an accepted set leaves there the very number sent.
        EXPECT_EQ(sim::machine().paths[0].scaling.currentStep, *c.stepSent);
    }
}

INSTANTIATE_TEST_SUITE_P(Requests, SetTest, ::testing::ValuesIn(setCases),
                         [](const auto &test) { return std::string(test.param.name); });

// Pins the order inside a set: the display is named and printed first, then the scaling is read,
// and the set goes last.
TEST(DpiHelperTest, OneSetMakesItsCallsInOrder)
{
    // One source on two monitors; the first one's name can't be read.
    sim::Machine machine = sim::emptyMachine();
    machine.paths = {
        makePath(1, 0x200, DISPLAYCONFIG_OUTPUT_TECHNOLOGY_HDMI, u"Other", recommended150),
        makePath(0, 0x100, DISPLAYCONFIG_OUTPUT_TECHNOLOGY_HDMI, u"First", recommended150),
        makePath(0, 0x101, DISPLAYCONFIG_OUTPUT_TECHNOLOGY_HDMI, u"Second"),
        makePath(0, 0x102, DISPLAYCONFIG_OUTPUT_TECHNOLOGY_HDMI, u"Third"),
    };
    // Index 1 is "First". Its refused name must move the search on to "Second" and stop there, so
    // "Third" is never asked for; the path of source 1 is passed over without a call.
    machine.paths[1].targetNameFails = true;
    sim::load(machine);
    StdoutCapture output;
    EXPECT_TRUE(DpiHelper::SetDpiScaling(adapter, 0, 200));
    // The request is printed without a line end, so the failure message lands on the same line.
    EXPECT_EQ(output.finish(), "setting dpi scale to 200: DisplayConfigGetDeviceInfo() failed\r\n"
                               "GPU=0.53940,Desktop_Index_In_GPU=0,Monitor=Second\r\n");

    const auto &made = sim::calls();
    // Two calls list the paths, two ask for names, one reads the scaling and one sets it.
    ASSERT_EQ(made.size(), 6u);
    EXPECT_EQ(made[0].call, Call::GetDisplayConfigBufferSizes);
    EXPECT_EQ(made[0].argument, QDC_ONLY_ACTIVE_PATHS);
    EXPECT_EQ(made[1].call, Call::QueryDisplayConfig);
    EXPECT_EQ(made[1].argument, QDC_ONLY_ACTIVE_PATHS);
    // Name requests carry the target's id, here 0x100 and 0x101, whereas the two scaling packets
    // carry the source's id, 0.
    expectHeader(made[2], 2, 420, adapter, 0x100);
    expectHeader(made[3], 2, 420, adapter, 0x101);
    expectHeader(made[4], -3, 32, adapter, 0);
    expectHeader(made[5], -4, 24, adapter, 0);
    EXPECT_EQ(made[2].call, Call::DisplayConfigGetDeviceInfo);
    EXPECT_EQ(made[5].call, Call::DisplayConfigSetDeviceInfo);
}

// ---- what a set prints ----

struct OutputCase {
    const char *name;
    LUID adapter;
    std::uint32_t sourceId;
    std::uint32_t request;
    const char *expected;
};

std::ostream &operator<<(std::ostream &out, const OutputCase &c)
{
    return out << c.name;
}

// The adapter's low half prints unsigned; its high half, the source and the percentage print
// signed, so 0x80000000 shows as -2147483648. No path has that last adapter, hence "N/A". The
// panel's own name is empty, which leaves only the mark.
const OutputCase outputCases[] = {
    {"Panel", adapter, 0, 150,
     "setting dpi scale to 150: GPU=0.53940,Desktop_Index_In_GPU=0,Monitor=(internal display)\r\n"},
    {"Monitor", adapter, 1, 100,
     "setting dpi scale to 100: GPU=0.53940,Desktop_Index_In_GPU=1,Monitor=Studio 27\r\n"},
    {"SignedFields", LUID{0xFFFFFFFF, -1}, 0xFFFFFFFF, 0x80000000u,
     "setting dpi scale to -2147483648: "
     "GPU=-1.4294967295,Desktop_Index_In_GPU=-1,Monitor=N/A\r\n"},
};

class OutputTest : public ::testing::TestWithParam<OutputCase> {};

TEST_P(OutputTest, PrintsTheRequestAndTheDisplay)
{
    const OutputCase &c = GetParam();
    sim::load(sim::defaultMachine());
    StdoutCapture output;
    // The result is ignored: both pieces of text are printed before the scaling is read, so they
    // don't depend on whether the set succeeds.
    DpiHelper::SetDpiScaling(c.adapter, c.sourceId, c.request);
    EXPECT_EQ(output.finish(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Sets, OutputTest, ::testing::ValuesIn(outputCases),
                         [](const auto &test) { return std::string(test.param.name); });

struct NameCase {
    const char *name;
    std::u16string monitor;
    std::int32_t technology;
    const char *printed;  // the monitor as the display line ends, UTF-8
};

std::ostream &operator<<(std::ostream &out, const NameCase &c)
{
    return out << c.name;
}

// Literals are split after some escapes because a following "c" or "b" is a hex digit and would be
// taken into the escape. Each lone surrogate becomes U+FFFD (ef bf bd). In the last row 62 units
// and a pair fill all 64 of the field, so the pair's second half is the final unit, with no
// terminator behind it.
const NameCase nameCases[] = {
    {"Latin1", u"\u00c9cran int\u00e9gr\u00e9", DISPLAYCONFIG_OUTPUT_TECHNOLOGY_INTERNAL,
     "\xc3\x89" "cran int\xc3\xa9gr\xc3\xa9(internal display)\r\n"},
    {"PastLatin1", u"Panel \u0100 \u2126", DISPLAYCONFIG_OUTPUT_TECHNOLOGY_HDMI,
     "Panel \xc4\x80 \xe2\x84\xa6\r\n"},
    {"SurrogatePair", u"Screen \U0001F5B5", DISPLAYCONFIG_OUTPUT_TECHNOLOGY_HDMI,
     "Screen \xf0\x9f\x96\xb5\r\n"},
    {"LoneSurrogates", u"a\xD800" u"b\xDC00", DISPLAYCONFIG_OUTPUT_TECHNOLOGY_HDMI,
     "a\xef\xbf\xbd" "b\xef\xbf\xbd\r\n"},
    {"PairAtTheFieldsEnd", std::u16string(62, u'x') + u"\U0001F5B5",
     DISPLAYCONFIG_OUTPUT_TECHNOLOGY_INTERNAL,
     "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\xf0\x9f\x96\xb5"
     "(internal display)\r\n"},
};

class NameOutputTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(NameOutputTest, PrintsTheMonitorAsUtf8)
{
    const NameCase &c = GetParam();
    sim::Machine machine = sim::emptyMachine();
    machine.paths = {makePath(0, 0x100, c.technology, c.monitor)};
    sim::load(machine);
    StdoutCapture output;
    DpiHelper::SetDpiScaling(adapter, 0, 150);
    EXPECT_EQ(output.finish(), std::string("setting dpi scale to 150: "
                                           "GPU=0.53940,Desktop_Index_In_GPU=0,Monitor=") +
                                   c.printed);
}

INSTANTIATE_TEST_SUITE_P(Names, NameOutputTest, ::testing::ValuesIn(nameCases),
                         [](const auto &test) { return std::string(test.param.name); });

TEST(DpiHelperTest, PrintsTheLongestDisplayLineWhole)
{
    // The widest numbers and a built-in monitor whose name fills the field.
    const LUID widest{0xFFFFFFFF, std::numeric_limits<LONG>::min()};
    sim::Machine machine = sim::emptyMachine();
    // Read as a signed number this source id is the lowest 32-bit value, eleven characters with
    // its sign, the widest the field can print.
    machine.paths = {makePath(0x80000000, 0x100, DISPLAYCONFIG_OUTPUT_TECHNOLOGY_INTERNAL,
                              std::u16string(64, u'x'))};
    machine.paths[0].adapter = widest;
    sim::load(machine);
    StdoutCapture output;
    DpiHelper::LogDisplay(widest, 0x80000000);
    const std::string line = output.finish();
    EXPECT_EQ(line, "GPU=-2147483648.4294967295,Desktop_Index_In_GPU=-2147483648,Monitor=" +
                        std::string(64, 'x') + "(internal display)\r\n");
    // Ties the constant to the format: 27 characters for the GPU part, 33 for the index, 8 for
    // "Monitor=", 64 for the name, 18 for the mark and 2 for the line end make 152. A change to
    // the wording must change the constant with it.
    EXPECT_EQ(line.size(), diagnostics::longestText);
}

// ---- names ----

TEST(DpiHelperTest, NamesTheFirstMonitorOfTheSource)
{
    // Fills the name field to its last unit, so the reader has to stop at the field's end instead
    // of at a terminator.
    const std::u16string longest(64, u'x');
    sim::Machine machine = sim::emptyMachine();
    machine.paths = {
        makePath(0, 0x100, DISPLAYCONFIG_OUTPUT_TECHNOLOGY_INTERNAL, u""),
        makePath(1, 0x101, DISPLAYCONFIG_OUTPUT_TECHNOLOGY_INTERNAL, u"ABC"),
        makePath(2, 0x102, DISPLAYCONFIG_OUTPUT_TECHNOLOGY_DISPLAYPORT_EXTERNAL, u"Wide 34"),
        makePath(3, 0x103, DISPLAYCONFIG_OUTPUT_TECHNOLOGY_HDMI, longest),
        makePath(4, 0x104, DISPLAYCONFIG_OUTPUT_TECHNOLOGY_HDMI, u"Unreadable"),
    };
    machine.paths[4].targetNameFails = true;
    sim::load(machine);

    StdoutCapture output;
    EXPECT_EQ(utf8(DpiHelper::GetDisplayName(adapter, 0)), "(internal display)");
    EXPECT_EQ(utf8(DpiHelper::GetDisplayName(adapter, 1)), "ABC(internal display)");
    EXPECT_EQ(utf8(DpiHelper::GetDisplayName(adapter, 2)), "Wide 34");
    EXPECT_EQ(utf8(DpiHelper::GetDisplayName(adapter, 3)), std::string(64, 'x'));
    EXPECT_EQ(utf8(DpiHelper::GetDisplayName(adapter, 4)), "N/A");
    EXPECT_EQ(utf8(DpiHelper::GetDisplayName(adapter, 9)), "N/A");
    // Same low half as the known adapter but another high half: both must match.
    EXPECT_EQ(utf8(DpiHelper::GetDisplayName(LUID{0x0000D2B4, 1}, 0)), "N/A");
    // Only source 4 prints, since its name request is refused. A source or adapter without a path
    // never gets as far as asking.
    EXPECT_EQ(output.finish(), "DisplayConfigGetDeviceInfo() failed\r\n");
}

// ---- paths and modes ----

TEST(DpiHelperTest, AppendsThePathsAndModesTheQueryWrote)
{
    sim::Machine machine = sim::defaultMachine();
    machine.paths.push_back(makePath(2, 0x102, DISPLAYCONFIG_OUTPUT_TECHNOLOGY_HDMI, u"Third"));
    // The query writes one path fewer than the size call announced: three are allocated, two come
    // back, and the unwritten third must not be appended.
    machine.queryShortfall = 1;
    sim::load(machine);

    // One list starts with a record and the other empty, to take both ways of appending: inserting
    // at the end, and swapping the new array in.
    std::vector<DISPLAYCONFIG_PATH_INFO> pathsV(1);
    std::vector<DISPLAYCONFIG_MODE_INFO> modesV;
    // A marker to show that the record already there stays, in front of the new ones.
    pathsV[0].sourceInfo.id = 77;
    ASSERT_TRUE(DpiHelper::GetPathsAndModes(pathsV, modesV, QDC_ONLY_ACTIVE_PATHS));
    ASSERT_EQ(pathsV.size(), 3u);
    EXPECT_EQ(pathsV[0].sourceInfo.id, 77u);
    EXPECT_EQ(pathsV[1].targetInfo.id, 0x1100u);
    EXPECT_EQ(pathsV[2].targetInfo.id, 0x1101u);
    EXPECT_EQ(pathsV[2].sourceInfo.id, 1u);
    EXPECT_EQ(modesV.size(), 4u);
}

TEST(DpiHelperTest, AFailedQueryLeavesTheListsUntouched)
{
    // The first failure must end the call before any query is made, the second after exactly one,
    // which is what the count at the end checks.
    for (Call failing : {Call::GetDisplayConfigBufferSizes, Call::QueryDisplayConfig}) {
        SCOPED_TRACE(sim::callName(failing));
        sim::load(sim::defaultMachine());
        sim::fail(failing, 1);
        // Both lists start non-empty, so clearing them would show as well as appending to them.
        std::vector<DISPLAYCONFIG_PATH_INFO> pathsV(2);
        std::vector<DISPLAYCONFIG_MODE_INFO> modesV(1);
        EXPECT_FALSE(DpiHelper::GetPathsAndModes(pathsV, modesV, QDC_ONLY_ACTIVE_PATHS));
        EXPECT_EQ(pathsV.size(), 2u);
        EXPECT_EQ(modesV.size(), 1u);
        // No retry.
        EXPECT_EQ(sim::callCount(Call::QueryDisplayConfig),
                  failing == Call::QueryDisplayConfig ? 1 : 0);
    }
}

}  // namespace
}  // namespace zentor::test
