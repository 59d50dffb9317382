// A display of its own in front of an X server: it passes every byte
// through, counts the round trips its clients make (a turn from sending to
// being answered), and can end its clients' connections as a server that
// dies in the middle of a client's request does. libxcb looks for the end
// of the stream before it writes, so a server that is simply gone is
// noticed without a write; one that goes between that look and the write
// makes the write fail.
//
// Its display number is taken in the abstract socket namespace, where
// libxcb looks first on Linux; nothing is made on the file system.
#pragma once

#include "support/display_range.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zentor::test {

class XProxy {
public:
    // `server`: the display to stand in front of, ":N".
    explicit XProxy(const std::string &server) : upstream_(socketName(std::stoi(server.substr(1))))
    {
        for (const int number : proxyNumbers()) {
            if (listener_ >= 0)
                break;
            // A server starting on the number holds its lock before its sockets.
            if (access(("/tmp/.X" + std::to_string(number) + "-lock").c_str(), F_OK) == 0)
                continue;
            const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const sockaddr_un address = abstractAddress(number);
            if (bind(fd, reinterpret_cast<const sockaddr *>(&address), addressLength(number)) ==
                    0 &&
                listen(fd, 8) == 0) {
                listener_ = fd;
                number_ = number;
            } else {
                close(fd);
            }
        }
        if (listener_ < 0 || pipe2(wake_.data(), O_CLOEXEC) != 0 ||
            pipe2(done_.data(), O_CLOEXEC) != 0)
            throw std::runtime_error("no display number free for the proxy");
        thread_ = std::thread([this] { run(); });
    }
    XProxy(const XProxy &) = delete;
    XProxy &operator=(const XProxy &) = delete;
    ~XProxy()
    {
        command('q');
        thread_.join();
        for (const Pair &pair : pairs_) {
            close(pair.client);
            close(pair.server);
        }
        close(listener_);
        for (const int fd : {wake_[0], wake_[1], done_[0], done_[1]})
            close(fd);
    }

    std::string display() const { return std::string(":").append(std::to_string(number_)); }

    // Round trips so far, over all clients.
    long roundTrips() const { return roundTrips_.load(); }

    // From now on the clients' writes fail (EPIPE, and SIGPIPE where it is
    // not blocked); a moment later their connections end.
    void cut() { command('c'); }

private:
    struct Pair {
        int client, server;
        bool answered = true;  // the server spoke last
        bool cut = false;
    };

    // Where libxcb looks for display N, in the abstract namespace: the
    // path's bytes after a leading zero byte.
    static std::string socketName(int number)
    {
        std::string name = "/tmp/.X11-unix/X";
        name += std::to_string(number);
        return name;
    }
    static sockaddr_un abstractAddress(int number)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string name = socketName(number);
        std::memcpy(address.sun_path + 1, name.data(), name.size());
        return address;
    }
    static socklen_t addressLength(int number)
    {
        return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 +
                                      socketName(number).size());
    }

    void command(char what)
    {
        const std::lock_guard<std::mutex> lock(commandLock_);
        if (write(wake_[1], &what, 1) != 1)
            throw std::runtime_error("the proxy is gone");
        char done = 0;
        if (read(done_[0], &done, 1) != 1)
            throw std::runtime_error("the proxy did not answer");
    }

    int connectUpstream() const
    {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, upstream_.data(), upstream_.size());
        if (connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }

    // Passes what `from` has to `to`; false when either end closed.
    static bool pass(int from, int to)
    {
        std::array<char, 65536> buffer;
        const ssize_t got = read(from, buffer.data(), buffer.size());
        if (got <= 0)
            return false;
        for (ssize_t sent = 0; sent < got;) {
            const ssize_t n = send(to, buffer.data() + sent, static_cast<std::size_t>(got - sent),
                                   MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += n;
        }
        return true;
    }

    void drop(std::size_t index)
    {
        close(pairs_[index].client);
        close(pairs_[index].server);
        pairs_.erase(pairs_.begin() + static_cast<std::ptrdiff_t>(index));
    }

    void run()
    {
        for (;;) {
            std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
            for (const Pair &pair : pairs_) {
                fds.push_back({pair.cut ? -1 : pair.client, POLLIN, 0});
                fds.push_back({pair.cut ? -1 : pair.server, POLLIN, 0});
            }
            const bool anyCut = std::any_of(pairs_.begin(), pairs_.end(),
                                            [](const Pair &pair) { return pair.cut; });
            const int ready = poll(fds.data(), fds.size(), anyCut ? cutEndsAfterMs : -1);
            if (ready == 0)
                for (std::size_t i = pairs_.size(); i-- > 0;)
                    if (pairs_[i].cut)
                        drop(i);
            if (ready <= 0)
                continue;
            if (fds[0].revents != 0) {
                char what = 0;
                if (read(wake_[0], &what, 1) == 1 && what == 'c')
                    for (Pair &pair : pairs_) {
                        shutdown(pair.client, SHUT_RD);
                        pair.cut = true;
                    }
                const char done = 1;
                if (write(done_[1], &done, 1) != 1 || what == 'q')
                    return;
                continue;
            }
            if (fds[1].revents & POLLIN) {
                const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                const int server = client < 0 ? -1 : connectUpstream();
                if (server >= 0)
                    pairs_.push_back(Pair{client, server});
                else if (client >= 0)
                    close(client);
                continue;
            }
            for (std::size_t i = pairs_.size(); i-- > 0;) {
                Pair &pair = pairs_[i];
                const pollfd &fromClient = fds[2 + 2 * i];
                const pollfd &fromServer = fds[3 + 2 * i];
                bool open = true;
                if (fromClient.revents != 0) {
                    open = pass(pair.client, pair.server);
                    pair.answered = false;
                }
                if (open && fromServer.revents != 0) {
                    // Counted before the answer is passed on: the client
                    // may read the count as soon as it has it.
                    if (!pair.answered)
                        ++roundTrips_;
                    pair.answered = true;
                    open = pass(pair.server, pair.client);
                }
                if (!open)
                    drop(i);
            }
        }
    }

    // Long enough for the client to write after it found its socket open.
    static constexpr int cutEndsAfterMs = 300;

    std::string upstream_;
    int number_ = 0;
    int listener_ = -1;
    std::array<int, 2> wake_{-1, -1};
    std::array<int, 2> done_{-1, -1};
    std::mutex commandLock_;
    std::vector<Pair> pairs_;
    std::atomic<long> roundTrips_{0};
    std::thread thread_;
};

}  // namespace zentor::test
