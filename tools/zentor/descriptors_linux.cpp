#include "tools/zentor/descriptors.h"

#include <fcntl.h>
#include <sys/socket.h>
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

bool openWriteChannel(WriteChannel &channel)
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
        return false;
    // Only the library writes, only zentor reads. A library that wrote more
    // than the socket holds loses the rest rather than waiting for good.
    ::shutdown(ends[0], SHUT_WR);
    ::shutdown(ends[1], SHUT_RD);
    ::fcntl(ends[1], F_SETFL, ::fcntl(ends[1], F_GETFL) | O_NONBLOCK);
    channel.reader = ends[0];
    channel.writer = ends[1];
    return true;
}

std::vector<std::string> takeWrites(const WriteChannel &channel)
{
    std::vector<std::string> writes;
    // Far more than the library's longest text: one receive takes one write.
    char bytes[4096];
    for (;;) {
        const ssize_t got =
            ::recv(static_cast<int>(channel.reader), bytes, sizeof bytes, MSG_DONTWAIT);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        writes.emplace_back(bytes, static_cast<std::size_t>(got));
    }
    return writes;
}

const char *const libraryLineEnd = "\r\n";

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

}  // namespace zentor::cli::descriptors
