// The scaling family through its exports, over the simulated display
// configuration.
#include "support/module_test.h"
#include "support/stdout_capture.h"

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace zentor::test {
namespace {

using sim::Call;

constexpr LUID notebookAdapter{0x0000D2B4, 0};

// Reads a 32-bit word of a recorded packet at a byte offset, copying it so that alignment does not
// matter. A packet too short for the word fails the test and gives 0 instead of a read past its
// end.
std::int32_t packetWord(const sim::CallRecord &entry, std::size_t offset)
{
    std::int32_t word = 0;
    EXPECT_GE(entry.bytes.size(), offset + sizeof word);
    if (entry.bytes.size() >= offset + sizeof word)
        std::memcpy(&word, entry.bytes.data() + offset, sizeof word);
    return word;
}

// The adapter's LUID in its two halves and the source id, which together name a display in a
// scaling query.
struct Identity {
    std::uint32_t low;
    std::int32_t high;
    std::uint32_t source;
};

// The display a scaling query asked about.
Identity askedAbout(const sim::CallRecord &entry)
{
    // The packet starts with the platform's 20-byte device info header: type at 0, size at 4,
    // adapter at 8 and 12, id at 16. Type -3 marks a scaling query, whose id is a source, not a
    // target.
    EXPECT_EQ(packetWord(entry, 0), -3);
    return {static_cast<std::uint32_t>(packetWord(entry, 8)), packetWord(entry, 12),
            static_cast<std::uint32_t>(packetWord(entry, 16))};
}

class ScalingTest : public ModuleTest {
protected:
    // The display getMainScreenScaling acts on, and what it returns.
    std::pair<Identity, std::int32_t> remembered()
    {
        // The record starts empty here so that the one query found is this read's own. Whatever a
        // test wants to check about earlier calls has to be checked before.
        sim::clearRecord();
        const std::int32_t percent = ZENTOR_EXPORT(getMainScreenScaling)();
        const auto asked = sim::callsOf(Call::DisplayConfigGetDeviceInfo);
        EXPECT_EQ(asked.size(), 1u);
        // A failed EXPECT does not end the function, so an empty list must not be indexed.
        return {asked.empty() ? Identity{} : askedAbout(asked[0]), percent};
    }
};

// The panel comes first in the default machine. Each path carries its own scaling, so the swap
// changes the order and nothing else.
sim::Machine defaultReversed()
{
    sim::Machine machine = sim::defaultMachine();
    std::swap(machine.paths[0], machine.paths[1]);
    return machine;
}

// Changes the default machine's panel, path 0, and leaves the external monitor alone. A plain
// function pointer is enough for the captureless lambdas in the table below.
sim::Machine withPanel(void (*change)(sim::DisplayPath &panel))
{
    sim::Machine machine = sim::defaultMachine();
    change(machine.paths[0]);
    return machine;
}

// Adds a second panel after the external monitor, as the third path. Its adapter halves and source
// id all differ from the first panel's, so a mix-up in one field shows.
sim::Machine twoPanels()
{
    sim::Machine machine = sim::defaultMachine();
    sim::DisplayPath second = machine.paths[0];
    second.adapter = {0x0000E001, 1};
    second.sourceId = 2;
    second.targetId = 0x2200;
    second.scaling = {-2, 0, 3};  // 150 %
    machine.paths.push_back(second);
    return machine;
}

// The machine is a function, so each case builds its own when it runs.
struct GrabCase {
    const char *name;
    sim::Machine (*machine)();
    std::int32_t result;
    Identity identity;  // zero when none is found
    const char *printed = "";
};

// GoogleTest prints a failing case's parameter with this instead of dumping its bytes.
std::ostream &operator<<(std::ostream &out, const GrabCase &c)
{
    return out << c.name;
}

// A refused scaling query still leaves the panel found, at 100, while a refused name leaves
// nothing to recognise it by: -1 and the zero identity.
const GrabCase grabCases[] = {
    {"PanelThenMonitor", sim::defaultMachine, 125, {0xD2B4, 0, 0}},
    {"MonitorThenPanel", defaultReversed, 125, {0xD2B4, 0, 0}},
    {"TheLastOfTwoPanels", twoPanels, 150, {0xE001, 1, 2}},
    {"AllExternal",
     [] {
         return withPanel([](sim::DisplayPath &panel) {
             // Embedded DisplayPort does not count as built in here, so a machine with two active
             // paths still gives -1.
             panel.outputTechnology = DISPLAYCONFIG_OUTPUT_TECHNOLOGY_DISPLAYPORT_EMBEDDED;
         });
     },
     -1, {0, 0, 0}},
    {"PanelScalingRefused",
     [] { return withPanel([](sim::DisplayPath &panel) { panel.scaling.queryFails = true; }); },
     100, {0xD2B4, 0, 0}},
    {"PanelNameRefused",
     [] { return withPanel([](sim::DisplayPath &panel) { panel.targetNameFails = true; }); }, -1,
     {0, 0, 0}},
    // With no active path there are no arrays to offer: the platform
    // refuses the query.
    {"NoPaths", sim::emptyMachine, -1, {0, 0, 0}, "DpiHelper::GetPathsAndModes() failed"},
};

// ScalingTest is already a GoogleTest fixture, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class GrabTest : public ScalingTest, public ::testing::WithParamInterface<GrabCase> {};

TEST_P(GrabTest, FindsTheBuiltInDisplay)
{
    const GrabCase &c = GetParam();
    sim::load(c.machine());
    StdoutCapture output;
    EXPECT_EQ(ZENTOR_EXPORT(grabMainScreen)(), c.result);
    EXPECT_EQ(output.finish(), c.printed);
    // A grab only reads. This has to come before remembered(), which clears the record.
    EXPECT_EQ(sim::callCount(Call::DisplayConfigSetDeviceInfo), 0);

    // The identity the module keeps is not exported, so it is read from the query that the next
    // getMainScreenScaling sends.
    const Identity identity = remembered().first;
    EXPECT_EQ(identity.low, c.identity.low);
    EXPECT_EQ(identity.high, c.identity.high);
    EXPECT_EQ(identity.source, c.identity.source);
}

INSTANTIATE_TEST_SUITE_P(Machines, GrabTest, ::testing::ValuesIn(grabCases),
                         [](const auto &test) { return std::string(test.param.name); });

TEST_F(ScalingTest, GrabAsksEveryPathsScalingBeforeItsName)
{
    sim::load(twoPanels());
    ASSERT_EQ(ZENTOR_EXPORT(grabMainScreen)(), 150);
    const auto &made = sim::calls();
    // Two calls for the configuration and two for each of three paths: 2 + 2 * 3 = 8. The ASSERT
    // keeps the indexing below within the record.
    ASSERT_EQ(made.size(), 8u);
    EXPECT_EQ(made[0].call, Call::GetDisplayConfigBufferSizes);
    EXPECT_EQ(made[1].call, Call::QueryDisplayConfig);
    const std::uint32_t targets[] = {0x1100, 0x1101, 0x2200};
    for (std::size_t path = 0; path < 3; ++path) {
        SCOPED_TRACE(path);
        const sim::CallRecord &scaling = made[2 + 2 * path];
        const sim::CallRecord &name = made[3 + 2 * path];
        EXPECT_EQ(packetWord(scaling, 0), -3);
        EXPECT_EQ(packetWord(name, 0), 2);
        // 420 bytes is the size of the platform's target name packet. The name is asked by target
        // id, the scaling by source id.
        EXPECT_EQ(packetWord(name, 4), 420);
        EXPECT_EQ(static_cast<std::uint32_t>(packetWord(name, 16)), targets[path]);
    }
}

TEST_F(ScalingTest, BeforeAnyGrabTheZeroIdentityIsUsed)
{
    sim::load(sim::defaultMachine());
    ASSERT_EQ(ZENTOR_EXPORT(grabMainScreen)(), 125);
    // The grab above shows there is a panel to remember; the reload then drops what the module
    // kept of it.
    reload();
    sim::clearRecord();

    const auto [identity, percent] = remembered();
    EXPECT_EQ(identity.low, 0u);
    EXPECT_EQ(identity.high, 0);
    EXPECT_EQ(identity.source, 0u);
    EXPECT_EQ(percent, 100);  // the platform knows no such display

    // The zero identity's scaling can't be read, so no set is judged done
    // and none is sent, not even the recommended step.
    sim::clearRecord();
    StdoutCapture output;
    EXPECT_FALSE(ZENTOR_EXPORT(setMainScreenScaling)(100));
    EXPECT_FALSE(ZENTOR_EXPORT(setMainScreenScaling)(150));
    EXPECT_EQ(output.finish(),
              "setting dpi scale to 100: GPU=0.0,Desktop_Index_In_GPU=0,Monitor=N/A\r\n"
              "setting dpi scale to 150: GPU=0.0,Desktop_Index_In_GPU=0,Monitor=N/A\r\n");
    EXPECT_EQ(sim::callCount(Call::DisplayConfigSetDeviceInfo), 0);
    EXPECT_EQ(sim::callCount(Call::DisplayConfigGetDeviceInfo), 2);  // one query each
}

TEST_F(ScalingTest, ASetIsSeenByTheNextRead)
{
    sim::load(sim::defaultMachine());
    ASSERT_EQ(ZENTOR_EXPORT(grabMainScreen)(), 125);
    EXPECT_EQ(ZENTOR_EXPORT(getMainScreenScaling)(), 125);

    StdoutCapture output;
    EXPECT_TRUE(ZENTOR_EXPORT(setMainScreenScaling)(150));
    EXPECT_EQ(output.finish(), "setting dpi scale to 150: "
                               "GPU=0.53940,Desktop_Index_In_GPU=0,Monitor=(internal display)\r\n");
    // Steps count from the recommended scaling, 125 % on this panel, so 150 % is step 1.
    EXPECT_EQ(sim::machine().paths[0].scaling.currentStep, 1);
    EXPECT_EQ(sim::machine().paths[1].scaling.currentStep, 0);
    EXPECT_EQ(ZENTOR_EXPORT(getMainScreenScaling)(), 150);
}

TEST_F(ScalingTest, ASetScalingOutlivesTheModule)
{
    sim::load(sim::defaultMachine());
    ASSERT_EQ(ZENTOR_EXPORT(grabMainScreen)(), 125);
    {
        StdoutCapture output;
        ASSERT_TRUE(ZENTOR_EXPORT(setMainScreenScaling)(200));
    }
    sim::clearRecord();
    reload();
    // Counts the calls of both the unload and the new load, as the record was cleared before them.
    EXPECT_EQ(sim::totalCalls(), 0);  // nothing restored at unload
    EXPECT_EQ(ZENTOR_EXPORT(grabMainScreen)(), 200);
}

// Straight to descriptor 1, past the process's stdio: the host's stream
// state has no part in it, and no flush is needed, not even for a text
// without a line end.
TEST_F(ScalingTest, TheTextReachesDescriptorOneBeforeTheExportReturns)
{
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // The write end stays open, so a blocking read of the drained pipe would wait forever; this
    // way it returns -1 and ends the loop in pending().
    ASSERT_EQ(fcntl(ends[0], F_SETFL, O_NONBLOCK), 0);
    // Text already buffered by the test program must leave before descriptor 1 becomes the pipe,
    // or it could turn up in what is compared.
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    ASSERT_GE(dup2(ends[1], STDOUT_FILENO), 0);
    const auto pending = [&] {
        std::string text;
        char buffer[512];
        ssize_t got;
        while ((got = read(ends[0], buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<std::size_t>(got));
        return text;
    };

    sim::load(sim::defaultMachine());
    // Fails one query, so the first grab prints its error and the second succeeds without adding
    // text.
    sim::fail(Call::QueryDisplayConfig, 1);
    EXPECT_EQ(ZENTOR_EXPORT(grabMainScreen)(), -1);
    const std::string failed = pending();
    EXPECT_EQ(ZENTOR_EXPORT(grabMainScreen)(), 125);
    EXPECT_TRUE(ZENTOR_EXPORT(setMainScreenScaling)(150));
    const std::string set = pending();

    // Descriptor 1 is put back before the texts are compared, so that a mismatch is reported on
    // the real output.
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(ends[0]);
    close(ends[1]);
    EXPECT_EQ(failed, "DpiHelper::GetPathsAndModes() failed");
    EXPECT_EQ(set, "setting dpi scale to 150: "
                   "GPU=0.53940,Desktop_Index_In_GPU=0,Monitor=(internal display)\r\n");
}

TEST_F(ScalingTest, TheMonitorsNameReachesTheLineWithoutControlCharacters)
{
    sim::Machine machine = sim::defaultMachine();
    // Six control characters: ESC, BEL, CR, LF, DEL and the C1 code 0x9B. Each becomes one U+FFFD,
    // and the printable rest, such as "[2J", stays.
    machine.paths[0].friendlyName = u"Panel\x1b[2J\a\r\nX\x7f\x9b!";
    sim::load(machine);
    ASSERT_EQ(ZENTOR_EXPORT(grabMainScreen)(), 125);
    StdoutCapture output;
    ASSERT_TRUE(ZENTOR_EXPORT(setMainScreenScaling)(150));
    EXPECT_EQ(output.finish(),
              "setting dpi scale to 150: GPU=0.53940,Desktop_Index_In_GPU=0,Monitor=Panel\uFFFD[2J"
              "\uFFFD\uFFFD\uFFFDX\uFFFD\uFFFD!(internal display)\r\n");
}

TEST_F(ScalingTest, TheRequestIsPassedOnUnchanged)
{
    sim::load(sim::defaultMachine());
    ASSERT_EQ(ZENTOR_EXPORT(grabMainScreen)(), 125);
    StdoutCapture output;
    // Printed as the signed number it reads as, then lowered to 225 %.
    EXPECT_TRUE(ZENTOR_EXPORT(setMainScreenScaling)(0x80000000u));
    // rfind from position 0 can match only at the start, so this is a prefix check.
    EXPECT_EQ(output.finish().rfind("setting dpi scale to -2147483648: GPU=0.53940,", 0), 0u);
    const auto sent = sim::callsOf(Call::DisplayConfigSetDeviceInfo);
    ASSERT_EQ(sent.size(), 1u);
    // The step follows the 20-byte header. Four steps above the recommended 125 % pass 150, 175
    // and 200 and reach 225 %.
    EXPECT_EQ(packetWord(sent[0], 20), 4);
    EXPECT_EQ(ZENTOR_EXPORT(getMainScreenScaling)(), 225);
    // 110 % is no step of this display: the set is refused and no second packet is sent.
    EXPECT_FALSE(ZENTOR_EXPORT(setMainScreenScaling)(110));
    EXPECT_EQ(sim::callCount(Call::DisplayConfigSetDeviceInfo), 1);
}

}  // namespace
}  // namespace zentor::test
