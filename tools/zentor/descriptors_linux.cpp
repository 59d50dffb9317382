/*
 * Hands the descriptor calls to their POSIX counterparts and passes failures on as negative
 * results or false, for the caller to check.
 */
#include "tools/zentor/descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace zentor::cli::descriptors {

int duplicate(int fd)
{
    return ::dup(fd);
}

int moveStandardOutput(int fd)
{
    // dup2 closes whatever descriptor 1 pointed at, so a caller that wants it back has to
    // duplicate it first.
    return ::dup2(fd, STDOUT_FILENO);
}

void close(int fd)
{
    ::close(fd);
}

long write(int fd, const char *bytes, std::size_t size)
{
    return ::write(fd, bytes, size);
}

long read(int fd, char *bytes, std::size_t size)
{
    return ::read(fd, bytes, size);
}

bool pipe(int ends[2])
{
    return ::pipe2(ends, O_CLOEXEC) == 0;
}

void openStandardStreams()
{
    // In order: the lowest free slot is the one open() takes.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF)
            ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
}

void catchOtherInterruptions(void (*handler)(int))
{
    std::signal(SIGHUP, handler);
    std::signal(SIGQUIT, handler);
}

std::string asPrinted(std::string text)
{
    // Linux streams don't translate line ends, so there is nothing to undo.
    return text;
}

}  // namespace zentor::cli::descriptors
