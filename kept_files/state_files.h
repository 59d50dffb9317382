// Files a program keeps between runs (zentor its way back, the simulated
// machine its state): where zentor's live, how they are read (with limits),
// written (in one piece), locked and set aside.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace zentor::common {

// A kept file that can't be used as it stands: unreadable, unwritable or
// locked. The message names the file and the reason.
struct StateError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// $XDG_STATE_HOME/zentor (by default ~/.local/state/zentor) on Linux,
// %LOCALAPPDATA%\zentor on Windows; none when nothing says where that is.
std::optional<std::filesystem::path> stateFolder();
// Why there is none, in words.
extern const char *const noStateFolder;
// Where it is, in words for the help.
extern const char *const stateFolderWords;

// A path as UTF-8 text, for messages and documents.
std::string pathText(const std::filesystem::path &path);

// No file zentor keeps comes near this.
inline constexpr std::size_t stateFileLimit = 1024 * 1024;

struct StateFileText {
    enum class Found { text, missing, tooLarge } found = Found::missing;
    std::string text;
};

// A regular file of at most stateFileLimit bytes. Throws StateError when it
// can't be read: no permission, not a regular file (a FIFO is never waited
// on, a device never read), a read error.
StateFileText readStateFile(const std::filesystem::path &path);

// Replaces the file's content in one piece, so that a reader sees the old
// file or the new one and never a part: a file of its own beside it,
// written, flushed to the disk and renamed over it. Creates the folder.
// Throws StateError.
void writeStateFile(const std::filesystem::path &path, const std::string &text);

// The same in a folder that must exist, for a file the user named: one
// that is there and not a regular file (a folder, a FIFO) is refused.
// Throws StateError, "FAILURE PATH: why".
void replaceFile(const std::filesystem::path &path, const std::string &text,
                 const std::string &failure);

// The exclusive lock that a change holds from its read to its write, on
// the file `path` (created empty, its content never written), waited for
// as a blocking request, served as the lock frees up, for up to ten
// seconds. Throws StateError when it can't be had: when the time runs out,
// the process that held it all along by name, or that it was busy with
// one run after another.
class StateLock {
public:
    explicit StateLock(const std::filesystem::path &path);
    ~StateLock();
    StateLock(const StateLock &) = delete;
    StateLock &operator=(const StateLock &) = delete;

private:
    std::intptr_t handle_;
};

// How long a lock is waited for: ten seconds, or, for tests alone, the
// milliseconds ZENTOR_TEST_LOCK_WAIT_MS says. And that time in words.
std::chrono::milliseconds lockWait();
std::string waitWords(std::chrono::milliseconds wait);

// Removes the files a save of `path` left when its run was killed
// (PATH.tmp-*). Every save happens under the lock, so one that a holder of
// the lock finds is no other run's work in progress. Throws StateError.
void removeLeftovers(const std::filesystem::path &path);

// Renames a damaged file to PATH.damaged-<UTC time>, never over another;
// the new path. Throws StateError.
std::filesystem::path setAside(const std::filesystem::path &path);

}  // namespace zentor::common
