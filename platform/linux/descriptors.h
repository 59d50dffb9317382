// The module's own descriptors sit at 3 or above: a host that closed its
// standard input, output or error and opens one of them again must not find
// the module's socket there (and write its text into the X connection).
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <array>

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

// While it lives, the standard descriptors that are closed are held open on
// /dev/null, so that a library asked to open something (a bus connection)
// gets a descriptor above them.
class StandardStreamsHeld {
public:
    StandardStreamsHeld()
    {
        for (int fd = 0; fd <= STDERR_FILENO; ++fd)
            if (fcntl(fd, F_GETFD) < 0) {
                const int held = open("/dev/null", O_RDWR | O_CLOEXEC);
                if (held >= 0 && held != fd) {
                    close(held);  // another thread took the slot meanwhile
                    continue;
                }
                held_[static_cast<std::size_t>(fd)] = held;
            }
    }
    ~StandardStreamsHeld()
    {
        for (const int fd : held_)
            if (fd >= 0)
                close(fd);
    }
    StandardStreamsHeld(const StandardStreamsHeld &) = delete;
    StandardStreamsHeld &operator=(const StandardStreamsHeld &) = delete;

private:
    std::array<int, 3> held_{-1, -1, -1};
};

}  // namespace zentor::platform
