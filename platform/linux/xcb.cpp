#include "platform/linux/xcb.h"

#include "platform/linux/descriptors.h"
#include "platform/linux/randr_replies.h"

#include <X11/X.h>
#include <X11/Xauth.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace zentor::platform::xcb {

#define ZENTOR_XCB_REQUIRED(member, symbol) r.required(member, #symbol);
#define ZENTOR_XCB_OPTIONAL(member, symbol) r.optional(member, #symbol);

void Core::resolve(SymbolResolver &r)
{
    ZENTOR_XCB_CORE(ZENTOR_XCB_REQUIRED)
}

void RandR::resolve(SymbolResolver &r)
{
    ZENTOR_XCB_RANDR(ZENTOR_XCB_REQUIRED, ZENTOR_XCB_OPTIONAL)
}

#undef ZENTOR_XCB_REQUIRED
#undef ZENTOR_XCB_OPTIONAL

int Deadline::remainingMs() const
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end_ - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

bool Display::failed() const
{
    return failed_ || x.connectionHasError(connection) != 0;
}

bool Display::awaitAnswer(unsigned int sequence, const Deadline &deadline, void **reply,
                          xcb_generic_error_t **error) const
{
    *reply = nullptr;
    *error = nullptr;
    if (failed() || x.flush(connection) <= 0)
        return false;
    const int fd = x.fileDescriptor(connection);
    for (;;) {
        // Reads what has come without blocking; 1 once the answer is known.
        if (x.pollForReply(connection, sequence, reply, error) != 0)
            return !failed();
        const int left = deadline.remainingMs();
        pollfd readable{fd, POLLIN, 0};
        const int ready = left > 0 ? poll(&readable, 1, left) : 0;
        if (ready == 0 || (ready < 0 && errno != EINTR)) {
            // The server is stopped or never answers: what it owes this
            // connection can't be told from what a later call would get.
            failed_ = true;
            return false;
        }
    }
}

Owned Display::reply(unsigned int sequence, const Deadline &deadline) const
{
    void *answer = nullptr;
    xcb_generic_error_t *error = nullptr;
    const bool answered = awaitAnswer(sequence, deadline, &answer, &error);
    Owned owned(answer, &std::free);
    std::free(error);
    if (!answered || error != nullptr)
        owned.reset();
    return owned;
}

bool Display::carriedOut(xcb_void_cookie_t cookie, const Deadline &deadline) const
{
    // The request has no reply: its error, if any, is in before the reply
    // to any request sent after it.
    const Owned sync = reply(x.getInputFocus(connection).sequence, deadline);
    if (!sync)
        return false;
    void *answer = nullptr;
    xcb_generic_error_t *error = nullptr;
    const bool known = x.pollForReply(connection, cookie.sequence, &answer, &error) != 0;
    std::free(answer);
    std::free(error);
    return known && error == nullptr && !failed();
}

namespace {

// RandR 1.3 brought the primary output and the current screen resources.
constexpr std::uint32_t randrMajor = 1;
constexpr std::uint32_t randrMinor = 3;

}  // namespace

bool Display::usable(const Deadline &deadline) const
{
    if (versionAsked_ == 0)
        return !failed();
    const Owned answer = reply(versionAsked_, deadline);
    versionAsked_ = 0;
    // The server serves a client the version it asked for.
    const auto version = answer ? randr::readVersion(randr::replyOf(answer.get())) : std::nullopt;
    if (!version || version->major != randrMajor || version->minor < randrMinor)
        failed_ = true;
    return !failed();
}

namespace {

// libXau, which reads the cookies the display manager left (XAUTHORITY, or
// ~/.Xauthority). Without it the connection offers none, which a server
// that asks for one refuses.
struct Xau {
    decltype(&::XauGetBestAuthByAddr) getBestAuthByAddr;
    decltype(&::XauDisposeAuth) disposeAuth;

    void resolve(SymbolResolver &r)
    {
        r.required(getBestAuthByAddr, "XauGetBestAuthByAddr");
        r.required(disposeAuth, "XauDisposeAuth");
    }
};

// Waits until `fd`, connecting without blocking, has connected.
bool connected(int fd, int result, const Deadline &deadline)
{
    if (result == 0)
        return true;
    if (errno != EINPROGRESS && errno != EAGAIN)
        return false;
    pollfd writable{fd, POLLOUT, 0};
    for (;;) {
        const int left = deadline.remainingMs();
        const int ready = left > 0 ? poll(&writable, 1, left) : 0;
        if (ready > 0)
            break;
        if (ready == 0 || errno != EINTR)
            return false;
    }
    int error = 0;
    socklen_t size = sizeof error;
    return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

// The server's local socket: its abstract name first, where Linux servers
// listen, then the file.
int connectLocal(int number, const Deadline &deadline)
{
    char path[64];
    const int length = std::snprintf(path, sizeof path, "/tmp/.X11-unix/X%d", number);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path)
        return -1;
    for (const bool abstract : {true, false}) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            return -1;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::size_t at = abstract ? 1 : 0;
        std::memcpy(address.sun_path + at, path, static_cast<std::size_t>(length));
        const auto size =
            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + at + length + (abstract ? 0 : 1));
        if (connected(fd, connect(fd, reinterpret_cast<const sockaddr *>(&address), size),
                      deadline))
            return fd;
        close(fd);
    }
    return -1;
}

// Port 6000 + n of `host`, each of its addresses in turn. The name is looked
// up by the system's resolver, which bounds its own waits.
int connectTcp(const std::string &host, int number, const Deadline &deadline)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    const std::string port = std::to_string(6000 + number);
    addrinfo *found = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0)
        return -1;
    int fd = -1;
    for (const addrinfo *a = found; a != nullptr && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0)
            continue;
        if (!connected(fd, connect(fd, a->ai_addr, a->ai_addrlen), deadline)) {
            close(fd);
            fd = -1;
            continue;
        }
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    freeaddrinfo(found);
    return fd;
}

// Where the cookie for this connection is filed: a local connection (and
// one to this machine's loopback) under the host's name, another under the
// server's address.
struct AuthAddress {
    unsigned short family = FamilyLocal;
    std::string address;
};

AuthAddress authAddress(int fd)
{
    AuthAddress where;
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &size) == 0) {
        if (peer.ss_family == AF_INET) {
            const auto &in = reinterpret_cast<const sockaddr_in &>(peer);
            if ((ntohl(in.sin_addr.s_addr) >> 24) != 127) {
                where.family = FamilyInternet;
                where.address.assign(reinterpret_cast<const char *>(&in.sin_addr), 4);
                return where;
            }
        } else if (peer.ss_family == AF_INET6) {
            const auto &in6 = reinterpret_cast<const sockaddr_in6 &>(peer);
            if (IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr)) {
                const auto *v4 = reinterpret_cast<const char *>(&in6.sin6_addr) + 12;
                if (static_cast<unsigned char>(v4[0]) != 127) {
                    where.family = FamilyInternet;
                    where.address.assign(v4, 4);
                    return where;
                }
            } else if (!IN6_IS_ADDR_LOOPBACK(&in6.sin6_addr)) {
                where.family = FamilyInternet6;
                where.address.assign(reinterpret_cast<const char *>(&in6.sin6_addr), 16);
                return where;
            }
        }
    }
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) == 0)
        where.address = name;
    return where;
}

// The cookie the display manager filed for this server, if any.
class Cookie {
public:
    Cookie(const Xau *xau, int fd, int number) : xau_(xau)
    {
        if (xau_ == nullptr)
            return;
        const AuthAddress where = authAddress(fd);
        const std::string display = std::to_string(number);
        static char magic[] = "MIT-MAGIC-COOKIE-1";
        char *types[] = {magic};
        const int lengths[] = {static_cast<int>(sizeof magic - 1)};
        found_ = xau_->getBestAuthByAddr(
            where.family, static_cast<unsigned short>(where.address.size()), where.address.data(),
            static_cast<unsigned short>(display.size()), display.data(), 1, types, lengths);
        if (found_ != nullptr)
            info_ = {found_->name_length, found_->name, found_->data_length, found_->data};
    }
    ~Cookie()
    {
        if (found_ != nullptr)
            xau_->disposeAuth(found_);
    }
    Cookie(const Cookie &) = delete;
    Cookie &operator=(const Cookie &) = delete;

    xcb_auth_info_t *info() { return found_ != nullptr ? &info_ : nullptr; }

private:
    const Xau *xau_;
    Xauth *found_ = nullptr;
    xcb_auth_info_t info_{};
};

// libxcb's set-up of a connection on `fd`, which reads the server's answer
// with no bound of its own: it runs on a thread of its own (with every
// signal blocked, so that none of the host's lands there), and a server that
// hasn't answered by the deadline finds its socket shut, which ends the
// set-up. libxcb owns `fd` from here on, failed or not.
xcb_connection_t *setUp(const Functions &x, int fd, xcb_auth_info_t *auth,
                        const Deadline &deadline)
{
    struct Attempt {
        std::mutex lock;
        std::condition_variable done;
        bool finished = false;
        xcb_connection_t *connection = nullptr;
    } attempt;
    const auto run = [&x, &attempt, fd, auth] {
        xcb_connection_t *made = x.connectToFd(fd, auth);
        const std::lock_guard<std::mutex> hold(attempt.lock);
        attempt.connection = made;
        attempt.finished = true;
        attempt.done.notify_one();
    };
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    std::optional<std::thread> thread;
    try {
        thread.emplace(run);
    } catch (...) {
        // No thread to be had: no set-up either.
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (!thread) {
        close(fd);
        return nullptr;
    }
    bool inTime = false;
    {
        std::unique_lock<std::mutex> hold(attempt.lock);
        inTime = attempt.done.wait_for(hold, std::chrono::milliseconds(deadline.remainingMs()),
                                       [&attempt] { return attempt.finished; });
    }
    if (!inTime)
        shutdown(fd, SHUT_RDWR);
    thread->join();
    if (!inTime && attempt.connection != nullptr) {
        x.disconnect(attempt.connection);
        return nullptr;
    }
    return attempt.connection;
}

// The root window of screen `number`, read from the set-up the server sent
// (no longer than its length says) as the iterator would, with each step
// checked.
std::optional<xcb_window_t> rootOf(const xcb_setup_t *setup, int number)
{
    if (setup == nullptr || number < 0)
        return std::nullopt;
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(setup);
    const std::size_t size = 8 + 4 * std::size_t{setup->length};
    std::size_t at = sizeof(xcb_setup_t) + ((std::size_t{setup->vendor_len} + 3) & ~std::size_t{3}) +
                     sizeof(xcb_format_t) * setup->pixmap_formats_len;
    for (int screen = 0; screen < setup->roots_len; ++screen) {
        if (at + sizeof(xcb_screen_t) > size)
            return std::nullopt;
        xcb_screen_t read;
        std::memcpy(&read, bytes + at, sizeof read);
        if (screen == number)
            return read.root;
        at += sizeof(xcb_screen_t);
        for (int depth = 0; depth < read.allowed_depths_len; ++depth) {
            if (at + sizeof(xcb_depth_t) > size)
                return std::nullopt;
            xcb_depth_t d;
            std::memcpy(&d, bytes + at, sizeof d);
            at += sizeof(xcb_depth_t) + sizeof(xcb_visualtype_t) * d.visuals_len;
        }
    }
    return std::nullopt;
}

class Session {
public:
    Session() = default;
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // At unload: the connection first, then the libraries it came from.
    ~Session() { close(); }

    const Display *display(const Deadline &deadline)
    {
        if (const Display *d = current(); d != nullptr && !d->failed())
            return d;
        close();
        const Functions *x = functions();
        if (x == nullptr)
            return nullptr;
        open(*x, deadline);
        return current();
    }

    const Display *current()
    {
        if (display_ && owner_ != getpid())
            letGoOfParents();
        return display_ ? &*display_ : nullptr;
    }

private:
    // Tried once per load: a library that is missing now stays missing.
    const Functions *functions()
    {
        const Core *core = xcbLibrary_.functions();
        const RandR *randr = core != nullptr ? randrLibrary_.functions() : nullptr;
        if (randr == nullptr)
            return nullptr;
        functions_ = Functions{*core, *randr};
        return &functions_;
    }

    void open(const Functions &x, const Deadline &deadline)
    {
        char *host = nullptr;
        int number = 0;
        int screen = 0;
        if (x.parseDisplay(nullptr, &host, &number, &screen) == 0)
            return;
        const std::string server = host != nullptr ? host : "";
        std::free(host);
        const bool local = server.empty() || server == "unix";
        const int fd = aboveStandardStreams(local ? connectLocal(number, deadline)
                                                  : connectTcp(server, number, deadline));
        if (fd < 0)
            return;
        Cookie cookie(xauLibrary_.functions(), fd, number);
        xcb_connection_t *connection = setUp(x, fd, cookie.info(), deadline);
        if (connection == nullptr)
            return;
        const std::optional<xcb_window_t> root = randrRoot(x, connection, screen, deadline);
        if (!root) {
            x.disconnect(connection);
            return;
        }
        // Answered with the first requests of the call that opened it.
        const unsigned int versionAsked =
            x.queryVersion(connection, randrMajor, randrMinor).sequence;
        display_.emplace(x, connection, *root, ++generation_, versionAsked);
        owner_ = getpid();
        struct stat socket {};
        fstat(x.fileDescriptor(connection), &socket);
        socketDevice_ = socket.st_dev;
        socketInode_ = socket.st_ino;
    }

    // The root window of the connection's screen, when the server has RandR.
    static std::optional<xcb_window_t> randrRoot(const Functions &x,
                                                 xcb_connection_t *connection, int screen,
                                                 const Deadline &deadline)
    {
        if (x.connectionHasError(connection) != 0)
            return std::nullopt;
        const std::optional<xcb_window_t> root = rootOf(x.getSetup(connection), screen);
        if (!root)
            return std::nullopt;
        // libxcb asks for the extension and waits without a bound; its answer
        // is in hand once that of a request sent after it has come.
        x.prefetchExtensionData(connection, x.randrId);
        const Display probe(x, connection, *root, 0, 0);
        if (!probe.reply(x.getInputFocus(connection).sequence, deadline))
            return std::nullopt;
        const xcb_query_extension_reply_t *extension = x.getExtensionData(connection, x.randrId);
        if (extension == nullptr || extension->present == 0)
            return std::nullopt;
        return root;
    }

    // In a child, the connection is its parent's: libxcb's disconnect would
    // shut the socket the parent still talks on. Its memory is given back
    // with the child's copy of the descriptor swapped for /dev/null first,
    // so that only the copy goes; when the child has put something else at
    // that number, the connection is only forgotten.
    void letGoOfParents()
    {
        const int fd = display_->x.fileDescriptor(display_->connection);
        struct stat now {};
        if (fstat(fd, &now) == 0 && now.st_dev == socketDevice_ && now.st_ino == socketInode_) {
            const int placeholder = ::open("/dev/null", O_RDWR | O_CLOEXEC);
            if (placeholder >= 0 && dup3(placeholder, fd, O_CLOEXEC) == fd)
                display_->x.disconnect(display_->connection);
            if (placeholder >= 0 && placeholder != fd)
                ::close(placeholder);
        }
        display_.reset();
    }

    void close()
    {
        if (current() != nullptr)
            display_->x.disconnect(display_->connection);
        display_.reset();
    }

    SystemLibrary<Core> xcbLibrary_{"libxcb.so.1", Attempts::once};
    SystemLibrary<RandR> randrLibrary_{"libxcb-randr.so.0", Attempts::once};
    SystemLibrary<Xau> xauLibrary_{"libXau.so.6", Attempts::once};
    Functions functions_{};
    std::optional<Display> display_;
    pid_t owner_ = 0;
    dev_t socketDevice_ = 0;  // the connection's socket, told from what a
    ino_t socketInode_ = 0;   // child may put at its number
    std::uint32_t generation_ = 0;
};

// The module's own, closed when it is unloaded.
Session session;

// Whether SIGPIPE is pending for this thread alone: what its own writes
// raise is, what kill() sends to the process is not. Where the kernel
// can't tell them apart for us, a pending one counts as this thread's: a
// SIGPIPE let through would end a host that never touched the signal.
bool sigpipePendingForThisThread()
{
    sigset_t pending;
    sigemptyset(&pending);
    if (sigpending(&pending) != 0 || sigismember(&pending, SIGPIPE) != 1)
        return false;
    FILE *status = std::fopen("/proc/thread-self/status", "re");
    if (status == nullptr)
        return true;
    char line[128];
    unsigned long long mask = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, status) != nullptr)
        found = std::sscanf(line, "SigPnd: %llx", &mask) == 1;
    std::fclose(status);
    return !found || (mask & (1ULL << (SIGPIPE - 1))) != 0;
}

}  // namespace

const Display *display(const Deadline &deadline)
{
    return session.display(deadline);
}

const Display *currentDisplay()
{
    return session.current();
}

QuietPipe::QuietPipe()
{
    wasPending_ = sigpipePendingForThisThread();
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    blocked_ = pthread_sigmask(SIG_BLOCK, &pipe, &previous_) == 0;
}

QuietPipe::~QuietPipe()
{
    if (!blocked_)
        return;
    // Taken from this thread's own pending signals first, where the writes
    // put theirs.
    if (!wasPending_ && sigpipePendingForThisThread()) {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        const timespec now{0, 0};
        sigtimedwait(&pipe, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

}  // namespace zentor::platform::xcb
