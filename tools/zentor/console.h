// The process's console as zentor uses it: the library's own text caught
// and passed on to stderr, a channel for the JSON document that the
// library's prints can't reach, output that fails honestly, names made safe
// for a terminal, interruption by the user, and pauses that an
// interruption cuts short.
#pragma once

#include "kept_files/printable.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace zentor::cli {

// The output could not be written (a closed pipe, a full disk): the run
// ends with exit status 1 and says nothing more, as there is no one to tell.
struct OutputFailed {};

// Flushes what was printed; throws OutputFailed when it did not get out.
void flushOutput();

// While it lives, the process's standard output goes to standard error, and
// documents go to the original standard output, one per line: even where
// the library's text can't be caught (a platform without the channel
// LibraryCall uses), it never reaches the document.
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

// "zentor: warning: WORDS" on stderr: something the user should know, which
// doesn't stop the run.
void warn(const std::string &words);

// While it lives, what the library writes to the process's standard output
// (its diagnostic text, descriptor 1 past any stdio) goes to a channel of
// zentor's instead; at its end each line of it goes to stderr as
// "ZentorOptimizer: LINE", so stdout holds zentor's own lines alone.
// Library.cpp wraps every export in one.
class LibraryCall {
public:
    LibraryCall();
    ~LibraryCall();
    LibraryCall(const LibraryCall &) = delete;
    LibraryCall &operator=(const LibraryCall &) = delete;

private:
    int saved_ = -1;  // descriptor 1 as it was
};

// From now on, Ctrl+C, SIGTERM and the platform's other ends from outside
// (descriptors.h) end waits instead of the process, so that what runs can
// finish properly.
void catchInterruptions();

// Waits `seconds`; false when an interruption ended the wait early.
bool pause(double seconds);

}  // namespace zentor::cli
