#include "kept_files/state_files.h"

#include "kept_files/printable.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>
#include <utility>

namespace zentor::common {

namespace fs = std::filesystem;

namespace {

std::string reason(int error)
{
    return std::strerror(error);
}

// Closes a descriptor when it goes out of scope.
struct Descriptor {
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

const char *kindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "a special file";
}

void createFolder(const fs::path &folder)
{
    std::error_code code;
    fs::create_directories(folder, code);
    if (code)
        throw StateError("cannot create the folder " + pathText(folder) + ": " + code.message());
}

bool writeAll(int fd, const std::string &text)
{
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t got = ::write(fd, text.data() + written, text.size() - written);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            errno = got == 0 ? EIO : errno;
            return false;
        }
        written += static_cast<std::size_t>(got);
    }
    return true;
}

// Whether `line`, from /proc/PID/fdinfo/FD ("lock:\t1: OFDLCK ADVISORY
// WRITE -1 00:2e:1234 0 EOF"), is a lock on the file `self` is.
bool locksFile(const std::string &line, const struct stat &self)
{
    std::istringstream fields(line);
    std::string label, number, type, mode, access, pid, file;
    fields >> label >> number >> type >> mode >> access >> pid >> file;
    unsigned deviceMajor = 0, deviceMinor = 0;
    unsigned long inode = 0;
    return label == "lock:" &&
           std::sscanf(file.c_str(), "%x:%x:%lu", &deviceMajor, &deviceMinor, &inode) == 3 &&
           inode == self.st_ino && deviceMajor == major(self.st_dev) &&
           deviceMinor == minor(self.st_dev);
}

bool holdsLock(const std::string &pid, const struct stat &self)
{
    const std::string folder = "/proc/" + pid + "/fdinfo";
    DIR *descriptors = ::opendir(folder.c_str());
    if (descriptors == nullptr)
        return false;
    bool found = false;
    while (const dirent *entry = ::readdir(descriptors)) {
        std::ifstream info(folder + "/" + entry->d_name);
        std::string line;
        while (!found && std::getline(info, line))
            found = locksFile(line, self);
        if (found)
            break;
    }
    ::closedir(descriptors);
    return found;
}

// The process that holds a lock on the file `fd` is open on, in words.
// An open file description's lock names no process (/proc/locks says -1),
// so the holder is the process one of whose descriptors holds it; only
// granted locks are listed there. Looked for once, when the wait is over.
std::string lockHolder(int fd)
{
    struct stat self {};
    DIR *processes = ::opendir("/proc");
    if (::fstat(fd, &self) != 0 || processes == nullptr) {
        if (processes != nullptr)
            ::closedir(processes);
        return "another process";
    }
    const std::string own = std::to_string(::getpid());
    std::string holder;
    while (const dirent *entry = ::readdir(processes)) {
        const std::string pid = entry->d_name;
        if (pid.find_first_not_of("0123456789") == std::string::npos && pid != own &&
            holdsLock(pid, self)) {
            holder = pid;
            break;
        }
    }
    ::closedir(processes);
    if (holder.empty())
        return "another process";
    std::ifstream commandFile("/proc/" + holder + "/cmdline", std::ios::binary);
    std::string command((std::istreambuf_iterator<char>(commandFile)),
                        std::istreambuf_iterator<char>());
    while (!command.empty() && command.back() == '\0')
        command.pop_back();
    for (char &c : command)
        if (c == '\0')
            c = ' ';
    return "process " + holder + (command.empty() ? "" : " (" + printable(command) + ")");
}

struct flock wholeFile()
{
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    return whole;  // from 0 to the end, however far that goes
}

struct LockRequest {
    int fd;
    struct flock whole;
};

// Keeps nothing of its own on its stack, which a cancellation unwinds.
void *requestLock(void *request)
{
    LockRequest &asked = *static_cast<LockRequest *>(request);
    int error = 0;
    while (::fcntl(asked.fd, F_OFD_SETLKW, &asked.whole) != 0) {
        error = errno;
        if (error != EINTR)
            break;
        error = 0;
    }
    // Granted or refused: too late to be cancelled.
    ::pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    return reinterpret_cast<void *>(static_cast<std::intptr_t>(error));
}

// The lock of an open file description, waited for in the kernel's queue
// until `wait` is over: 0, ETIMEDOUT or why it was refused. The request
// blocks in a thread of its own, cancelled when the time is up (F_OFD_SETLKW
// is a cancellation point), so nothing handles a signal of ours. Like
// flock, this lock belongs to the description: two opens in one process
// exclude each other, and closing the descriptor releases it.
int lockFor(int fd, std::chrono::milliseconds wait)
{
    struct flock whole = wholeFile();
    if (::fcntl(fd, F_OFD_SETLK, &whole) == 0)
        return 0;
    if (errno != EAGAIN && errno != EACCES)
        return errno;
    LockRequest request{fd, whole};
    pthread_t waiter;
    const int made = ::pthread_create(&waiter, nullptr, requestLock, &request);
    if (made != 0)
        return made;
    timespec deadline {};
    ::clock_gettime(CLOCK_MONOTONIC, &deadline);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait);
    deadline.tv_sec += static_cast<time_t>(seconds.count());
    deadline.tv_nsec += static_cast<long>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(wait - seconds).count());
    if (deadline.tv_nsec >= 1000000000) {
        ++deadline.tv_sec;
        deadline.tv_nsec -= 1000000000;
    }
    void *result = nullptr;
    if (::pthread_clockjoin_np(waiter, &result, CLOCK_MONOTONIC, &deadline) != 0) {
        ::pthread_cancel(waiter);
        ::pthread_join(waiter, &result);
    }
    // A cancelled request may still have been granted: the caller closes
    // the descriptor, which releases it.
    return result == PTHREAD_CANCELED ? ETIMEDOUT
                                      : static_cast<int>(reinterpret_cast<std::intptr_t>(result));
}

// When the lock file was last marked by a holder.
timespec lastTaken(int fd)
{
    struct stat status {};
    ::fstat(fd, &status);
    return status.st_ctim;
}

}  // namespace

std::optional<fs::path> stateFolder()
{
    // Relative values are to be ignored, by the XDG base directory rules.
    const char *stateHome = std::getenv("XDG_STATE_HOME");
    if (stateHome != nullptr && stateHome[0] == '/')
        return fs::path(stateHome) / "zentor";
    const char *home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/')
        return fs::path(home) / ".local" / "state" / "zentor";
    return std::nullopt;
}

const char *const stateFolderWords =
    "$XDG_STATE_HOME/zentor/ (by default ~/.local/state/zentor/)";

const char *const noStateFolder =
    "neither XDG_STATE_HOME nor HOME says where zentor's state folder is";

std::string pathText(const fs::path &path)
{
    return path.string();
}

StateFileText readStateFile(const fs::path &path)
{
    // Not blocking: a FIFO in the file's place opens at once, and is refused.
    Descriptor file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    if (file.fd < 0) {
        if (errno == ENOENT)
            return {};
        throw StateError("cannot read " + pathText(path) + ": " + reason(errno));
    }
    struct stat status {};
    if (::fstat(file.fd, &status) != 0)
        throw StateError("cannot read " + pathText(path) + ": " + reason(errno));
    if (!S_ISREG(status.st_mode))
        throw StateError("cannot read " + pathText(path) + ": it is " + kindOf(status.st_mode) +
                         ", not a regular file");
    StateFileText result{StateFileText::Found::tooLarge, {}};
    if (static_cast<std::uintmax_t>(status.st_size) > stateFileLimit)
        return result;
    // One byte more than the limit tells a file that grew since fstat.
    std::string text(stateFileLimit + 1, '\0');
    std::size_t used = 0;
    while (used < text.size()) {
        const ssize_t got = ::read(file.fd, text.data() + used, text.size() - used);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw StateError("cannot read " + pathText(path) + ": " + reason(errno));
        if (got == 0)
            break;
        used += static_cast<std::size_t>(got);
    }
    if (used > stateFileLimit)
        return result;
    text.resize(used);
    return {StateFileText::Found::text, std::move(text)};
}

void writeStateFile(const fs::path &path, const std::string &text)
{
    createFolder(path.parent_path());
    replaceFile(path, text, "cannot save");
}

std::size_t nameLimit(const fs::path &folder)
{
    const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    return limit > 0 ? static_cast<std::size_t>(limit) : NAME_MAX;
}

fs::path savedFile(const fs::path &path, std::string *why)
{
    struct stat link {};
    if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode))
        return path;
    char *target = ::realpath(path.c_str(), nullptr);
    if (target == nullptr) {
        if (why != nullptr)
            *why = errno == ENOENT ? "it is a symbolic link to a file that does not exist"
                                   : "it is a symbolic link: " + reason(errno);
        return path;
    }
    fs::path file(target);
    std::free(target);
    return file;
}

namespace {

// Marks a save's own file as being written, with a lock that ends with the
// run: a run tidying leftovers leaves it alone. False when the name was
// tidied away between its creation and the mark.
bool markWriting(int fd, const fs::path &name)
{
    struct flock whole = wholeFile();
    struct stat opened {}, named {};
    return ::fcntl(fd, F_OFD_SETLK, &whole) == 0 && ::fstat(fd, &opened) == 0 &&
           ::lstat(name.c_str(), &named) == 0 && opened.st_ino == named.st_ino &&
           opened.st_dev == named.st_dev;
}

}  // namespace

void replaceFile(const fs::path &path, const std::string &text, const std::string &failure)
{
    const auto fail = [&](const std::string &why) {
        return StateError(failure + " " + pathText(path) + ": " + why);
    };
    std::string linkRefused;
    const fs::path file = savedFile(path, &linkRefused);
    if (!linkRefused.empty())
        throw fail(linkRefused);
    // A file saved over keeps the mode its owner gave it.
    struct stat old {};
    const bool exists = ::stat(file.c_str(), &old) == 0;
    if (exists && !S_ISREG(old.st_mode))
        throw fail(std::string("it is ") + kindOf(old.st_mode) + ", not a regular file");
    if (exists && ::faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) != 0)
        throw fail(reason(errno));
    // A name no other run uses, created here and now: nothing planted under
    // it is written through, and overlapping runs never share one.
    std::random_device random;
    fs::path aside;
    Descriptor written;
    for (int attempt = 0; written.fd < 0; ++attempt) {
        aside = temporaryFile(file, random());
        written.fd = ::open(aside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (written.fd < 0 && (errno != EEXIST || attempt == 100))
            throw fail(reason(errno));
        if (written.fd >= 0 && !markWriting(written.fd, aside)) {
            if (attempt == 100)
                throw fail("its temporary files are removed as they are made");
            ::close(std::exchange(written.fd, -1));
        }
    }
    if (exists)
        ::fchmod(written.fd, old.st_mode & 07777);
    // Renamed while still marked, then closed: the data is on the disk by then.
    int error = writeAll(written.fd, text) && ::fsync(written.fd) == 0 ? 0 : errno;
    if (error == 0 && ::rename(aside.c_str(), file.c_str()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(aside.c_str());
        throw fail(reason(error));
    }
}

std::optional<std::string> removeLeftover(const fs::path &leftover)
{
    const auto cannot = [&](const std::string &why) {
        return "cannot remove " + pathText(leftover) + ": " + why;
    };
    struct stat named {};
    if (::lstat(leftover.c_str(), &named) != 0)
        return errno == ENOENT ? std::nullopt : std::optional(cannot(reason(errno)));
    if (!S_ISREG(named.st_mode))
        return cannot(std::string("it is ") + kindOf(named.st_mode) + ", which no save leaves");
    Descriptor file{::open(leftover.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    if (file.fd >= 0) {
        struct flock whole = wholeFile();
        whole.l_type = F_RDLCK;
        struct stat opened {};
        if (::fcntl(file.fd, F_OFD_SETLK, &whole) != 0 && (errno == EAGAIN || errno == EACCES))
            return std::nullopt;  // a save writes it now
        if (::fstat(file.fd, &opened) != 0 || opened.st_ino != named.st_ino ||
            opened.st_dev != named.st_dev)
            return std::nullopt;  // another file took the name meanwhile
    }
    if (::unlink(leftover.c_str()) != 0 && errno != ENOENT)
        return cannot(reason(errno));
    return std::nullopt;
}

StateLock::StateLock(const fs::path &path)
{
    createFolder(path.parent_path());
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    handle_ = fd;
    if (fd < 0)
        throw StateError("cannot lock " + pathText(path) + ": " + reason(errno));
    const timespec before = lastTaken(fd);
    const auto wait = lockWait();
    const int error = lockFor(fd, wait);
    if (error != 0) {
        std::string words = reason(error);
        if (error == ETIMEDOUT) {
            const timespec now = lastTaken(fd);
            words = now.tv_sec == before.tv_sec && now.tv_nsec == before.tv_nsec
                        ? lockHolder(fd) + " has held it for " + waitWords(wait)
                        : "it was busy for " + waitWords(wait) +
                              ", taken by one run after another";
        }
        ::close(fd);
        throw StateError("cannot lock " + pathText(path) + ": " + words);
    }
    // Marks the lock taken (its change time, not its content), which tells
    // a waiter that gives up a busy lock from one held all along.
    ::futimens(fd, nullptr);
}

StateLock::~StateLock()
{
    // Closing the descriptor releases its description's lock.
    ::close(static_cast<int>(handle_));
}

fs::path setAside(const fs::path &path)
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    // Never over a file set aside before: a rename that refuses to replace
    // (it moves a folder, a FIFO or a link as well), or where the file system
    // has none, a link under the new name, then the damaged name goes.
    for (int copy = 1;; ++copy) {
        std::string suffix = ".damaged-";
        suffix += stamp;
        if (copy > 1) {
            suffix += '-';
            suffix += std::to_string(copy);
        }
        fs::path aside = path;
        aside += suffix;
        int moved = ::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE);
        if (moved != 0 && (errno == EINVAL || errno == ENOSYS) &&
            (moved = ::link(path.c_str(), aside.c_str())) == 0)
            ::unlink(path.c_str());
        if (moved == 0)
            return aside;
        if (errno != EEXIST || copy == 100)
            throw StateError("cannot set " + pathText(path) + " aside: " + reason(errno));
    }
}

}  // namespace zentor::common
