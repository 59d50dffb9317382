// The descriptor calls console.cpp needs, one file per platform
// (descriptors_linux.cpp, descriptors_windows.cpp): POSIX's names and the
// Windows C run time's underscored ones do the same.
#pragma once

#include <cstddef>
#include <string>

namespace zentor::cli::descriptors {

int duplicate(int fd);
// Points descriptor 1 at `fd`. The library writes to the process's standard
// output itself, past any stdio: on Windows that is the standard output
// handle, moved with the descriptor rather than left to the run time.
int moveStandardOutput(int fd);
void close(int fd);
// What one write or read moved; 0 or less when it failed.
long write(int fd, const char *bytes, std::size_t size);
long read(int fd, char *bytes, std::size_t size);
// A pipe whose ends no child inherits; false when there is none.
bool pipe(int ends[2]);
// Opens descriptors 0, 1 and 2 on the null device where they are closed:
// otherwise the next file opened (a lock, a kept file) would take the slot,
// and what is printed would land in it.
void openStandardStreams();
// Makes the platform's other ends of a run from outside call `handler`
// instead: a closed terminal (SIGHUP) and SIGQUIT; a console's Ctrl+Break,
// close, logoff and shutdown events.
void catchOtherInterruptions(void (*handler)(int));
// The library's text as zentor prints it again through its own stdout.
std::string asPrinted(std::string text);

}  // namespace zentor::cli::descriptors
