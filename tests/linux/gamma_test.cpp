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
#include "support/display_range.h"
#include "support/display_rect.h"
#include "support/fake_x_server.h"
#include "support/stdout_capture.h"
#include "support/x_proxy.h"
#include "support/x_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <csignal>
#include <cstdio>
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
    // Reached through a proxy, which holds its display number after the
    // server is gone and then refuses every connection: a freed number may
    // be taken by another test's server at any moment, and the capture meant
    // to find no server would find that one.
    XProxy proxy(server->display());
    setDisplay(proxy.display());
    const Ramp first = unusualRamp(9);
    RandrProbe(server->display()).setRamp("DUMMY0", first);
    const Library library;
    library.capture();
    ASSERT_EQ(library.rect(), fullHd);

    server->stop();
    proxy.refuseNew();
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

// What a capture asks depends on earlier answers three deep (the primary
// and the outputs, each output's information, the CRTC's); a fresh load
// first sets the connection up and asks for RandR. Each level is one round
// trip, whatever the number of requests in it.
TEST_F(LinuxGammaTest, ACaptureTakesAsManyRoundTripsAsItsAnswersDependOnOneAnother)
{
    const XProxy proxy(server_->display());
    setDisplay(proxy.display());
    const Library library;
    const auto roundTripsOf = [&proxy](const auto &call) {
        const long before = proxy.roundTrips();
        call();
        return proxy.roundTrips() - before;
    };
    EXPECT_EQ(roundTripsOf([&] { library.capture(); }), 5);
    EXPECT_EQ(roundTripsOf([&] { library.capture(); }), 3);
    EXPECT_EQ(roundTripsOf([&] { library.adjust(1.0f, 1.0f, 1.0f, 1.0f); }), 1);
    EXPECT_EQ(library.rect(), fullHd);
}

// A host that breaks the one-thread rule waits, and gets what one thread
// would have got: the exports of the family take turns.
TEST_F(LinuxGammaTest, EightThreadsAtOnceTakeTurns)
{
    const Ramp before = unusualRamp(17);
    probe_->setRamp("DUMMY0", before);
    const Library library;
    std::vector<std::thread> threads;
    std::atomic<int> wrongRects{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&library, &wrongRects] {
            for (int i = 0; i < 300; ++i) {
                library.capture();
                library.adjust(1.0f, 1.0f, 1.0f, 1.0f);
                if (library.rect() != fullHd)
                    ++wrongRects;
            }
        });
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(wrongRects.load(), 0);
    EXPECT_EQ(library.captured(), before);
    EXPECT_EQ(library.current(), before);
    EXPECT_EQ(probe_->ramp("DUMMY0"), before);
}

// The host's process forks; parent and child both use the family at the
// same time, and the child ends with exit(), which unloads the library.
// The child works on a connection of its own: the parent's is never
// touched, and the parent's next adjustment reaches the screen.
TEST_F(LinuxGammaTest, AChildOfTheHostLeavesTheParentsConnectionAlone)
{
    const Ramp before = unusualRamp(23);
    probe_->setRamp("DUMMY0", before);
    const Library library;
    library.capture();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    const auto captureAndRestore = [&library, &before] {
        bool each = true;
        for (int i = 0; i < 20; ++i) {
            library.capture();
            each = each && library.rect() == fullHd && library.captured() == before;
            library.adjust(1.0f, 1.0f, 1.0f, 1.0f);
        }
        return each;
    };
    if (child == 0)
        std::exit(captureAndRestore() ? 0 : 1);
    const bool parentCaptured = captureAndRestore();
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's own captures failed";
    EXPECT_TRUE(parentCaptured);
    library.adjust(2.0f, 2.0f, 2.0f, 1.0f);
    EXPECT_EQ(probe_->ramp("DUMMY0"), computed(before, 2.0f, 2.0f, 2.0f, 1.0f));
}

// A host that closed its standard output: the next file it opens takes
// descriptor 1, which must not be the X connection.
TEST_F(LinuxGammaTest, TheConnectionTakesNoStandardDescriptor)
{
    const int output = dup(STDOUT_FILENO);
    ASSERT_GE(output, 0);
    close(STDOUT_FILENO);
    Rect rect{};
    int standardOutput = 0;
    {
        const Library library;
        library.capture();
        rect = library.rect();
        standardOutput = fcntl(STDOUT_FILENO, F_GETFD);
    }
    dup2(output, STDOUT_FILENO);
    close(output);
    EXPECT_EQ(rect, fullHd);
    EXPECT_EQ(standardOutput, -1) << "the library opened descriptor 1";
}

// ---- an X server that breaks the protocol's promises ----

struct HostileServer {
    const char *name;
    std::vector<std::string> options;
};

void PrintTo(const HostileServer &server, std::ostream *out)
{
    *out << server.name;
}

// A reply whose counts promise more than it carries: the monitor is
// refused, nothing is read past the reply, and no count makes the library
// send a request per promised item.
class LinuxGammaHostileReplies : public ::testing::TestWithParam<HostileServer> {};

TEST_P(LinuxGammaHostileReplies, TheMonitorIsRefused)
{
    FakeXServer server(GetParam().options);
    setDisplay(server.display());
    {
        const Library library;
        library.capture();
        EXPECT_EQ(library.rect(), untouched);
        EXPECT_EQ(library.captured(), Ramp{});
        library.adjust(2.0f, 2.0f, 2.0f, 1.0f);
    }
    std::map<std::string, long> counts = server.stop();
    EXPECT_LE(counts["GetOutputInfo"], 2);
    EXPECT_EQ(counts["SetCrtcGamma"], 0);
}

INSTANTIATE_TEST_SUITE_P(
    Lies, LinuxGammaHostileReplies,
    ::testing::Values(
        HostileServer{"GammaOf65535WithNoEntries", {"--gamma-size=65535", "--gamma-entries=0"}},
        HostileServer{"GammaOf256With8Entries", {"--gamma-size=256", "--gamma-entries=8"}},
        HostileServer{"OutputNameOf65535Bytes", {"--name-len=65535"}},
        HostileServer{"OutputsOf65535WithOneSent", {"--no-primary", "--num-outputs=65535"}},
        HostileServer{"CrtcOutputsOf65535", {"--crtc-outputs=65535"}}),
    [](const auto &instance) { return std::string(instance.param.name); });

// The same server telling the truth: what the hostile cases refuse is the
// lie, not the server. Over TCP too, where the connect is the library's.
TEST(LinuxGammaFakeServer, AnHonestReplyIsCapturedWithOrWithoutAPrimaryOrOverTcp)
{
    Ramp expected{};
    for (std::size_t i = 0; i < 256; ++i)
        expected[i] = expected[256 + i] = expected[512 + i] = static_cast<std::uint16_t>(i * 257);
    for (const std::vector<std::string> &options :
         {std::vector<std::string>{}, std::vector<std::string>{"--no-primary"},
          std::vector<std::string>{"--tcp"}}) {
        SCOPED_TRACE(options.empty() ? "" : options.front());
        FakeXServer server(options);
        setDisplay(server.display());
        {
            const Library library;
            library.capture();
            EXPECT_EQ(library.rect(), fullHd);
            EXPECT_EQ(library.captured(), expected);
            library.adjust(2.0f, 2.0f, 2.0f, 1.0f);
        }
        EXPECT_EQ(server.stop()["SetCrtcGamma"], 1);
    }
}

// ---- a server that doesn't answer: each export within its bound ----

using Clock = std::chrono::steady_clock;

// How long one export may take: the library's bound for its one call that
// talks to the server (2 s), with room for a loaded machine.
constexpr auto exportBound = std::chrono::seconds(6);

// How long `call` took; the figure is printed for docs/reliability.md
// (scripts/reliability.sh collects the lines).
template <typename Call>
Clock::duration timed(const std::string &what, const Call &call)
{
    const auto start = Clock::now();
    call();
    const Clock::duration taken = Clock::now() - start;
    std::printf("bound: %s: %.0f ms\n", what.c_str(),
                std::chrono::duration<double, std::milli>(taken).count());
    return taken;
}

TEST(LinuxGammaDeadline, AServerThatNeverAnswersCostsOneBoundAndTheCaptureFails)
{
    for (const char *silence : {"--silent", "--mute-after-setup"}) {
        SCOPED_TRACE(silence);
        FakeXServer server({silence});
        setDisplay(server.display());
        const Library library;
        EXPECT_LT(timed(std::string("initMainGAMMARAMP, a server that answers ") +
                            (silence == std::string("--silent") ? "nothing"
                                                                : "nothing after the set-up"),
                        [&] { library.capture(); }),
                  exportBound);
        EXPECT_EQ(library.rect(), untouched);
    }
}

// A TCP display whose port takes no more connections (its queue is full):
// the attempt is dropped, as by a firewall, and the connect is bounded.
TEST(LinuxGammaDeadline, ATcpDisplayThatDropsTheConnectionCostsOneBound)
{
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int display = -1;
    for (const int number : proxyNumbers()) {
        if (number > 65535 - 6000)
            continue;  // no port for it
        address.sin_port = htons(static_cast<std::uint16_t>(6000 + number));
        if (bind(listener, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0) {
            display = number;
            break;
        }
    }
    ASSERT_GE(display, 0) << "no free port for the display";
    ASSERT_EQ(listen(listener, 0), 0);
    // Fill the queue: the listener never accepts.
    std::vector<int> waiting;
    for (int i = 0; i < 4; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
        waiting.push_back(fd);
    }
    setDisplay("127.0.0.1:" + std::to_string(display));
    {
        const Library library;
        EXPECT_LT(timed("initMainGAMMARAMP, a TCP display that drops the connection",
                        [&] { library.capture(); }),
                  exportBound);
        EXPECT_EQ(library.rect(), untouched);
    }
    for (const int fd : waiting)
        close(fd);
    close(listener);
}

// Xorg stopped (SIGSTOP) under a host that captured: the adjustment and
// the next capture each fail within the bound, and once the server runs
// again a capture reaches it on a new connection.
TEST(LinuxGammaDeadline, AStoppedServerCostsOneBoundPerExportAndIsReachedOnceItRuns)
{
    const XServer server(ZENTOR_TEST_WORK_DIR);
    setDisplay(server.display());
    const Ramp before = unusualRamp(31);
    const RandrProbe probe(server.display());
    probe.setRamp("DUMMY0", before);
    const Library library;
    library.capture();
    ASSERT_EQ(library.rect(), fullHd);

    server.pause();
    const auto adjusting = timed("adjustMainGAMMARAMP, Xorg stopped",
                                 [&] { library.adjust(2.0f, 2.0f, 2.0f, 1.0f); });
    const auto capturing = timed("initMainGAMMARAMP, Xorg stopped", [&] { library.capture(); });
    server.resume();
    EXPECT_LT(adjusting, exportBound);
    EXPECT_LT(capturing, exportBound);
    EXPECT_EQ(library.captured(), before) << "a failed capture keeps the ramp it had";

    // The adjustment sent before may still reach the screen once the server
    // reads it: the capture is made after that.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    library.capture();
    ASSERT_EQ(library.rect(), fullHd);
    library.adjust(1.2f, 1.2f, 1.2f, 1.0f);
    EXPECT_EQ(probe.ramp("DUMMY0"), computed(library.captured(), 1.2f, 1.2f, 1.2f, 1.0f));
}

// A SIGPIPE the host is sent (kill) while a gamma call waits is the host's:
// it is still pending when the call returns.
TEST(LinuxGammaDeadline, ASigpipeSentToTheHostDuringACallStaysPending)
{
    FakeXServer server({"--mute-after-setup"});
    setDisplay(server.display());
    sigset_t pipe, previous;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &pipe, &previous), 0);
    {
        const Library library;
        std::thread sender([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            kill(getpid(), SIGPIPE);
        });
        library.capture();
        sender.join();
    }
    EXPECT_TRUE(sigpipePending()) << "the library took the host's SIGPIPE";
    const timespec now{0, 0};
    sigtimedwait(&pipe, nullptr, &now);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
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
