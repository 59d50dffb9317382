// The gamma family of the Linux library on a real X server (Debian's Xorg
// with the dummy driver, RandR 1.6, 256 gamma entries kept exactly), the
// library loaded afresh by path for each test as a host loads it. The
// tests read and set the CRTCs themselves (randr_probe.h).
#include "ZentorOptimizer.h"
#include "gamma/ramp_transform.h"
#include "platform/linux/gamma_resampling.h"
#include "support/gamma_library.h"
#include "support/loaded_module.h"
#include "randr_probe.h"
#include "support/display_rect.h"
#include "support/stdout_capture.h"
#include "support/x_proxy.h"
#include "support/x_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <numeric>
#include <optional>
#include <thread>
#include <vector>

namespace zentor::test {
namespace {

namespace xcb = zentor::platform::xcb;

using Rect = DisplayRect;

// A ramp no server starts with: each channel its own curve, odd low bits.
Ramp unusualRamp(unsigned seed)
{
    Ramp ramp{};
    for (std::size_t i = 0; i < 256; ++i) {
        ramp[i] = static_cast<std::uint16_t>(i * 251 + seed);
        ramp[256 + i] = static_cast<std::uint16_t>(i * i + 3 * seed + 1);
        ramp[512 + i] = static_cast<std::uint16_t>(65535 - i * 199 - seed);
    }
    return ramp;
}

void setDisplay(const std::optional<std::string> &display)
{
    if (display)
        setenv("DISPLAY", display->c_str(), 1);
    else
        unsetenv("DISPLAY");
}

using Library = GammaLibrary;

// What the host build's arithmetic makes of a captured ramp.
Ramp computed(Ramp ramp, float red, float green, float blue, float brightness)
{
    const gamma::RampSetting setting{6500, {red, green, blue}, brightness};
    gamma::transformRamp(ramp.data(), ramp.data() + 256, ramp.data() + 512, 256, setting);
    return ramp;
}

bool sigpipePending()
{
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    return sigismember(&pending, SIGPIPE) == 1;
}

const Rect fullHd{1920, 0, 0, 1080, 1, true};
const Rect untouched{111, 222, 333, 444, 0, false};

// One server for the tests that leave its layout alone; the others start
// their own.
class LinuxGammaTest : public ::testing::Test {
protected:
    static void TearDownTestSuite()
    {
        delete server_;
        server_ = nullptr;
    }

    void SetUp() override
    {
        ASSERT_FALSE(LoadedModule::mapped()) << "an earlier test left the library loaded";
        // A host that never touched SIGPIPE: a write to a server that has
        // gone would end it.
        std::signal(SIGPIPE, SIG_DFL);
        // Started by the first test, in SetUp, where a server that doesn't
        // start fails the test (a suite's set-up would skip them).
        if (server_ == nullptr)
            server_ = new XServer(ZENTOR_TEST_WORK_DIR);
        setDisplay(server_->display());
        probe_.emplace(server_->display());
    }
    void TearDown() override { EXPECT_FALSE(LoadedModule::mapped()); }

    // The library captures through `proxy`, which then breaks the connection.
    static void captureThenCut(const Library &library, XProxy &proxy)
    {
        setDisplay(proxy.display());
        library.capture();
        ASSERT_EQ(library.rect(), fullHd);
        proxy.cut();
    }

    static XServer *server_;
    std::optional<RandrProbe> probe_;
};

XServer *LinuxGammaTest::server_ = nullptr;

TEST_F(LinuxGammaTest, CapturesThePrimaryMonitorAndTheRampTheServerHolds)
{
    const Ramp before = unusualRamp(7);
    probe_->setRamp("DUMMY0", before);
    const Library library;
    EXPECT_EQ(library.rect(), untouched);
    library.capture();
    EXPECT_EQ(library.rect(), fullHd);
    EXPECT_EQ(library.captured(), before);
    EXPECT_EQ(probe_->ramp("DUMMY0"), before) << "a capture changed the ramp";
}

TEST_F(LinuxGammaTest, AnAdjustmentPutsExactlyTheComputedRampOnTheCrtc)
{
    const Ramp before = unusualRamp(3);
    probe_->setRamp("DUMMY0", before);
    const Library library;
    library.capture();
    struct Setting {
        float red, green, blue, brightness;
    };
    // Each from the capture, the neutral one last: it puts the capture back.
    for (const Setting &s : {Setting{2.2f, 1.8f, 0.9f, 0.8f}, Setting{0.5f, 1.0f, 3.0f, 1.0f},
                             Setting{1.0f, 1.0f, 1.0f, 1.0f}}) {
        SCOPED_TRACE(testing::Message() << s.red << " " << s.green << " " << s.blue << " "
                                        << s.brightness);
        library.adjust(s.red, s.green, s.blue, s.brightness);
        const Ramp expected = computed(before, s.red, s.green, s.blue, s.brightness);
        EXPECT_EQ(library.current(), expected);
        EXPECT_EQ(probe_->ramp("DUMMY0"), expected);
    }
    EXPECT_EQ(probe_->ramp("DUMMY0"), before);
}

TEST_F(LinuxGammaTest, TheRampStaysAfterTheLibraryIsUnloaded)
{
    probe_->setRamp("DUMMY0", unusualRamp(11));
    Ramp adjusted{};
    {
        const Library library;
        library.capture();
        library.adjust(1.5f, 1.5f, 1.5f, 0.9f);
        adjusted = library.current();
    }
    EXPECT_EQ(probe_->ramp("DUMMY0"), adjusted);
}

TEST_F(LinuxGammaTest, WithoutAReachableServerTheFamilyRefusesAndTheHostLives)
{
    const Ramp before = unusualRamp(5);
    probe_->setRamp("DUMMY0", before);
    for (const std::optional<std::string> &display :
         {std::optional<std::string>(), std::optional<std::string>(displayNoTestTakes()),
          std::optional<std::string>("garbage:::"), std::optional<std::string>(":0.7")}) {
        SCOPED_TRACE(display.value_or("(no DISPLAY)"));
        setDisplay(display);
        StdoutCapture printed;
        const Library library;
        library.capture();
        EXPECT_EQ(library.rect(), untouched);
        library.adjust(2.0f, 2.0f, 2.0f, 1.0f);
        EXPECT_EQ(library.captured(), Ramp{});
        EXPECT_EQ(library.current(), Ramp{});
        EXPECT_EQ(printed.finish(), "");
    }
    EXPECT_EQ(probe_->ramp("DUMMY0"), before);
}

// A second output to the right, of another size, made primary: the family
// follows the primary.
TEST(LinuxGammaTwoOutputs, TheSecondMadePrimaryIsTheMonitorAndItsRampTheRamp)
{
    const XServer server(ZENTOR_TEST_WORK_DIR);
    setDisplay(server.display());
    const std::string xrandr = "DISPLAY=" + server.display() + " xrandr ";
    for (const char *arguments :
         {"--newmode 1440x900T 88.75 1440 1488 1520 1600 900 903 909 926 +hsync -vsync",
          "--addmode DUMMY1 1440x900T", "--output DUMMY1 --mode 1440x900T --right-of DUMMY0",
          "--output DUMMY1 --primary"})
        ASSERT_EQ(std::system((xrandr + arguments).c_str()), 0) << arguments;

    const RandrProbe probe(server.display());
    const Ramp first = unusualRamp(1), second = unusualRamp(2);
    probe.setRamp("DUMMY0", first);
    probe.setRamp("DUMMY1", second);
    const Library library;
    library.capture();
    EXPECT_EQ(library.rect(), (Rect{3360, 0, 1920, 900, 1, true}));
    EXPECT_EQ(library.captured(), second);
    library.adjust(2.0f, 1.0f, 0.5f, 1.0f);
    EXPECT_EQ(probe.ramp("DUMMY1"), computed(second, 2.0f, 1.0f, 0.5f, 1.0f));
    EXPECT_EQ(probe.ramp("DUMMY0"), first);
}

// The server stopped between the capture and the adjustment: the writes
// find it gone, the host (SIGPIPE at its default) lives on, and the next
// capture reaches the server that is there by then.
TEST(LinuxGammaLostServer, AdjustingOnAStoppedServerFailsQuietlyAndACaptureReconnects)
{
    std::signal(SIGPIPE, SIG_DFL);
    std::optional<XServer> server(std::in_place, ZENTOR_TEST_WORK_DIR);
    setDisplay(server->display());
    const Ramp first = unusualRamp(9);
    RandrProbe(server->display()).setRamp("DUMMY0", first);
    const Library library;
    library.capture();
    ASSERT_EQ(library.rect(), fullHd);

    server->stop();
    library.adjust(2.0f, 2.0f, 2.0f, 1.0f);
    library.adjust(1.0f, 1.0f, 1.0f, 1.0f);
    EXPECT_FALSE(sigpipePending());
    library.capture();  // no server: the capture keeps what it had
    EXPECT_EQ(library.rect(), fullHd);
    EXPECT_EQ(library.captured(), first);

    server.emplace(ZENTOR_TEST_WORK_DIR);
    setDisplay(server->display());
    const RandrProbe probe(server->display());
    const Ramp second = unusualRamp(4);
    probe.setRamp("DUMMY0", second);
    library.capture();
    EXPECT_EQ(library.captured(), second);
    library.adjust(1.2f, 1.2f, 1.2f, 1.0f);
    EXPECT_EQ(probe.ramp("DUMMY0"), computed(second, 1.2f, 1.2f, 1.2f, 1.0f));
}

// A server that takes no more bytes: the next write fails with EPIPE, which
// raises SIGPIPE where it isn't blocked.
TEST_F(LinuxGammaTest, AWriteToAServerThatStoppedReadingRaisesNoSigpipe)
{
    XProxy proxy(server_->display());
    const Library library;
    captureThenCut(library, proxy);
    library.adjust(2.0f, 2.0f, 2.0f, 1.0f);
    EXPECT_FALSE(sigpipePending());
    EXPECT_EQ(library.rect(), fullHd);
}

// The server went away and another answers on the display since the last
// call: the first capture reaches it.
TEST_F(LinuxGammaTest, TheFirstCaptureAfterTheServerChangedReachesTheNewOne)
{
    XProxy proxy(server_->display());
    const Library library;
    captureThenCut(library, proxy);
    // The proxy ends the cut connection; new ones reach the server again.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const Ramp now = unusualRamp(21);
    probe_->setRamp("DUMMY0", now);
    library.capture();
    EXPECT_EQ(library.captured(), now);
}

// ---- the resampling between 256 entries and a CRTC's gamma size ----

std::vector<std::uint16_t> linear(std::size_t size)
{
    std::vector<std::uint16_t> ramp(size);
    for (std::size_t i = 0; i < size; ++i)
        ramp[i] = static_cast<std::uint16_t>((i * 65535 * 2 + (size - 1)) / (2 * (size - 1)));
    return ramp;
}

struct ResamplingCase {
    std::size_t size;
    // Entries of a written linear ramp, and entries the 256 read back from
    // a CRTC whose entry j is j.
    std::vector<std::pair<std::size_t, std::uint16_t>> written, read;
};

void PrintTo(const ResamplingCase &c, std::ostream *out)
{
    *out << c.size << " entries";
}

class ResamplingSizes : public ::testing::TestWithParam<ResamplingCase> {};

TEST_P(ResamplingSizes, ALinearRampStaysLinearAndReadsTakeTheNearestEntry)
{
    const ResamplingCase &c = GetParam();
    std::vector<std::uint16_t> crtc(c.size);
    xcb::writeResampled(linear(256).data(), c.size, crtc.data());
    EXPECT_EQ(crtc, linear(c.size));
    for (const auto &[entry, value] : c.written)
        EXPECT_EQ(crtc[entry], value) << "written entry " << entry;

    std::vector<std::uint16_t> positions(c.size);
    std::iota(positions.begin(), positions.end(), std::uint16_t{0});
    std::array<std::uint16_t, 256> platform{};
    xcb::readResampled(positions.data(), c.size, platform.data());
    EXPECT_EQ(platform.front(), 0);
    EXPECT_EQ(platform.back(), c.size - 1);
    for (const auto &[entry, value] : c.read)
        EXPECT_EQ(platform[entry], value) << "read entry " << entry;
}

TEST(Resampling, AtTheServersOwnSizeBothWaysCopy)
{
    const Ramp ramp = unusualRamp(13);
    std::array<std::uint16_t, 256> there{}, back{};
    xcb::writeResampled(ramp.data() + 256, 256, there.data());
    xcb::readResampled(there.data(), 256, back.data());
    EXPECT_TRUE(std::equal(there.begin(), there.end(), ramp.begin() + 256));
    EXPECT_EQ(back, there);
}

TEST(Resampling, AWrittenCurveIsInterpolatedBetweenItsEntries)
{
    // Entry i is i^2. At 511 entries, entry 2k is k and entry 2k + 1 sits
    // halfway between k and k + 1: k^2 + k + 1/2, the half rounded up.
    std::array<std::uint16_t, 256> curve{};
    for (std::size_t i = 0; i < 256; ++i)
        curve[i] = static_cast<std::uint16_t>(i * i);
    std::vector<std::uint16_t> crtc(511);
    xcb::writeResampled(curve.data(), crtc.size(), crtc.data());
    for (std::size_t k = 0; k < 255; ++k) {
        EXPECT_EQ(crtc[2 * k], k * k);
        EXPECT_EQ(crtc[2 * k + 1], k * k + k + 1);
    }
    EXPECT_EQ(crtc[510], curve[255]);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ResamplingSizes,
    ::testing::Values(
        // two entries: the ends; the lower half reads the first, the upper
        // the second
        ResamplingCase{2, {{0, 0}, {1, 65535}}, {{127, 0}, {128, 1}}},
        // one fewer: entry 127 sits at 126.502 of the CRTC's scale
        ResamplingCase{255, {{1, 258}, {127, 32768}, {254, 65535}}, {{1, 1}, {127, 127}, {128, 127}, {254, 253}}},
        ResamplingCase{257, {{128, 32768}, {256, 65535}}, {{1, 1}, {128, 129}, {254, 255}}},
        ResamplingCase{1024, {{1, 64}, {512, 32800}}, {{1, 4}, {128, 514}, {255, 1023}}},
        ResamplingCase{4096, {{1, 16}, {2048, 32776}}, {{1, 16}, {128, 2056}, {254, 4079}}}),
    [](const auto &instance) { return std::to_string(instance.param.size) + "Entries"; });

}  // namespace
}  // namespace zentor::test
