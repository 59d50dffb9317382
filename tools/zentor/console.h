// The process's console as zentor uses it: a channel for the JSON document
// that the library's own prints can't reach, interruption by the user, and
// pauses that an interruption cuts short.
#pragma once

#include <nlohmann/json.hpp>

namespace zentor::cli {

// While it lives, the process's standard output (the stream the library
// prints its diagnostic lines on) goes to standard error, and documents go
// to the original standard output, one per line.
class DocumentChannel {
public:
    DocumentChannel();
    ~DocumentChannel();
    DocumentChannel(const DocumentChannel &) = delete;
    DocumentChannel &operator=(const DocumentChannel &) = delete;

    void write(const nlohmann::json &document);

private:
    int documentFd_ = -1;
};

// From now on, Ctrl+C and SIGTERM end waits instead of the
// process, so that what runs can finish properly.
void catchInterruptions();
bool interrupted();

// Waits `seconds`; false when an interruption ended the wait early.
bool pause(double seconds);

}  // namespace zentor::cli
