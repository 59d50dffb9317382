/*
 * Keeps apart the streams that share standard output by moving descriptor 1: to standard error
 * while a DocumentChannel lives, and into a pipe while libraryOutput runs a call. Stdio's buffer
 * doesn't move with the descriptor, so it is flushed before each move, or text would come out at
 * the wrong end. Interruptions only set a flag, which pause polls.
 */
#include "tools/zentor/console.h"

#include "tools/zentor/descriptors.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>

namespace zentor::cli {

namespace {

constexpr int standardOutput = 1;
constexpr int standardError = 2;

// A signal handler may portably write little more than this type. Nothing resets it, so after one
// interruption each later pause returns false at once.
volatile std::sig_atomic_t interruption = 0;

extern "C" void onInterruption(int)
{
    interruption = 1;
}

}  // namespace

DocumentChannel::DocumentChannel()
{
    std::fflush(stdout);
    documentFd_ = descriptors::duplicate(standardOutput);
    // Without a duplicate there would be no way back, so descriptor 1 stays put and write() uses
    // it directly.
    if (documentFd_ >= 0)
        descriptors::moveStandardOutput(standardError);
}

DocumentChannel::~DocumentChannel()
{
    if (documentFd_ < 0)
        return;
    std::fflush(stdout);
    descriptors::moveStandardOutput(documentFd_);
    descriptors::close(documentFd_);
}

void flushOutput()
{
    // A flush with an empty buffer succeeds even if an earlier write failed; ferror still
    // remembers that failure.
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
    // One write may take only part of the text, so the next resumes after the bytes already out.
    while (written < text.size()) {
        const long got = descriptors::write(target, text.data() + written, text.size() - written);
        if (got <= 0)
            throw OutputFailed{};
        written += static_cast<std::size_t>(got);
    }
}

int reportError(DocumentChannel *channel, nlohmann::json document, const std::string &words)
{
    std::fflush(stdout);
    std::fprintf(stderr, "zentor: %s\n", printable(words).c_str());
    if (channel != nullptr) {
        document["error"] = words;
        channel->write(document);
    }
    return 1;
}

std::string libraryOutput(const std::function<void()> &call)
{
    std::fflush(stdout);
    int ends[2];
    const bool piped = descriptors::pipe(ends);
    const int saved = piped ? descriptors::duplicate(standardOutput) : -1;
    if (saved < 0 || descriptors::moveStandardOutput(ends[1]) < 0) {
        // Not caught, the text still goes out, unescaped.
        if (piped) {
            descriptors::close(ends[0]);
            descriptors::close(ends[1]);
        }
        if (saved >= 0)
            descriptors::close(saved);
        call();
        return {};
    }
    // Reading ends only when no write end is left open. This closes one; the other is descriptor
    // 1, which moves back before the reading starts. With either open, the last read would wait
    // forever.
    descriptors::close(ends[1]);
    // A line or two: far less than the pipe holds, so the call never waits
    // for a reader.
    call();
    std::fflush(stdout);
    descriptors::moveStandardOutput(saved);
    descriptors::close(saved);
    std::string text;
    char chunk[4096];
    for (;;) {
        const long got = descriptors::read(ends[0], chunk, sizeof chunk);
        if (got <= 0)
            break;
        text.append(chunk, static_cast<std::size_t>(got));
    }
    descriptors::close(ends[0]);
    return printable(descriptors::asPrinted(std::move(text)), true);
}

void catchInterruptions()
{
    std::signal(SIGINT, onInterruption);
    std::signal(SIGTERM, onInterruption);
    descriptors::catchOtherInterruptions(onInterruption);
}

bool pause(double seconds)
{
    using clock = std::chrono::steady_clock;
    const auto end = clock::now() + std::chrono::duration_cast<clock::duration>(
                                        std::chrono::duration<double>(seconds));
    // Sleeps in slices of at most 50 ms so that the flag is noticed soon: 0.12 seconds become
    // about 50, 50 and 20 ms.
    while (interruption == 0) {
        const auto now = clock::now();
        if (now >= end)
            return true;
        std::this_thread::sleep_for(std::min<clock::duration>(end - now, std::chrono::milliseconds(50)));
    }
    return false;
}

}  // namespace zentor::cli
