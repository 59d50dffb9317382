#include "tools/zentor/descriptors.h"

#include <fcntl.h>
#include <unistd.h>

namespace zentor::cli::descriptors {

int duplicate(int fd)
{
    return ::dup(fd);
}

int moveStandardOutput(int fd)
{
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

std::string asPrinted(std::string text)
{
    return text;
}

}  // namespace zentor::cli::descriptors
