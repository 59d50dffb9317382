/*
 * Keeps documents, printed text and the library's text apart by moving descriptor 1.
 * DocumentChannel points it at stderr and writes to a duplicate of the original; LibraryCall
 * points it at a channel for one call, then passes on what arrived. Buffered text lands wherever
 * descriptor 1 points when it is flushed, so stdout is flushed before each of them redirects it.
 * Signals only set a flag, which pause polls.
 */
#include "tools/zentor/console.h"

#include "tools/zentor/descriptors.h"
#include "tools/zentor/library_text.h"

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

// Nothing resets this, so after an interruption every later pause returns false at once.
volatile std::sig_atomic_t interruption = 0;

extern "C" void onInterruption(int)
{
    interruption = 1;
}

}  // namespace

DocumentChannel::DocumentChannel()
{
    std::fflush(stdout);
    // If this fails, nothing is moved and write falls back to descriptor 1.
    documentFd_ = descriptors::duplicate(standardOutput);
    if (documentFd_ >= 0)
        descriptors::moveStandardOutput(standardError);
}

DocumentChannel::~DocumentChannel()
{
    if (documentFd_ < 0)
        return;
    // Text still buffered belongs on stderr; flushed after the move, it would land among the
    // documents.
    std::fflush(stdout);
    descriptors::moveStandardOutput(documentFd_);
    descriptors::close(documentFd_);
}

void flushOutput()
{
    // ferror also catches an earlier flush that failed unchecked, when nothing is left to fail
    // now.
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
        // A write may take only part of the text, so the next one starts where it stopped. Zero
        // counts as failure, or the loop could spin forever.
        const long got = descriptors::write(target, text.data() + written, text.size() - written);
        if (got <= 0)
            throw OutputFailed{};
        written += static_cast<std::size_t>(got);
    }
}

// The words are escaped for the terminal only; in the document JSON does its own escaping.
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

void warn(const std::string &words)
{
    std::fflush(stdout);
    std::fprintf(stderr, "zentor: warning: %s\n", printable(words).c_str());
}

namespace {

// Opened once, for every call: none when the platform has none, and the
// library's text then goes out as it writes it.
const descriptors::WriteChannel *libraryChannel()
{
    static descriptors::WriteChannel channel;
    static const bool opened = descriptors::openWriteChannel(channel);
    return opened ? &channel : nullptr;
}

}  // namespace

LibraryCall::LibraryCall()
{
    const descriptors::WriteChannel *channel = libraryChannel();
    if (channel == nullptr)
        return;
    // What zentor printed so far goes out before, where it belongs.
    std::fflush(stdout);
    saved_ = descriptors::duplicate(standardOutput);
    // When the move fails, saved_ goes back to -1 so that the destructor restores and reads
    // nothing.
    if (saved_ >= 0 && descriptors::moveStandardOutput(channel->writer) < 0) {
        descriptors::close(saved_);
        saved_ = -1;
    }
}

LibraryCall::~LibraryCall()
{
    if (saved_ < 0)
        return;
    descriptors::moveStandardOutput(saved_);
    descriptors::close(saved_);
    const std::vector<std::string> lines =
        libraryLines(descriptors::takeWrites(*libraryChannel()), descriptors::libraryLineEnd);
    if (lines.empty())
        return;
    std::fflush(stdout);
    // Like zentor's warnings, this text can't change how the run ends.
    for (const std::string &line : lines)
        std::fprintf(stderr, "ZentorOptimizer: %s\n", line.c_str());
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
    // The flag is looked at before the time, so pause(0) doesn't wait but still reports an
    // interruption.
    while (interruption == 0) {
        const auto now = clock::now();
        if (now >= end)
            return true;
        // Short sleeps bound how late the flag is seen: 120 ms are slept as about 50, 50 and 20.
        std::this_thread::sleep_for(std::min<clock::duration>(end - now, std::chrono::milliseconds(50)));
    }
    return false;
}

}  // namespace zentor::cli
