// The module's own descriptors sit at 3 or above: a host that closed its
// standard input, output or error and opens one of them again must not find
// the module's socket there (and write its text into the X connection).
// sd-bus moves its own socket above them itself.
#pragma once

#include <fcntl.h>
#include <unistd.h>

namespace zentor::platform {

// `fd`, moved to 3 or above (close-on-exec) when it is below; -1 stays -1,
// and so does a descriptor that can't be moved (it is closed).
inline int aboveStandardStreams(int fd)
{
    if (fd < 0 || fd > STDERR_FILENO)
        return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    close(fd);
    return moved;
}

}  // namespace zentor::platform
