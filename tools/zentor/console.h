// The process's console as zentor uses it: a channel for the JSON document
// that the library's own prints can't reach, output that fails honestly,
// names made safe for a terminal, interruption by the user, and pauses that
// an interruption cuts short.
#pragma once

#include "kept_files/printable.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <string_view>

namespace zentor::cli {

// The output could not be written (a closed pipe, a full disk): the run
// ends with exit status 1 and says nothing more, as there is no one to tell.
struct OutputFailed {};

// Flushes what was printed; throws OutputFailed when it did not get out.
void flushOutput();

// While it lives, the process's standard output (the stream the library
// prints its diagnostic lines on) goes to standard error, and documents go
// to the original standard output, one per line.
class DocumentChannel {
public:
    DocumentChannel();
    ~DocumentChannel();
    DocumentChannel(const DocumentChannel &) = delete;
    DocumentChannel &operator=(const DocumentChannel &) = delete;

    // Bytes that are not UTF-8 become U+FFFD. Throws OutputFailed.
    void write(const nlohmann::json &document);

private:
    int documentFd_ = -1;
};

using common::printable;

// Tells why the run can't go on: "zentor: WORDS" on stderr, and with a
// channel the document with WORDS as its "error". Returns exit status 1;
// throws OutputFailed.
int reportError(DocumentChannel *channel, nlohmann::json document, const std::string &words);

// Runs `call`, an export that prints diagnostic lines naming a display,
// with the process's standard output caught; what it printed, with the
// names' control characters escaped, for the caller to print.
std::string libraryOutput(const std::function<void()> &call);

// From now on, Ctrl+C, SIGTERM and the platform's other ends from outside
// (descriptors.h) end waits instead of the process, so that what runs can
// finish properly.
void catchInterruptions();

// Waits `seconds`; false when an interruption ended the wait early.
bool pause(double seconds);

}  // namespace zentor::cli
