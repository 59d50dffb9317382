#include "tools/zentor/console.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#define ZENTOR_DUP _dup
#define ZENTOR_DUP2 _dup2
#define ZENTOR_CLOSE _close
#define ZENTOR_WRITE ::_write
#else
#include <unistd.h>
#define ZENTOR_DUP dup
#define ZENTOR_DUP2 dup2
#define ZENTOR_CLOSE close
#define ZENTOR_WRITE ::write
#endif

namespace zentor::cli {

namespace {

constexpr int standardOutput = 1;
constexpr int standardError = 2;

volatile std::sig_atomic_t interruption = 0;

extern "C" void onInterruption(int)
{
    interruption = 1;
}

}  // namespace

DocumentChannel::DocumentChannel()
{
    // The library writes to the process's standard output itself, past any
    // stdio: descriptor 1 is what must move, and on Windows the standard
    // output handle with it (not left to the run time's _dup2).
    std::fflush(stdout);
    documentFd_ = ZENTOR_DUP(standardOutput);
    if (documentFd_ < 0)
        return;
    ZENTOR_DUP2(standardError, standardOutput);
#if defined(_WIN32)
    SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(standardOutput)));
#endif
}

DocumentChannel::~DocumentChannel()
{
    if (documentFd_ < 0)
        return;
    std::fflush(stdout);
    ZENTOR_DUP2(documentFd_, standardOutput);
#if defined(_WIN32)
    SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(standardOutput)));
#endif
    ZENTOR_CLOSE(documentFd_);
}

void DocumentChannel::write(const nlohmann::json &document)
{
    std::fflush(stdout);
    const std::string text = document.dump() + "\n";
    const int target = documentFd_ >= 0 ? documentFd_ : standardOutput;
    std::size_t written = 0;
    while (written < text.size()) {
        const auto got = ZENTOR_WRITE(target, text.data() + written,
                                      static_cast<unsigned>(text.size() - written));
        if (got <= 0)
            return;
        written += static_cast<std::size_t>(got);
    }
}

void catchInterruptions()
{
    std::signal(SIGINT, onInterruption);
    std::signal(SIGTERM, onInterruption);
}

bool interrupted()
{
    return interruption != 0;
}

bool pause(double seconds)
{
    using clock = std::chrono::steady_clock;
    const auto end = clock::now() + std::chrono::duration_cast<clock::duration>(
                                        std::chrono::duration<double>(seconds));
    while (!interrupted()) {
        const auto now = clock::now();
        if (now >= end)
            return true;
        std::this_thread::sleep_for(std::min<clock::duration>(end - now, std::chrono::milliseconds(50)));
    }
    return false;
}

}  // namespace zentor::cli
