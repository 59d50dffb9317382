// The gamma family of the Linux library on a wlroots compositor's gamma
// control, against the stand-in compositor (gamma_compositor.c: one output,
// its gamma size given, every table it receives written to its log), the
// library loaded afresh by path for each test as a host loads it.
#include "ZentorOptimizer.h"
#include "gamma/ramp_transform.h"
#include "platform/linux/gamma_resampling.h"
#include "support/display_rect.h"
#include "support/gamma_library.h"
#include "support/loaded_module.h"
#include "support/x_server.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zentor::test {
namespace {

using Ramp = std::array<std::uint16_t, 3 * 256>;
using Table = std::vector<std::uint16_t>;

using Library = GammaLibrary;

Ramp linear()
{
    Ramp ramp{};
    for (std::size_t c = 0; c < 3; ++c)
        for (std::size_t i = 0; i < 256; ++i)
            ramp[c * 256 + i] = static_cast<std::uint16_t>(i * 257);
    return ramp;
}

// What the host build's arithmetic makes of a ramp, and the table of
// `size` entries per channel the compositor gets of it.
Table expectedTable(Ramp ramp, float red, float green, float blue, float brightness,
                    std::size_t size)
{
    const gamma::RampSetting setting{6500, {red, green, blue}, brightness};
    gamma::transformRamp(ramp.data(), ramp.data() + 256, ramp.data() + 512, 256, setting);
    Table table(3 * size);
    for (std::size_t c = 0; c < 3; ++c)
        platform::xcb::writeResampled(ramp.data() + c * 256, size, table.data() + c * size);
    return table;
}

// The stand-in on a socket of its own, stopped by its process id.
class StandIn {
public:
    StandIn(const std::filesystem::path &folder, unsigned size, bool failing = false)
        : socket_(folder / "wayland-gamma"), log_(folder / "compositor.log")
    {
        std::filesystem::remove(log_);
        pid_ = fork();
        if (pid_ == 0) {
            const std::string sizeText = std::to_string(size);
            execl(ZENTOR_GAMMA_COMPOSITOR, ZENTOR_GAMMA_COMPOSITOR, socket_.c_str(), log_.c_str(),
                  sizeText.c_str(), failing ? "failing" : nullptr, nullptr);
            _exit(127);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (events().empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (events().empty())
            throw std::runtime_error("the stand-in compositor did not start");
    }
    StandIn(const StandIn &) = delete;
    StandIn &operator=(const StandIn &) = delete;
    ~StandIn() { end(SIGTERM); }

    // Gone at once, its clients' sockets broken.
    void kill() { end(SIGKILL); }

    // Each line of its log but the tables' entries: "ready", "control", ...
    std::vector<std::string> events() const
    {
        std::vector<std::string> found;
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);)
            found.push_back(line.substr(0, line.find(' ')));
        return found;
    }

    // The tables it received, in order.
    std::vector<Table> tables() const
    {
        std::vector<Table> found;
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("set ", 0) != 0)
                continue;
            std::istringstream words(line.substr(4));
            std::size_t size = 0;
            words >> size;
            Table table(3 * size);
            for (std::uint16_t &entry : table)
                words >> entry;
            found.push_back(std::move(table));
        }
        return found;
    }

private:
    void end(int signal)
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, signal);
        waitpid(pid_, nullptr, 0);
        pid_ = 0;
    }

    std::filesystem::path socket_;
    std::filesystem::path log_;
    pid_t pid_ = 0;
};

const DisplayRect fullHd{1920, 0, 0, 1080, 1, true};
const DisplayRect untouched{};

class WlrGammaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(LoadedModule::mapped()) << "an earlier test left the library loaded";
        // The runtime folder holds the compositor's socket, whose path may
        // not be longer than 107 bytes: a short private folder of the
        // system's, whatever the checkout's depth.
        std::string pattern = (std::filesystem::temp_directory_path() / "zentor-wlr-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
        setenv("WAYLAND_DISPLAY", "wayland-gamma", 1);
        unsetenv("DISPLAY");
    }
    void TearDown() override
    {
        EXPECT_FALSE(LoadedModule::mapped());
        std::filesystem::remove_all(folder_);
    }

    // `check` against a stand-in compositor of each gamma size a test is
    // made at: the platform's own, and one the ramp has to be resampled to.
    template <typename Check>
    void atEachGammaSize(const Check &check)
    {
        for (const unsigned size : {256u, 1024u}) {
            SCOPED_TRACE(size);
            StandIn compositor(folder_, size);
            check(compositor, size);
        }
    }

    std::filesystem::path folder_;
};

TEST_F(WlrGammaTest, SetsTheComputedRampAtTheGammaSizeAndGivesItBackAtUnload)
{
    atEachGammaSize([&](StandIn &compositor, unsigned size) {
        {
            const Library library;
            library.capture();
            EXPECT_EQ(library.rect(), fullHd);
            // Nothing can be read: the output's own ramp is taken as linear.
            EXPECT_EQ(library.captured(), linear());
            library.adjust(2.2f, 1.0f, 0.8f, 0.9f);
            library.adjust(1.4f, 1.4f, 1.4f, 1.0f);
            const std::vector<Table> tables = compositor.tables();
            ASSERT_EQ(tables.size(), 2u);
            EXPECT_EQ(tables[0], expectedTable(linear(), 2.2f, 1.0f, 0.8f, 0.9f, size));
            EXPECT_EQ(tables[1], expectedTable(linear(), 1.4f, 1.4f, 1.4f, 1.0f, size));
            // One control held for both sets.
            EXPECT_EQ(compositor.events(),
                      (std::vector<std::string>{"ready", "control", "control", "control", "set",
                                                "set"}));
        }
        // The unload ends the connection: the compositor puts its own back.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (compositor.events().back() != "restored" &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(compositor.events().back(), "restored");
    });
}

TEST_F(WlrGammaTest, TheCompositorIsAskedBeforeX)
{
    // Under a wlroots session X is Xwayland, which shows no ramp: the
    // compositor's gamma control is the one used, even with an X server
    // at DISPLAY that would take one.
    const XServer x(ZENTOR_TEST_WORK_DIR);
    setenv("DISPLAY", x.display().c_str(), 1);
    StandIn compositor(folder_, 256);
    const Library library;
    library.capture();
    EXPECT_EQ(library.rect(), fullHd);
    library.adjust(1.8f, 1.8f, 1.8f, 1.0f);
    ASSERT_EQ(compositor.tables().size(), 1u);
    EXPECT_EQ(compositor.tables()[0], expectedTable(linear(), 1.8f, 1.8f, 1.8f, 1.0f, 256));
    unsetenv("DISPLAY");
}

TEST_F(WlrGammaTest, ACaptureReadsTheRampSetAndKeepsIt)
{
    atEachGammaSize([&](StandIn &compositor, unsigned size) {
        const Library library;
        library.capture();
        library.adjust(2.0f, 2.0f, 2.0f, 1.0f);
        const GammaElements set = library.current();
        // As a host checks its set: the ramp in force is the one set, and it
        // stays in force (the compositor has put nothing back).
        library.capture();
        GammaElements expected{};
        const Table table = expectedTable(linear(), 2.0f, 2.0f, 2.0f, 1.0f, size);
        for (std::size_t c = 0; c < 3; ++c)
            platform::xcb::readResampled(table.data() + c * size, size, expected.data() + c * 256);
        EXPECT_EQ(library.captured(), expected);
        if (size == 256) {
            EXPECT_EQ(library.captured(), set);
        }
        EXPECT_EQ(compositor.events().back(), "set");
        // The next set builds on what was captured, through the same control.
        library.adjust(1.5f, 1.5f, 1.5f, 1.0f);
        ASSERT_EQ(compositor.tables().size(), 2u);
        EXPECT_EQ(compositor.tables()[1], expectedTable(expected, 1.5f, 1.5f, 1.5f, 1.0f, size));
        EXPECT_EQ(compositor.events().back(), "set");
    });
}

TEST_F(WlrGammaTest, AFailedControlRefusesTheFamily)
{
    StandIn compositor(folder_, 256, /*failing=*/true);
    const Library library;
    library.capture();
    // The monitor is found, its ramp not: the capture stops there.
    EXPECT_FALSE(library.rect().captured);
    library.adjust(2.2f, 2.2f, 2.2f, 1.0f);
    EXPECT_TRUE(compositor.tables().empty());
    EXPECT_EQ(compositor.events().back(), "refused");
}

TEST_F(WlrGammaTest, AnotherClientHoldingTheOutputRefusesASecond)
{
    StandIn compositor(folder_, 256);
    // The first client: a process of its own that sets a ramp and keeps it
    // until told to end.
    int toChild[2];
    int fromChild[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(fromChild), 0);
    const pid_t child = fork();
    if (child == 0) {
        {
            const Library first;
            first.capture();
            first.adjust(2.0f, 2.0f, 2.0f, 1.0f);
            const char done = first.rect().captured ? 'y' : 'n';
            (void)!write(fromChild[1], &done, 1);
            char end;
            (void)!read(toChild[0], &end, 1);
        }
        _exit(0);
    }
    char done = 0;
    ASSERT_EQ(read(fromChild[0], &done, 1), 1);
    EXPECT_EQ(done, 'y');
    ASSERT_EQ(compositor.tables().size(), 1u);
    {
        const Library second;
        second.capture();
        EXPECT_FALSE(second.rect().captured);
        second.adjust(1.2f, 1.2f, 1.2f, 1.0f);
        EXPECT_EQ(compositor.tables().size(), 1u);
        EXPECT_EQ(compositor.events().back(), "refused");
    }
    (void)!write(toChild[1], "x", 1);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(status, 0);
    for (const int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]})
        close(fd);
}

TEST_F(WlrGammaTest, ACompositorGoneIsARefusalThenTheNextOneIsReached)
{
    std::optional<StandIn> compositor(std::in_place, folder_, 256);
    const Library library;
    library.capture();
    ASSERT_EQ(library.rect(), fullHd);
    compositor->kill();
    compositor.reset();
    library.adjust(2.0f, 2.0f, 2.0f, 1.0f);  // nothing to set it on, and no crash
    library.capture();  // nothing found: what was captured stays as it was
    EXPECT_EQ(library.captured(), linear());

    compositor.emplace(folder_, 1024);
    library.capture();
    EXPECT_EQ(library.rect(), fullHd);
    library.adjust(2.0f, 2.0f, 2.0f, 1.0f);
    ASSERT_EQ(compositor->tables().size(), 1u);
    EXPECT_EQ(compositor->tables()[0], expectedTable(linear(), 2.0f, 2.0f, 2.0f, 1.0f, 1024));
}

#if defined(ZENTOR_CLI)
// zentor run in the stand-in's session, its state and its output in
// `folder`.
class ZentorRun {
public:
    ZentorRun(const std::filesystem::path &folder, const std::vector<std::string> &arguments)
        : output_(folder / ("zentor-" + arguments[1] + ".out"))
    {
        const std::string state = (folder / "state").string();
        pid_ = fork();
        if (pid_ == 0) {
            const int out = open(output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (out < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0)
                _exit(126);
            setenv("XDG_STATE_HOME", state.c_str(), 1);
            setenv("XDG_SESSION_TYPE", "wayland", 1);
            unsetenv("XDG_CURRENT_DESKTOP");
            std::vector<char *> argv{const_cast<char *>(ZENTOR_CLI)};
            for (const std::string &argument : arguments)
                argv.push_back(const_cast<char *>(argument.c_str()));
            argv.push_back(nullptr);
            execv(ZENTOR_CLI, argv.data());
            _exit(127);
        }
    }
    ZentorRun(const ZentorRun &) = delete;
    ZentorRun &operator=(const ZentorRun &) = delete;
    ~ZentorRun()
    {
        if (pid_ > 0)
            finish(SIGKILL);
    }

    // Its exit status once it ended (after `signal`, when one is given),
    // -1 when it did not exit.
    int finish(int signal = 0)
    {
        if (signal != 0)
            ::kill(pid_, signal);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string output() const
    {
        std::ifstream in(output_);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

private:
    std::filesystem::path output_;
    pid_t pid_ = 0;
};

// The stand-in's events since the `seen` first ones.
std::vector<std::string> eventsSince(const StandIn &compositor, std::size_t seen)
{
    const std::vector<std::string> events = compositor.events();
    return {events.begin() + static_cast<std::ptrdiff_t>(std::min(seen, events.size())),
            events.end()};
}

// A run that ended well after one table of the setting `gamma`, with the
// compositor's own ramp back after it, and said so.
void expectBack(const StandIn &compositor, std::size_t seen, int status,
                const std::string &output, float gamma)
{
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("the gamma ramp in force before is back"), std::string::npos) << output;
    const std::vector<std::string> events = eventsSince(compositor, seen);
    const auto set = std::find(events.begin(), events.end(), "set");
    ASSERT_NE(set, events.end());
    EXPECT_EQ(std::count(events.begin(), events.end(), "set"), 1);
    EXPECT_NE(std::find(set, events.end(), "restored"), events.end());
    EXPECT_EQ(compositor.tables().back(), expectedTable(linear(), gamma, gamma, gamma, 1.0f, 1024));
}

// The one control per output is the library's: a preview's or a hold's
// end lets go of it, and the compositor puts its own ramp back, which is
// the ramp in force before.
TEST_F(WlrGammaTest, ZentorsPreviewAndHoldEndWithTheCompositorsOwnRampBack)
{
    StandIn compositor(folder_, 1024);
    {
        const std::size_t seen = compositor.events().size();
        ZentorRun preview(folder_, {"gamma", "preview", "--all", "1.4", "--seconds", "0.2"});
        const int status = preview.finish();
        expectBack(compositor, seen, status, preview.output(), 1.4f);
    }
    {
        const std::size_t seen = compositor.events().size();
        ZentorRun hold(folder_, {"gamma", "hold", "--all", "0.8", "--interval", "0.1"});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        const auto held = [&] {
            const std::vector<std::string> events = eventsSince(compositor, seen);
            return std::find(events.begin(), events.end(), "set") != events.end();
        };
        while (!held() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // While the hold holds the output's gamma, a reset can't reach it
        // and says why; the hold goes on.
        ZentorRun reset(folder_, {"gamma", "reset"});
        EXPECT_EQ(reset.finish(), 1) << reset.output();
        EXPECT_NE(reset.output().find("held by another program"), std::string::npos)
            << reset.output();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const int status = hold.finish(SIGINT);
        expectBack(compositor, seen, status, hold.output(), 0.8f);
    }
    // Nothing of zentor's is left on the output: a reset finds the
    // compositor's own ramp in force, the way back, and sets nothing.
    const std::size_t seen = compositor.events().size();
    ZentorRun reset(folder_, {"gamma", "reset"});
    EXPECT_EQ(reset.finish(), 0) << reset.output();
    EXPECT_NE(reset.output().find("gamma ramp reset to"), std::string::npos) << reset.output();
    const std::vector<std::string> events = eventsSince(compositor, seen);
    EXPECT_EQ(std::count(events.begin(), events.end(), "set"), 0);
    EXPECT_EQ(std::count(events.begin(), events.end(), "refused"), 0);
}
#endif

}  // namespace
}  // namespace zentor::test
