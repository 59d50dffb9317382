#include "tools/zentor/descriptors.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace zentor::cli::descriptors {

namespace {

constexpr int standardOutput = 1;

void (*interruptionHandler)(int) = nullptr;

BOOL WINAPI onConsoleEvent(DWORD event)
{
    // Ctrl+C is the run time's SIGINT already.
    if (event == CTRL_C_EVENT || interruptionHandler == nullptr)
        return FALSE;
    interruptionHandler(0);
    // Past a close, logoff or shutdown event's handler the process ends:
    // this one waits while the run puts back what it must and exits.
    if (event != CTRL_BREAK_EVENT)
        Sleep(5000);
    return TRUE;
}

}  // namespace

int duplicate(int fd)
{
    return ::_dup(fd);
}

int moveStandardOutput(int fd)
{
    const int result = ::_dup2(fd, standardOutput);
    if (result >= 0)
        SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(standardOutput)));
    return result;
}

void close(int fd)
{
    ::_close(fd);
}

long write(int fd, const char *bytes, std::size_t size)
{
    return ::_write(fd, bytes, static_cast<unsigned>(size));
}

long read(int fd, char *bytes, std::size_t size)
{
    return ::_read(fd, bytes, static_cast<unsigned>(size));
}

bool pipe(int ends[2])
{
    return ::_pipe(ends, 65536, _O_BINARY | _O_NOINHERIT) == 0;
}

// A missing standard handle is no descriptor slot that a later open takes.
void openStandardStreams() {}

void catchOtherInterruptions(void (*handler)(int))
{
    interruptionHandler = handler;
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

std::string asPrinted(std::string text)
{
    // The library wrote its line ends in text-mode form; printed again through
    // zentor's text-mode stdout they would be doubled once more.
    std::string lines;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            lines += text[i];
    return lines;
}

}  // namespace zentor::cli::descriptors
