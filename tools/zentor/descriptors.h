// The descriptor calls console.cpp needs, one file per platform
// (descriptors_linux.cpp, descriptors_windows.cpp): POSIX's names and the
// Windows C run time's underscored ones do the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zentor::cli::descriptors {

int duplicate(int fd);
// Points descriptor 1 at `fd`. The library writes to the process's standard
// output itself, past any stdio: on Windows that is the standard output
// handle, moved with the descriptor rather than left to the run time.
int moveStandardOutput(int fd);
void close(int fd);
// What one write moved; 0 or less when it failed.
long write(int fd, const char *bytes, std::size_t size);
// Opens descriptors 0, 1 and 2 on the null device where they are closed:
// otherwise the next file opened (a lock, a kept file) would take the slot,
// and what is printed would land in it.
void openStandardStreams();
// Makes the platform's other ends of a run from outside call `handler`
// instead: a closed terminal (SIGHUP) and SIGQUIT; a console's Ctrl+Break,
// close, logoff and shutdown events.
void catchOtherInterruptions(void (*handler)(int));
// A channel that keeps each write apart: a sequenced-packet socket, on
// Windows a message-mode pipe. What the library writes arrives text by
// text, so the line end that closes a text is told from one inside a
// monitor's name.
struct WriteChannel {
    int writer = -1;            // the descriptor the writes go to
    std::intptr_t reader = -1;  // the platform's own end that reads them
};
// False when there is none.
bool openWriteChannel(WriteChannel &channel);
// The writes made to the channel since it was last read, each whole, in
// order; it never waits for more.
std::vector<std::string> takeWrites(const WriteChannel &channel);
// The library's "\r\n" as its writer makes bytes of it.
extern const char *const libraryLineEnd;

}  // namespace zentor::cli::descriptors
