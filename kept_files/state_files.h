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
#include <vector>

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
// file or the new one and never a part: a file of its own beside it
// (named after it, within the folder's limit on names), written, flushed to
// the disk and renamed over it. Creates the folder. Throws StateError.
void writeStateFile(const std::filesystem::path &path, const std::string &text);

// The same in a folder that must exist, for a file the user named: one
// that is there and not a regular file (a folder, a FIFO) is refused. A
// symbolic link stays: on Linux the file it leads to is replaced (one that
// leads nowhere is refused, as cp refuses it), on Windows it is refused. A
// file this user may not write is refused as cp refuses it, although its
// folder would let a new file take its name. Throws StateError, "FAILURE
// PATH: why".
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

// Removes the files that saves of `path` left when their run was killed
// (its temporary files, PATH.tmp-*, beside the file a link leads to). A
// save still writing marks its file, which is left alone, so this is safe
// with no lock held. What can't be removed is returned in words, for a
// warning: it is no reason to stop.
std::vector<std::string> removeLeftovers(const std::filesystem::path &path);

// Renames a damaged or unreadable file (a folder, a FIFO, a link that
// leads nowhere) to PATH.damaged-<UTC time>, never over another; the new
// path. Throws StateError.
std::filesystem::path setAside(const std::filesystem::path &path);

// ---- what the platforms' files share (state_files.cpp) ----

// The longest name the folder takes.
std::size_t nameLimit(const std::filesystem::path &folder);

// The file a save of `path` replaces: the one a symbolic link leads to, or
// `path` itself. `why`, when given, tells a link that can't be written
// through (and `path` itself is returned).
std::filesystem::path savedFile(const std::filesystem::path &path, std::string *why);

// What the temporary files of a save of `file` are named: "NAME.tmp-"
// followed by eight hexadecimal digits, NAME cut (at a character's
// boundary) where the whole would pass the folder's limit.
std::filesystem::path::string_type leftoverPrefix(const std::filesystem::path &file);
std::filesystem::path temporaryFile(const std::filesystem::path &file, std::uint32_t random);

// Removes one temporary file a save left, unless a save still writes it;
// why it can't be removed, if it can't.
std::optional<std::string> removeLeftover(const std::filesystem::path &leftover);

}  // namespace zentor::common
