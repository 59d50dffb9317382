#include "tools/zentor/descriptors.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cwchar>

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

bool openWriteChannel(WriteChannel &channel)
{
    // Anonymous pipes carry bytes only; a named one, of this process alone
    // (one instance, connected at once), carries messages.
    wchar_t name[64];
    std::swprintf(name, 64, L"\\\\.\\pipe\\zentor-%lu-library-text", GetCurrentProcessId());
    const HANDLE reader = CreateNamedPipeW(
        name, PIPE_ACCESS_INBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
        65536, 0, nullptr);
    if (reader == INVALID_HANDLE_VALUE)
        return false;
    const HANDLE writer =
        CreateFileW(name, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    const int fd = writer == INVALID_HANDLE_VALUE
                       ? -1
                       : ::_open_osfhandle(reinterpret_cast<intptr_t>(writer), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        if (writer != INVALID_HANDLE_VALUE)
            CloseHandle(writer);
        CloseHandle(reader);
        return false;
    }
    channel.reader = reinterpret_cast<std::intptr_t>(reader);
    channel.writer = fd;
    return true;
}

std::vector<std::string> takeWrites(const WriteChannel &channel)
{
    const HANDLE reader = reinterpret_cast<HANDLE>(channel.reader);
    std::vector<std::string> writes;
    DWORD waiting = 0, message = 0;
    // Only what is there already: a read would wait for more.
    while (PeekNamedPipe(reader, nullptr, 0, nullptr, &waiting, &message) && waiting > 0) {
        std::string text(message > 0 ? message : waiting, '\0');
        DWORD got = 0;
        if (!ReadFile(reader, text.data(), static_cast<DWORD>(text.size()), &got, nullptr) &&
            GetLastError() != ERROR_MORE_DATA)
            break;
        text.resize(got);
        writes.push_back(std::move(text));
    }
    return writes;
}

// The library's writer makes "\r\n" of each "\n", as a text-mode stream does.
const char *const libraryLineEnd = "\r\r\n";

// A missing standard handle is no descriptor slot that a later open takes.
void openStandardStreams() {}

void catchOtherInterruptions(void (*handler)(int))
{
    interruptionHandler = handler;
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

}  // namespace zentor::cli::descriptors
