// The Linux library's gamma family on a real X server (a dummy Xorg of its
// own): wall time and X round trips of initMainGAMMARAMP and
// adjustMainGAMMARAMP, beside `xrandr --output DUMMY0 --gamma R:G:B` run as
// a process, the tool a user would reach for. Round trips are counted by a
// proxy display in front of the server; times are taken without it.
// Prints a Markdown table; exits non-zero when an export's round trips are
// not the same on every call, or not the depth of what its requests depend
// on: a capture asks for the primary and the outputs, then each output's
// information, then the CRTC's (3); a fresh load first sets the connection
// up and asks for RandR (5); an adjustment sends the ramp and learns whether
// it was taken (1).
//
// Usage: linux_gamma_bench [calls]   (1000 by default; xrandr runs a tenth)
#include "ZentorOptimizer.h"
#include "support/x_proxy.h"
#include "support/x_server.h"
#include "support/loaded_module.h"

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

using zentor::test::LoadedModule;
using zentor::test::XProxy;
using zentor::test::XServer;
using Clock = std::chrono::steady_clock;

struct Figures {
    double medianUs, minUs;
    std::set<long> roundTrips;  // one value when every call made as many
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

template <typename Call>
Figures times(long calls, const Call &call)
{
    std::vector<double> taken;
    for (long i = 0; i < calls; ++i) {
        const auto start = Clock::now();
        call();
        taken.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    return {median(taken), *std::min_element(taken.begin(), taken.end()), {}};
}

template <typename Call>
std::set<long> roundTrips(const XProxy &proxy, const Call &call)
{
    std::set<long> counts;
    for (int i = 0; i < 20; ++i) {
        const long before = proxy.roundTrips();
        call();
        counts.insert(proxy.roundTrips() - before);
    }
    return counts;
}

void xrandr(const char *gamma)
{
    const std::string command = std::string("xrandr --output DUMMY0 --gamma ") + gamma;
    const int status = std::system(command.c_str());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "'%s' failed\n", command.c_str());
        std::exit(1);
    }
}

std::string roundTripsText(const std::set<long> &counts)
{
    std::string text;
    for (const long count : counts)
        text += (text.empty() ? "" : ", ") + std::to_string(count);
    return text;
}

}  // namespace

int main(int argc, char **argv)
{
    const long calls = argc > 1 ? std::atol(argv[1]) : 1000;
    if (calls < 10) {
        std::fprintf(stderr, "usage: linux_gamma_bench [calls], at least 10\n");
        return 2;
    }
    const XServer server(ZENTOR_TEST_WORK_DIR);
    const XProxy proxy(server.display());

    struct Row {
        const char *what;
        Figures figures;
        long expectedRoundTrips = 0;  // 0 for what isn't the library's
    };
    std::vector<Row> rows;
    {
        // Each export on a module loaded once, as a host calls them over and
        // over; its first call opened the connection. The round trips are
        // counted on a second load, connected through the proxy.
        const auto measureExport = [&](const char *what, long expected, auto call) {
            Figures figures{};
            setenv("DISPLAY", server.display().c_str(), 1);
            {
                const LoadedModule m;
                ZENTOR_RESOLVE_EXPORT(m, initMainGAMMARAMP)();
                figures = times(calls, [&] { call(m); });
            }
            setenv("DISPLAY", proxy.display().c_str(), 1);
            const LoadedModule m;
            ZENTOR_RESOLVE_EXPORT(m, initMainGAMMARAMP)();
            figures.roundTrips = roundTrips(proxy, [&] { call(m); });
            ZENTOR_RESOLVE_EXPORT(m, adjustMainGAMMARAMP)(1.0f, 1.0f, 1.0f, 1.0f);
            rows.push_back({what, figures, expected});
        };
        measureExport("`initMainGAMMARAMP`", 3, [](const LoadedModule &m) {
            ZENTOR_RESOLVE_EXPORT(m, initMainGAMMARAMP)();
        });
        measureExport("`adjustMainGAMMARAMP`(2.2, 2.2, 2.2, 0.9)", 1, [](const LoadedModule &m) {
            ZENTOR_RESOLVE_EXPORT(m, adjustMainGAMMARAMP)(2.2f, 2.2f, 2.2f, 0.9f);
        });
    }
    {
        // The first capture of a fresh load: the libraries and the
        // connection too.
        const auto freshCapture = [] {
            const LoadedModule m;
            ZENTOR_RESOLVE_EXPORT(m, initMainGAMMARAMP)();
        };
        setenv("DISPLAY", server.display().c_str(), 1);
        Figures first = times(std::max(calls / 10, 10L), freshCapture);
        setenv("DISPLAY", proxy.display().c_str(), 1);
        first.roundTrips = roundTrips(proxy, freshCapture);
        rows.push_back({"`initMainGAMMARAMP`, first call of a fresh load (with its load and unload)", first, 5});
    }
    {
        long run = 0;
        const auto xrandrOnce = [&run] { xrandr(++run % 2 == 0 ? "1:1:1" : "1.1:1.1:1.1"); };
        setenv("DISPLAY", server.display().c_str(), 1);
        Figures figures = times(std::max(calls / 10, 10L), xrandrOnce);
        setenv("DISPLAY", proxy.display().c_str(), 1);
        figures.roundTrips = roundTrips(proxy, xrandrOnce);
        xrandr("1:1:1");
        rows.push_back({"`xrandr --output DUMMY0 --gamma R:G:B` as a process", figures});
    }

    std::printf("| what | median | fastest | X round trips per call |\n|---|---|---|---|\n");
    bool fixed = true;
    for (const Row &row : rows) {
        std::printf("| %s | %.1f µs | %.1f µs | %s |\n", row.what, row.figures.medianUs,
                    row.figures.minUs, roundTripsText(row.figures.roundTrips).c_str());
        if (row.expectedRoundTrips != 0 &&
            row.figures.roundTrips != std::set<long>{row.expectedRoundTrips}) {
            std::fprintf(stderr, "%s: %s round trips, not %ld on every call\n", row.what,
                         roundTripsText(row.figures.roundTrips).c_str(), row.expectedRoundTrips);
            fixed = false;
        }
    }
    return fixed ? 0 : 1;
}
