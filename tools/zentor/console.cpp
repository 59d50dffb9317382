#include "tools/zentor/console.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>

#include <fcntl.h>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#define ZENTOR_DUP _dup
#define ZENTOR_DUP2 _dup2
#define ZENTOR_CLOSE _close
#define ZENTOR_WRITE ::_write
#define ZENTOR_READ ::_read
#else
#include <unistd.h>
#define ZENTOR_DUP dup
#define ZENTOR_DUP2 dup2
#define ZENTOR_CLOSE close
#define ZENTOR_WRITE ::write
#define ZENTOR_READ ::read
#endif

namespace zentor::cli {

namespace {

constexpr int standardOutput = 1;
constexpr int standardError = 2;

volatile std::sig_atomic_t interruption = 0;

// Points descriptor 1 at `fd`. The library writes to the process's standard
// output itself, past any stdio: on Windows that is the standard output
// handle, moved with the descriptor here rather than left to the run time.
int moveStandardOutput(int fd)
{
    const int result = ZENTOR_DUP2(fd, standardOutput);
#if defined(_WIN32)
    if (result >= 0)
        SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(standardOutput)));
#endif
    return result;
}

extern "C" void onInterruption(int)
{
    interruption = 1;
}

}  // namespace

DocumentChannel::DocumentChannel()
{
    std::fflush(stdout);
    documentFd_ = ZENTOR_DUP(standardOutput);
    if (documentFd_ >= 0)
        moveStandardOutput(standardError);
}

DocumentChannel::~DocumentChannel()
{
    if (documentFd_ < 0)
        return;
    std::fflush(stdout);
    moveStandardOutput(documentFd_);
    ZENTOR_CLOSE(documentFd_);
}

void flushOutput()
{
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        throw OutputFailed{};
}

void DocumentChannel::write(const nlohmann::json &document)
{
    std::fflush(stdout);
    // A GPU's name may be cut inside a character, or not be UTF-8 at all.
    const std::string text =
        document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    const int target = documentFd_ >= 0 ? documentFd_ : standardOutput;
    std::size_t written = 0;
    while (written < text.size()) {
        const auto got = ZENTOR_WRITE(target, text.data() + written,
                                      static_cast<unsigned>(text.size() - written));
        if (got <= 0)
            throw OutputFailed{};
        written += static_cast<std::size_t>(got);
    }
}

std::string printable(std::string_view text, bool keepLineEnds)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        char escape[8];
        if (keepLineEnds && c == '\r' && next == '\n') {
            out += "\r\n";
            ++i;
        } else if (c < 0x20 || c == 0x7F) {
            std::snprintf(escape, sizeof escape, "\\x%02x", c);
            out += escape;
        } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
            // The C1 controls, U+0080 to U+009F, in UTF-8: a terminal may act
            // on them as on ESC.
            std::snprintf(escape, sizeof escape, "\\u%04x", next);
            out += escape;
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string libraryOutput(const std::function<void()> &call)
{
    std::fflush(stdout);
    int ends[2];
#if defined(_WIN32)
    const bool piped = _pipe(ends, 65536, _O_BINARY | _O_NOINHERIT) == 0;
#else
    const bool piped = pipe2(ends, O_CLOEXEC) == 0;
#endif
    const int saved = piped ? ZENTOR_DUP(standardOutput) : -1;
    if (saved < 0 || moveStandardOutput(ends[1]) < 0) {
        // Not caught, the text still goes out, unescaped.
        if (piped) {
            ZENTOR_CLOSE(ends[0]);
            ZENTOR_CLOSE(ends[1]);
        }
        if (saved >= 0)
            ZENTOR_CLOSE(saved);
        call();
        return {};
    }
    ZENTOR_CLOSE(ends[1]);
    // A line or two: far less than the pipe holds, so the call never waits
    // for a reader.
    call();
    std::fflush(stdout);
    moveStandardOutput(saved);
    ZENTOR_CLOSE(saved);
    std::string text;
    char chunk[4096];
    for (;;) {
        const auto got = ZENTOR_READ(ends[0], chunk, sizeof chunk);
        if (got <= 0)
            break;
        text.append(chunk, static_cast<std::size_t>(got));
    }
    ZENTOR_CLOSE(ends[0]);
#if defined(_WIN32)
    // The library wrote its line ends in text-mode form; printed again through
    // zentor's text-mode stdout they would be doubled once more.
    std::string lines;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            lines += text[i];
    text = std::move(lines);
#endif
    return printable(text, true);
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
