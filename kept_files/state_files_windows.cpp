/*
 * Loads, saves, locks and sets aside small state files through Win32 calls. A save goes from
 * writeStateFile, which makes the folder, to replaceFile, which writes a temporary file, flushes
 * it and renames it over the target, so that a failed write leaves the old content in place.
 * removeLeftover clears temporaries that an interrupted save left behind, and setAside renames a
 * file away under a time-stamped name. StateLock keeps processes apart by a lock on a file; none
 * of the other functions takes it, so holding it around a read and a later save is up to the
 * caller. Most failures are thrown as StateError with the path and the Windows error number.
 */
#include "kept_files/state_files.h"

#include "platform/seam.h"

#include <knownfolders.h>
#include <shlobj.h>

#include <cstdio>
#include <ctime>
#include <random>
#include <system_error>

namespace zentor::common {

namespace fs = std::filesystem;

namespace {

std::string reason(DWORD error)
{
    return "Windows error " + std::to_string(error);
}

// Closes a handle when it goes out of scope.
struct Handle {
    // The value CreateFileW returns on failure, so a failed open leaves nothing to close. The
    // struct must not be copied: both copies would close the same handle.
    HANDLE handle = INVALID_HANDLE_VALUE;
    ~Handle()
    {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    }
};

}  // namespace

std::optional<fs::path> stateFolder()
{
    PWSTR folder = nullptr;
    std::optional<fs::path> result;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &folder)))
        result = fs::path(folder) / L"zentor";
    // Runs on failure too: folder is then null, which CoTaskMemFree ignores.
    CoTaskMemFree(folder);
    return result;
}

const char *const noStateFolder = "the local application data folder is unknown";

const char *const stateFolderWords = "%LOCALAPPDATA%\\zentor\\ (the local application data folder)";

std::string pathText(const fs::path &path)
{
    // UTF-8 whatever the system's code page is; path.string() would convert to that code page and
    // can fail on characters it lacks.
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

StateFileText readStateFile(const fs::path &path)
{
    // Shares reading, writing and deleting, so that a reader does not make another process's open
    // of the same file fail.
    Handle file{CreateFileW(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (file.handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // A missing file or folder is an ordinary answer, a default-made result, not an exception.
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return {};
        throw StateError("cannot read " + pathText(path) + ": " + reason(error));
    }
    // A path can open something that is not on a disk, such as a pipe or the NUL device, where a
    // size means nothing.
    if (GetFileType(file.handle) != FILE_TYPE_DISK)
        throw StateError("cannot read " + pathText(path) + ": it is not a regular file");
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.handle, &size))
        throw StateError("cannot read " + pathText(path) + ": " + reason(GetLastError()));
    StateFileText result{StateFileText::Found::tooLarge, {}};
    if (size.QuadPart > static_cast<LONGLONG>(stateFileLimit))
        return result;
    // One byte more than the limit, because the file can grow after its size was asked. A file of
    // exactly stateFileLimit bytes leaves that byte unused, the next read gets 0 and the text is
    // accepted; if the byte gets filled, the file is reported as too large.
    std::string text(stateFileLimit + 1, '\0');
    std::size_t used = 0;
    while (used < text.size()) {
        DWORD got = 0;
        if (!ReadFile(file.handle, text.data() + used, static_cast<DWORD>(text.size() - used),
                      &got, nullptr))
            throw StateError("cannot read " + pathText(path) + ": " + reason(GetLastError()));
        if (got == 0)
            break;
        used += got;
    }
    if (used > stateFileLimit)
        return result;
    text.resize(used);
    return {StateFileText::Found::text, std::move(text)};
}

void writeStateFile(const fs::path &path, const std::string &text)
{
    std::error_code code;
    fs::create_directories(path.parent_path(), code);
    if (code)
        throw StateError("cannot save " + pathText(path) + ": " + code.message());
    replaceFile(path, text, "cannot save");
}

std::size_t nameLimit(const fs::path &)
{
    return MAX_PATH - 5;  // 255 UTF-16 units, as NTFS and FAT keep them
}

// Replacing the link's file would take the target's own rules (its
// folder's permissions, its volume): zentor leaves that to the user.
fs::path savedFile(const fs::path &path, std::string *why)
{
    // INVALID_FILE_ATTRIBUTES has all bits set, so without the comparison a path that doesn't
    // exist would pass for a link. The path comes back unchanged either way; only a filled why
    // tells the caller to refuse.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (why != nullptr && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        *why = "it is a symbolic link or junction, which zentor does not replace";
    return path;
}

// The checks come before the temporary file is made, so a refusal leaves nothing to clean up.
void replaceFile(const fs::path &path, const std::string &text, const std::string &failure)
{
    const auto fail = [&](const std::string &why) {
        return StateError(failure + " " + pathText(path) + ": " + why);
    };
    std::string linkRefused;
    savedFile(path, &linkRefused);
    if (!linkRefused.empty())
        throw fail(linkRefused);
    std::error_code code;
    if (fs::exists(path, code) && !fs::is_regular_file(path, code))
        throw fail("it is not a regular file");
    // As copy refuses it; Wine's rename would replace it without a word.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
        throw fail("it is read-only");
    std::random_device random;
    fs::path aside;
    Handle file;
    // Opened for nobody else: a run removing leftovers can't delete it while
    // it is written.
    for (int attempt = 0; file.handle == INVALID_HANDLE_VALUE; ++attempt) {
        // CREATE_NEW fails on a name already in use, so each attempt draws a new number. Only that
        // collision is retried, and the 101st (attempt 100) is thrown like other errors.
        aside = temporaryFile(path, random());
        file.handle = CreateFileW(aside.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file.handle == INVALID_HANDLE_VALUE &&
            (GetLastError() != ERROR_FILE_EXISTS || attempt == 100))
            throw fail(reason(GetLastError()));
    }
    DWORD written = 0;
    DWORD error = ERROR_SUCCESS;
    // The flush comes before the rename, so that the final name is not given to content still
    // waiting in the cache. A short write can count as a success for Windows and leave no error
    // code; ERROR_WRITE_FAULT then keeps it from passing as a good save.
    if (!WriteFile(file.handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
        written != text.size() || !FlushFileBuffers(file.handle)) {
        error = GetLastError();
        if (error == ERROR_SUCCESS)
            error = ERROR_WRITE_FAULT;
    }
    // The file was opened with no sharing, so the rename would fail while this handle is open.
    // Resetting the handle afterwards keeps the destructor from closing it twice.
    CloseHandle(file.handle);
    file.handle = INVALID_HANDLE_VALUE;
    if (error == ERROR_SUCCESS &&
        !MoveFileExW(aside.c_str(), path.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        error = GetLastError();
    if (error != ERROR_SUCCESS) {
        DeleteFileW(aside.c_str());
        throw fail(reason(error));
    }
}

// Returns a message for the caller to report, or nothing when the file is removed, already gone or
// in use.
std::optional<std::string> removeLeftover(const fs::path &leftover)
{
    const DWORD attributes = GetFileAttributesW(leftover.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return std::nullopt;
    const std::string cannot = "cannot remove " + pathText(leftover) + ": ";
    if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
        return cannot + "it is a folder or a link, which no save leaves";
    if (DeleteFileW(leftover.c_str()))
        return std::nullopt;
    const DWORD error = GetLastError();
    // A save writes it now, or it went meanwhile.
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_FILE_NOT_FOUND)
        return std::nullopt;
    return cannot + reason(error);
}

StateLock::StateLock(const fs::path &path)
{
    std::error_code code;
    fs::create_directories(path.parent_path(), code);
    if (code)
        throw StateError("cannot create the folder " + pathText(path.parent_path()) + ": " +
                         code.message());
    // All sharing is allowed so that rivals can open the file too and meet only at the lock.
    // FILE_FLAG_OVERLAPPED lets LockFileEx return while the request is pending, which makes a time
    // limit possible.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        throw StateError("cannot lock " + pathText(path) + ": " + reason(GetLastError()));
    // A blocking request, bounded by the event's wait.
    FILETIME before{};
    GetFileTime(file, nullptr, nullptr, &before);
    const auto wait = lockWait();
    OVERLAPPED request{};
    // Manual reset, so that the event stays signalled after the first wait for
    // GetOverlappedResult, which may wait on it again.
    request.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD error = request.hEvent != nullptr ? ERROR_SUCCESS : GetLastError();
    // Locks one byte at offset 0, which may lie past the end of an empty file.
    if (error == ERROR_SUCCESS &&
        !LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &request)) {
        error = GetLastError();
        if (error == ERROR_IO_PENDING) {
            error = ERROR_SUCCESS;
            DWORD unused = 0;
            if (WaitForSingleObject(request.hEvent, static_cast<DWORD>(wait.count())) !=
                WAIT_OBJECT_0) {
                // Cancelling only asks. GetOverlappedResult then waits until the request has
                // really ended, since Windows still uses request, which lives on this stack. If
                // the lock was granted just as the time ran out, the error stays WAIT_TIMEOUT and
                // closing the file gives the lock up.
                CancelIoEx(file, &request);
                error = WAIT_TIMEOUT;
            }
            if (!GetOverlappedResult(file, &request, &unused, TRUE) && error == ERROR_SUCCESS)
                error = GetLastError();
        }
    }
    if (request.hEvent != nullptr)
        CloseHandle(request.hEvent);
    if (error != ERROR_SUCCESS) {
        std::string words = reason(error);
        if (error == WAIT_TIMEOUT) {
            FILETIME now{};
            // Each holder stamps the file on taking the lock. If the stamp read before the wait is
            // still there, one process held it throughout; if another run took it three seconds
            // into the wait, the times differ and the message says busy.
            GetFileTime(file, nullptr, nullptr, &now);
            words = CompareFileTime(&before, &now) == 0
                        ? "another process has held it for " + waitWords(wait)
                        : "it was busy for " + waitWords(wait) + ", taken by one run after another";
        }
        // Closed by hand, because a constructor that throws never gets its destructor run.
        CloseHandle(file);
        throw StateError("cannot lock " + pathText(path) + ": " + words);
    }
    // Marks the lock taken (its time, not its content), which tells a waiter
    // that gives up a busy lock from one held all along.
    FILETIME taken{};
    GetSystemTimeAsFileTime(&taken);
    SetFileTime(file, nullptr, nullptr, &taken);
    handle_ = reinterpret_cast<std::intptr_t>(file);
}

StateLock::~StateLock()
{
    // Closing the handle releases the lock.
    CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

fs::path setAside(const fs::path &path)
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_s(&utc, &now);
    // The stamp takes 16 characters (8 for the date, T, 6 for the time, Z), well within 32.
    wchar_t stamp[32];
    std::wcsftime(stamp, 32, L"%Y%m%dT%H%M%SZ", &utc);
    // Without MOVEFILE_REPLACE_EXISTING a rename never replaces a file set
    // aside before.
    for (int copy = 1;; ++copy) {
        fs::path aside = path;
        aside += L".damaged-";
        aside += stamp;
        // The first try has no number; a second file set aside within the same second ends in -2,
        // and so on up to -100. Errors other than a taken name are thrown at once, as another name
        // would not help.
        if (copy > 1)
            aside += L"-" + std::to_wstring(copy);
        if (MoveFileExW(path.c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH))
            return aside;
        const DWORD error = GetLastError();
        if ((error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) || copy == 100)
            throw StateError("cannot set " + pathText(path) + " aside: " + reason(error));
    }
}

}  // namespace zentor::common
