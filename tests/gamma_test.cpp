// The gamma family through its exports, over the simulated monitor.
#include "support/display_rect.h"
#include "support/module_test.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace zentor::test {
namespace {

using sim::Call;
using sim::GammaRamp;

// A screen whose ramp is not the identity, so that a copy is told apart
// from a fresh one, on a monitor left of and above the origin.
sim::Machine testMachine()
{
    // Entry i of channel c holds i * 256 + c, so entry 255 reads 65280, 65281 and 65282 across the
    // channels. The largest value still fits a WORD, and the low byte tells which channel a value
    // came from if two are swapped.
    sim::Machine machine = sim::emptyMachine();
    machine.monitor.rect = {-1920, -1080, 0, 0};
    machine.monitor.workArea = {-1920, -1080, 0, -40};
    for (std::size_t channel = 0; channel < 3; ++channel)
        for (std::size_t i = 0; i < 256; ++i)
            machine.monitor.ramp[channel][i] = static_cast<WORD>(i * 256 + channel);
    return machine;
}

using Rect = DisplayRect;

class GammaTest : public ModuleTest {
protected:
    void SetUp() override
    {
        ModuleTest::SetUp();
        sim::load(testMachine());
    }

    Rect rect() const { return readRect(ZENTOR_EXPORT(rectMainDisplay)); }

    // A ramp as the element readers report it.
    GammaRamp read(decltype(::currentGAMMAelement) *element) const
    {
        // Starting from zeros means an entry the reader leaves alone compares as 0. The comparison
        // therefore cannot tell a reader that writes 0 from one that writes nothing; the index
        // test further down uses non-zero variables for that.
        GammaRamp ramp{};
        for (int i = 0; i < 256; ++i) {
            const auto entry = static_cast<std::size_t>(i);
            element(i, &ramp[0][entry], &ramp[1][entry], &ramp[2][entry]);
        }
        return ramp;
    }
    GammaRamp initial() const { return read(ZENTOR_EXPORT(initialGAMMAelement)); }
    GammaRamp current() const { return read(ZENTOR_EXPORT(currentGAMMAelement)); }

    // This is a reference to the simulated monitor's live ramp, so it follows every later change.
    // A test that needs an earlier state copies it into a GammaRamp first.
    static const GammaRamp &screen() { return sim::machine().monitor.ramp; }

    // Rebuilds the ramp handed to SetDeviceGammaRamp from the bytes recorded with the call, so a
    // test can check what was offered even when the display refused it.
    static GammaRamp offered(const sim::CallRecord &call)
    {
        GammaRamp ramp{};
        // An ASSERT cannot be used in a function that returns a value. The check lets execution go
        // on after a mismatch, so the copy below is bounded by the smaller of the two sizes.
        EXPECT_EQ(call.bytes.size(), sizeof ramp);
        std::memcpy(ramp.data(), call.bytes.data(), std::min(call.bytes.size(), sizeof ramp));
        return ramp;
    }
};

const Rect untouched{};

// What a brightness of 1 / divisor makes of a ramp at gamma 1: each entry
// n / 65536 / divisor * 65536, truncated.
GammaRamp scaledDown(GammaRamp ramp, WORD divisor)
{
    // The ramp was passed by value, so the caller's copy stays whole. Integer division gives the
    // truncation the expected values need: 65281 / 2 is 32640, and 258 / 4 is 64.
    for (platform::GammaChannel &channel : ramp)
        for (WORD &entry : channel)
            entry = static_cast<WORD>(entry / divisor);
    return ramp;
}

TEST_F(GammaTest, BeforeInitialisationNothingIsCaptured)
{
    // Only the count is given a value of its own here; the other fields are compared with the
    // defaults of Rect.
    Rect expected = untouched;
    expected.count = 0;
    EXPECT_EQ(rect(), expected);
    EXPECT_EQ(initial(), GammaRamp{});
    EXPECT_EQ(current(), GammaRamp{});
    EXPECT_EQ(sim::totalCalls(), 0);
}

TEST_F(GammaTest, InitialisationCapturesThePrimaryMonitorAndItsRamp)
{
    ZENTOR_EXPORT(initMainGAMMARAMP)();
    // The four edges are listed as right, top, left, bottom, not in the order of a Windows RECT:
    // {-1920, -1080, 0, 0} becomes 0, -1080, -1920, 0. The count and the captured flag follow.
    EXPECT_EQ(rect(), (Rect{0, -1080, -1920, 0, 1, true}));
    EXPECT_EQ(initial(), testMachine().monitor.ramp);
    // Initialising fills only the initial ramp. The current one stays zero until the first
    // adjustment.
    EXPECT_EQ(current(), GammaRamp{});

    const auto monitor = sim::callsOf(Call::MonitorFromWindow);
    ASSERT_EQ(monitor.size(), 1u);
    EXPECT_EQ(monitor[0].argument, MONITOR_DEFAULTTOPRIMARY);
    const auto info = sim::callsOf(Call::GetMonitorInfoW);
    ASSERT_EQ(info.size(), 1u);
    ASSERT_EQ(info[0].bytes.size(), sizeof(MONITORINFOEXW));
    // The structure starts with its size field, which GetMonitorInfoW uses to tell MONITORINFOEXW
    // from the shorter MONITORINFO. It is copied out because the record is a plain run of bytes.
    DWORD size = 0;
    std::memcpy(&size, info[0].bytes.data(), sizeof size);
    EXPECT_EQ(size, sizeof(MONITORINFOEXW));
    const auto dc = sim::callsOf(Call::GetDC);
    ASSERT_EQ(dc.size(), 1u);
    EXPECT_EQ(dc[0].argument, 0u);  // no window: the whole screen
    EXPECT_EQ(sim::callCount(Call::GetDeviceGammaRamp), 1);
    // The context stays open on purpose: later adjustments write through the same one.
    EXPECT_EQ(sim::callCount(Call::ReleaseDC), 0);
    // The screen is only read.
    EXPECT_EQ(sim::callCount(Call::SetDeviceGammaRamp), 0);
    EXPECT_EQ(screen(), testMachine().monitor.ramp);
}

TEST_F(GammaTest, TheRectangleKeepsTheLowSixteenBitsOfEachEdge)
{
    sim::editMachine().monitor.rect = {70000, -40000, 65536 + 2560, 1600};
    ZENTOR_EXPORT(initMainGAMMARAMP)();
    // Left is 70000 - 65536 = 4464, top is -40000 + 65536 = 25536, and right loses its 65536 to
    // leave 2560. Bottom already fits and is unchanged.
    EXPECT_EQ(rect(), (Rect{2560, 25536, 4464, 1600, 1, true}));
}

TEST_F(GammaTest, AFailedMonitorQueryEndsInitialisation)
{
    // The monitor query comes before the context is opened, so a failure here must leave no
    // context behind and no ramp read.
    sim::fail(Call::GetMonitorInfoW, 1);
    ZENTOR_EXPORT(initMainGAMMARAMP)();
    EXPECT_EQ(rect().captured, false);
    EXPECT_EQ(rect().count, 0);
    EXPECT_EQ(sim::callCount(Call::GetDC), 0);
    EXPECT_EQ(sim::callCount(Call::GetDeviceGammaRamp), 0);

    // After a success, a failed query keeps what the success captured.
    ZENTOR_EXPORT(initMainGAMMARAMP)();
    const int openContexts = sim::openDeviceContexts();
    // Blanking the screen's ramp makes a stray second read visible, since initial() would then
    // turn to zero. It also gives the adjustment at the end something to change.
    sim::editMachine().monitor.ramp = {};
    sim::fail(Call::GetMonitorInfoW, 1);
    ZENTOR_EXPORT(initMainGAMMARAMP)();
    EXPECT_EQ(rect(), (Rect{0, -1080, -1920, 0, 1, true}));
    EXPECT_EQ(initial(), testMachine().monitor.ramp);
    // An equal count means the failed call neither released the held context nor opened another.
    EXPECT_EQ(sim::openDeviceContexts(), openContexts);
    // The context is still held: an adjustment reaches the screen.
    ZENTOR_EXPORT(adjustMainGAMMARAMP)(1.0f, 1.0f, 1.0f, 1.0f);
    EXPECT_EQ(screen(), testMachine().monitor.ramp);
}

TEST_F(GammaTest, AFailedRampReadStillCountsAsCaptured)
{
    sim::fail(Call::GetDeviceGammaRamp, 1);
    ZENTOR_EXPORT(initMainGAMMARAMP)();
    // The rectangle and count do not depend on the ramp read, so captured being true is no proof
    // that the initial ramp holds anything.
    EXPECT_EQ(rect(), (Rect{0, -1080, -1920, 0, 1, true}));
    EXPECT_EQ(initial(), GammaRamp{});

    // Adjusting then offers an all-zero ramp, ten times, and the screen
    // refuses it as a display does: its ramp stays as it was.
    ZENTOR_EXPORT(adjustMainGAMMARAMP)(1.0f, 1.0f, 1.0f, 1.0f);
    const auto offers = sim::callsOf(Call::SetDeviceGammaRamp);
    ASSERT_EQ(offers.size(), 10u);
    EXPECT_EQ(offered(offers.back()), GammaRamp{});
    // Only the ramp read was told to fail, so this FALSE is the simulated display's own answer to
    // an all-zero ramp.
    EXPECT_EQ(offers.back().result, FALSE);
    EXPECT_EQ(screen(), testMachine().monitor.ramp);
}

TEST_F(GammaTest, ReinitialisingReleasesTheContextItReplaces)
{
    // The count is taken first and compared as a difference, so the test does not assume that no
    // context is open at the start.
    const int before = sim::openDeviceContexts();
    for (int i = 0; i < 3; ++i)
        ZENTOR_EXPORT(initMainGAMMARAMP)();
    EXPECT_EQ(sim::openDeviceContexts(), before + 1);
    const auto got = sim::callsOf(Call::GetDeviceGammaRamp);
    const auto released = sim::callsOf(Call::ReleaseDC);
    // Each initialisation reads the ramp through its own context. Three reads and two releases
    // leave the last context open, and matching arguments show that the first and second were
    // released, in that order.
    ASSERT_EQ(got.size(), 3u);
    ASSERT_EQ(released.size(), 2u);
    EXPECT_EQ(released[0].argument, got[0].argument);
    EXPECT_EQ(released[1].argument, got[1].argument);
    EXPECT_EQ(released[0].result, 1);
}

TEST_F(GammaTest, AdjustingBuildsFromTheCapturedRampAndAppliesIt)
{
    ZENTOR_EXPORT(initMainGAMMARAMP)();
    // The first three arguments are the gammas of red, green and blue, and the fourth is the
    // brightness.
    ZENTOR_EXPORT(adjustMainGAMMARAMP)(1.0f, 1.0f, 1.0f, 0.5f);
    const GammaRamp halved = scaledDown(testMachine().monitor.ramp, 2);
    EXPECT_EQ(current(), halved);
    EXPECT_EQ(screen(), halved);
    EXPECT_EQ(initial(), testMachine().monitor.ramp);

    // A second adjustment starts from the captured ramp again, not from the
    // halved one, and the neutral one puts the captured ramp back.
    ZENTOR_EXPORT(adjustMainGAMMARAMP)(1.0f, 1.0f, 1.0f, 0.5f);
    EXPECT_EQ(screen(), halved);
    ZENTOR_EXPORT(adjustMainGAMMARAMP)(1.0f, 1.0f, 1.0f, 1.0f);
    EXPECT_EQ(screen(), testMachine().monitor.ramp);
    EXPECT_EQ(current(), testMachine().monitor.ramp);

    const auto applied = sim::callsOf(Call::SetDeviceGammaRamp);
    ASSERT_EQ(applied.size(), 3u);
    EXPECT_EQ(offered(applied[0]), halved);
    // The offer goes through the very context the ramp was read from, so adjusting does not open
    // one of its own.
    EXPECT_EQ(applied[0].argument, sim::callsOf(Call::GetDeviceGammaRamp)[0].argument);
}

TEST_F(GammaTest, EachChannelTakesItsOwnGamma)
{
    sim::Machine linear = sim::emptyMachine();
    // A linear ramp steps by 257, from 0 to 65535, which lets the expected powers be worked out by
    // hand.
    linear.monitor.ramp = platform::linearGammaRamp();
    sim::load(linear);
    ZENTOR_EXPORT(initMainGAMMARAMP)();
    ZENTOR_EXPORT(adjustMainGAMMARAMP)(2.0f, 1.0f, 0.5f, 1.0f);
    std::uint16_t red = 0, green = 0, blue = 0;
    ZENTOR_EXPORT(currentGAMMAelement)(255, &red, &green, &blue);
    // The exponent is 1 / gamma, so red at 2.0 takes a square root and blue at 0.5 a square.
    // Values are divided by 65536, not 65535: the top entry squared gives just over 65534, and its
    // root about 65535.5, both then truncated.
    EXPECT_EQ(red, 65535);
    EXPECT_EQ(green, 65535);
    EXPECT_EQ(blue, 65534);
    // Entry 64 is 16448: its root is 32831.94 of 65536, its square 4128.1.
    ZENTOR_EXPORT(currentGAMMAelement)(64, &red, &green, &blue);
    EXPECT_EQ(red, 32831);
    EXPECT_EQ(green, 16448);
    EXPECT_EQ(blue, 4128);
    EXPECT_EQ(offered(sim::callsOf(Call::SetDeviceGammaRamp).back()), current());
}

// One case of the retry limit. The expected attempts are refused + 1, held to 10, and applied is
// true while at least one of those ten offers is left to succeed.
struct Refusal {
    int refused;   // how many offers the display turns down
    int attempts;  // SetDeviceGammaRamp calls expected
    bool applied;
};

// Without it the test's description would be the struct's bytes, its
// uninitialised padding among them.
std::ostream &operator<<(std::ostream &out, const Refusal &refusal)
{
    return out << refusal.refused << " refusals";
}

class GammaApplyTest : public GammaTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(GammaApplyTest, OffersTheRampUpToTenTimes)
{
    ZENTOR_EXPORT(initMainGAMMARAMP)();
    // The refusals are set up after initialising, so that they meet the offers made by the
    // adjustment below.
    sim::fail(Call::SetDeviceGammaRamp, GetParam().refused);
    // The brightness must not be 1 here. A neutral ramp would equal the captured one, and the
    // screen would match current() even when every offer was refused.
    ZENTOR_EXPORT(adjustMainGAMMARAMP)(1.0f, 1.0f, 1.0f, 0.25f);
    const auto applied = sim::callsOf(Call::SetDeviceGammaRamp);
    ASSERT_EQ(static_cast<int>(applied.size()), GetParam().attempts);
    // A retry sends the same ramp again; nothing is recomputed or softened between offers.
    for (const sim::CallRecord &offer : applied)
        EXPECT_EQ(offered(offer), current());
    EXPECT_EQ(screen() == current(), GetParam().applied);
    // Kept whether or not the display took it.
    EXPECT_EQ(current(), scaledDown(testMachine().monitor.ramp, 4));
}

// The cases sit around the limit: nine refusals still leave the tenth offer to succeed, while ten
// use up every attempt.
INSTANTIATE_TEST_SUITE_P(Refusals, GammaApplyTest,
                         ::testing::Values(Refusal{0, 1, true}, Refusal{3, 4, true},
                                           Refusal{9, 10, true}, Refusal{10, 10, false},
                                           Refusal{sim::always, 10, false}),
                         [](const auto &test) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so the special value is spelled out instead of being printed
                             // as a number.
                             return "Refused" + (test.param.refused == sim::always
                                                     ? std::string("Always")
                                                     : std::to_string(test.param.refused));
                         });

TEST_F(GammaTest, AdjustingBeforeInitialisationReachesNoScreen)
{
    ZENTOR_EXPORT(adjustMainGAMMARAMP)(2.0f, 2.0f, 2.0f, 1.0f);
    // The captured ramp is still all zero, and zero stays zero at any of these gammas, so the
    // result cannot be told from a ramp never computed. The offers below show that the adjustment
    // did run.
    EXPECT_EQ(current(), GammaRamp{});
    EXPECT_EQ(screen(), testMachine().monitor.ramp);
    // Ten offers, none with a device context.
    const auto offers = sim::callsOf(Call::SetDeviceGammaRamp);
    ASSERT_EQ(offers.size(), 10u);
    for (const sim::CallRecord &offer : offers)
        EXPECT_EQ(offer.argument, 0u);
}

TEST_F(GammaTest, ReinitialisingCapturesTheRampThenInForce)
{
    ZENTOR_EXPORT(initMainGAMMARAMP)();
    ZENTOR_EXPORT(adjustMainGAMMARAMP)(1.0f, 1.0f, 1.0f, 0.5f);
    // This has to be a copy, because the screen is written again below.
    const GammaRamp halved = screen();
    ZENTOR_EXPORT(initMainGAMMARAMP)();
    EXPECT_EQ(initial(), halved);
    ZENTOR_EXPORT(adjustMainGAMMARAMP)(1.0f, 1.0f, 1.0f, 1.0f);
    // Initialising again gives up the ramp captured first. A neutral adjustment now returns to the
    // halved ramp, and the full one can no longer be reached through these exports.
    EXPECT_EQ(screen(), halved);
}

TEST_F(GammaTest, AnIndexOutsideTheRampLeavesTheVariablesUntouched)
{
    ZENTOR_EXPORT(initMainGAMMARAMP)();
    ZENTOR_EXPORT(adjustMainGAMMARAMP)(1.0f, 1.0f, 1.0f, 1.0f);
    for (auto element : {ZENTOR_EXPORT(initialGAMMAelement), ZENTOR_EXPORT(currentGAMMAelement)}) {
        // -1 and 256 lie just outside the valid 0 to 255, and the two extremes catch index
        // arithmetic that overflows. The starting values 7, 8 and 9 differ, so any write, even of
        // zero, shows.
        for (std::int32_t index : {-1, 256, INT_MIN, INT_MAX}) {
            std::uint16_t red = 7, green = 8, blue = 9;
            element(index, &red, &green, &blue);
            EXPECT_EQ(red, 7) << index;
            EXPECT_EQ(green, 8) << index;
            EXPECT_EQ(blue, 9) << index;
        }
        // The last valid index must still work. After the neutral adjustment both readers give the
        // same three values, 65280, 65281 and 65282.
        std::uint16_t red = 0, green = 0, blue = 0;
        element(255, &red, &green, &blue);
        EXPECT_EQ(red, testMachine().monitor.ramp[0][255]);
        EXPECT_EQ(green, testMachine().monitor.ramp[1][255]);
        EXPECT_EQ(blue, testMachine().monitor.ramp[2][255]);
    }
}

TEST_F(GammaTest, TheAppliedRampOutlivesTheModuleAndALoadStartsFromZero)
{
    ZENTOR_EXPORT(initMainGAMMARAMP)();
    ZENTOR_EXPORT(adjustMainGAMMARAMP)(1.0f, 1.0f, 1.0f, 0.5f);
    // A copy again, so that the state before the reload can be compared with the live screen after
    // it.
    const GammaRamp adjusted = screen();
    ASSERT_EQ(adjusted, scaledDown(testMachine().monitor.ramp, 2));
    // Clearing the record here means that the total below counts only what unloading and loading
    // do.
    sim::clearRecord();

    reload();
    EXPECT_EQ(screen(), adjusted);
    EXPECT_EQ(sim::totalCalls(), 0);  // nothing restored or released at unload
    Rect expected = untouched;
    expected.count = 0;
    EXPECT_EQ(rect(), expected);
    EXPECT_EQ(initial(), GammaRamp{});
    EXPECT_EQ(current(), GammaRamp{});
}

TEST_F(GammaTest, TheFamilyTouchesOnlyTheMonitorAndItsRamp)
{
    sim::load(sim::defaultMachine());
    ZENTOR_EXPORT(initMainGAMMARAMP)();
    ZENTOR_EXPORT(adjustMainGAMMARAMP)(1.2f, 1.0f, 0.8f, 0.9f);
    // ReleaseDC is not in the list: a first initialisation has no earlier context to give up, so
    // even that call would fail the test.
    for (const sim::CallRecord &call : sim::calls())
        EXPECT_TRUE(call.call == Call::MonitorFromWindow || call.call == Call::GetMonitorInfoW ||
                    call.call == Call::GetDC || call.call == Call::GetDeviceGammaRamp ||
                    call.call == Call::SetDeviceGammaRamp)
            << sim::callName(call.call);

    // And the GPU family leaves what the gamma family reports alone.
    const Rect before = rect();
    EXPECT_EQ(before, (Rect{2560, 0, 0, 1600, 1, true}));
    // Initialising and counting run the GPU side's start-up in the same module, where state shared
    // by mistake would change the rectangle.
    ASSERT_EQ(ZENTOR_EXPORT(ZentorNV_Initialize)(), 0);
    ASSERT_EQ(ZENTOR_EXPORT(ZentorNV_GPUCount)(), 1);
    EXPECT_EQ(rect(), before);
}

}  // namespace
}  // namespace zentor::test
