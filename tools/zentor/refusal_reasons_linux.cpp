/*
 * Finds the missing piece behind a refusal by probing the machine: environment variables, Unix
 * sockets, the session bus, NVML and the kernel driver's files. refusalReason picks the chain for
 * the family, and gamma has one chain for Wayland and one for X11. The scaling and gamma chains
 * test the basic pieces first, as the later probes build on them, and stop at the first that
 * explains the refusal. nullopt means that no explanation was found, not that the family works.
 * Whoever gets a descriptor from connectTo must close it.
 */
#include "tools/zentor/refusal_reasons.h"

#include "tools/zentor/session.h"

#include "platform/linux/bus_names.h"
#include "platform/linux/display_config.h"
#include "platform/linux/display_config_gamma.h"
#include "platform/linux/sd_bus.h"

#include <dlfcn.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>

namespace zentor::cli {

namespace {

// The desktops whose display configuration the scaling family speaks.
const char *const scalingDesktops = "GNOME";

// A variable set to nothing counts as unset, so a value returned here has at least one character
// and callers may look at its first.
std::optional<std::string> environmentValue(const char *name)
{
    const char *value = std::getenv(name);
    if (value == nullptr || *value == '\0')
        return std::nullopt;
    return std::string(value);
}

// A connected stream socket to the Unix socket at `path` (a leading '@'
// names an abstract one); -1 when nobody listens there.
int connectTo(const std::string &path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path must be shorter than sun_path, so the zeroed address still ends in a null after the
    // copy.
    if (path.empty() || path.size() >= sizeof address.sun_path)
        return -1;
    std::memcpy(address.sun_path, path.data(), path.size());
    // In an abstract name the first byte is null, in place of the '@' used in writing.
    if (path[0] == '@')
        address.sun_path[0] = '\0';
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // The length leaves out the terminating null, because every counted byte of an abstract name
    // belongs to the name. "/tmp/.X11-unix/X0" has 17 bytes, which with the 2 of the family makes
    // 19.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), length) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The program that listens on the connected socket, by its process's name.
std::optional<std::string> peerProgram(int fd)
{
    // For a connecting client, the kernel reports the process that called listen() on the socket.
    // A pid of 0 means that the process can't be seen from this pid namespace.
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.pid <= 0)
        return std::nullopt;
    // The kernel cuts comm to 15 characters, so a name compared with it must not be longer.
    std::ifstream comm("/proc/" + std::to_string(peer.pid) + "/comm");
    std::string name;
    if (!std::getline(comm, name) || name.empty())
        return std::nullopt;
    return name;
}

// The Wayland compositor's socket, as clients find it.
std::optional<std::string> waylandSocket()
{
    const auto display = environmentValue("WAYLAND_DISPLAY");
    if (!display)
        return std::nullopt;
    // An absolute WAYLAND_DISPLAY is the path itself; otherwise it is a name inside
    // XDG_RUNTIME_DIR, so "wayland-0" may become "/run/user/1000/wayland-0".
    if ((*display)[0] == '/')
        return display;
    const auto runtime = environmentValue("XDG_RUNTIME_DIR");
    return runtime ? std::optional(*runtime + "/" + *display) : std::nullopt;
}

bool waylandSession()
{
    // Either sign is enough, so a session can count as Wayland with WAYLAND_DISPLAY unset;
    // waylandSocket then has no path to give.
    return environmentValue("WAYLAND_DISPLAY") ||
           environmentValue("XDG_SESSION_TYPE") == std::optional<std::string>("wayland");
}

// Connects only to learn who listens and sends nothing. No path, no listener and no readable name
// all give nullopt.
std::optional<std::string> programAt(const std::optional<std::string> &socket)
{
    if (!socket)
        return std::nullopt;
    const int fd = connectTo(*socket);
    if (fd < 0)
        return std::nullopt;
    auto program = peerProgram(fd);
    ::close(fd);
    return program;
}

// What a session without sd-bus or without a session bus lacks; nullopt
// when the bus is there.
std::optional<std::string> sessionBusMissing()
{
    // Without the library no bus can be reached, so this is asked before the bus itself.
    if (platform::sdbus::functions() == nullptr)
        return std::string("libsystemd.so.0, through which the session bus is reached, can't be "
                           "loaded");
    if (platform::sdbus::sessionBus() != nullptr)
        return std::nullopt;
    if (environmentValue("DBUS_SESSION_BUS_ADDRESS"))
        return std::string("the session bus that DBUS_SESSION_BUS_ADDRESS names can't be reached");
    return std::string("there is no session bus (DBUS_SESSION_BUS_ADDRESS is not set, and "
                       "XDG_RUNTIME_DIR holds none)");
}

bool gnomeServiceOffered()
{
    return platform::sdbus::nameOwner(platform::displayconfig::service).has_value();
}

std::optional<std::string> scalingReason()
{
    if (auto missing = sessionBusMissing())
        return missing;
    if (!gnomeServiceOffered())
        return std::string("display scaling on Linux needs ") + scalingDesktops +
               ", and this session's bus has no org.gnome.Mutter.DisplayConfig";
    return std::nullopt;
}

std::optional<std::string> waylandGammaReason()
{
    const std::optional<std::string> socket = waylandSocket();
    // A socket path exists only when WAYLAND_DISPLAY is set, so the value dereferenced in the
    // message is there.
    if (socket && !std::filesystem::exists(*socket))
        return "no Wayland compositor answers at WAYLAND_DISPLAY " +
               *environmentValue("WAYLAND_DISPLAY");
    const std::optional<std::string> compositor = programAt(socket);
    // KDE's compositor keeps the gamma ramp to itself; it is told by the
    // session's desktop or by the program that owns the Wayland socket.
    if (offersNoRamp(Session::current()) ||
        (compositor && std::string_view(*compositor).starts_with("kwin_wayland")))
        return std::string(noRampOffered);
    if (auto missing = sessionBusMissing())
        return "GNOME's compositor offers gamma over the session bus, and " + *missing;
    if (gnomeServiceOffered()) {
        // With the service and its gamma tables both present nothing is missing, so the refusal is
        // left unexplained.
        if (platform::gamma::displayConfigHasGammaTables())
            return std::nullopt;
        return std::string("GNOME's compositor") + (compositor ? " (" + *compositor + ")" : "") +
               " has no CRTC with a gamma table (a nested or headless session)";
    }
    return std::string("the Wayland compositor") + (compositor ? " (" + *compositor + ")" : "") +
           " offers no gamma ramp that this library can use";
}

// The X server's Unix socket for a local DISPLAY (":N", ":N.S", "unix:N").
std::optional<std::string> xSocket(const std::string &display)
{
    // The last colon splits host from number: ":0.1" has an empty host and, with the screen cut
    // off, the number 0. "localhost:10.0" names a host, so it has no Unix socket to probe and
    // gives nullopt.
    const auto colon = display.rfind(':');
    if (colon == std::string::npos)
        return std::nullopt;
    const std::string host = display.substr(0, colon);
    if (!host.empty() && host != "unix")
        return std::nullopt;
    std::string number = display.substr(colon + 1);
    number = number.substr(0, number.find('.'));
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return "/tmp/.X11-unix/X" + number;
}

// The reason the X server gives for refusing a new client, read from the
// first reply of a connection set-up (one without authorisation: a server
// at its client limit says so before it looks at any).
std::optional<std::string> setupRefusal(int fd)
{
    const std::array<std::uint8_t, 12> request = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // MSG_NOSIGNAL makes a server that has already hung up show as a failed send rather than as a
    // SIGPIPE that ends zentor.
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size()))
        return std::nullopt;
    // Status (0: Failed), the reason's length, versions, more length; the reason.
    const auto reasonLength = [](const std::string &reply) {
        // Through a signed char a length of 200 would come out as -56.
        return std::size_t{static_cast<unsigned char>(reply[1])};
    };
    std::string reply;
    std::array<char, 256> chunk{};
    pollfd waiting{fd, POLLIN, 0};
    // Eight bytes of header and a length byte of at most 255 bound the reply at 263 bytes. The
    // one-second timeout applies to each wait, not to the whole reply.
    while (reply.size() < 8 + 255 && ::poll(&waiting, 1, 1000) > 0) {
        const ssize_t got = ::recv(fd, chunk.data(), chunk.size(), 0);
        if (got <= 0)
            break;
        reply.append(chunk.data(), static_cast<std::size_t>(got));
        if (reply.size() >= 8 && reply.size() >= 8 + reasonLength(reply))
            break;
    }
    if (reply.size() < 8 || reply[0] != 0)
        return std::nullopt;
    // If the connection ended early, substr returns as much of the reason as arrived.
    return reply.substr(8, reasonLength(reply));
}

// Xwayland's sockets are made by the compositor that starts it (mutter,
// KDE's, wlroots' ones) or, started on its own, by Xwayland: never by an X
// server that owns a screen.
bool servedByXwayland(const std::optional<std::string> &program)
{
    // Names are matched whole, and each fits within comm's 15 characters.
    constexpr std::array<std::string_view, 7> owners = {
        "Xwayland", "mutter", "gnome-shell", "kwin_wayland", "sway", "weston", "labwc"};
    return program && std::find(owners.begin(), owners.end(), *program) != owners.end();
}

std::optional<std::string> x11GammaReason()
{
    const auto display = environmentValue("DISPLAY");
    if (!display)
        return std::string("no display server is reachable: DISPLAY is not set, and there is no "
                           "Wayland session");
    // A DISPLAY on another host, or one that can't be parsed, gives no reason rather than a wrong
    // one.
    const auto socket = xSocket(*display);
    if (!socket)
        return std::nullopt;
    int fd = connectTo(*socket);
    // An X server may listen on the abstract socket of the same name, so that is tried before
    // saying that nobody answers.
    if (fd < 0)
        fd = connectTo("@" + *socket);
    if (fd < 0)
        return "no X server answers at DISPLAY " + *display;
    // The reason is kept in a variable, not returned from the branches, so that every outcome
    // passes the close below.
    std::optional<std::string> reason;
    // This chain runs only when the environment shows no sign of Wayland, so a compositor behind
    // the socket means a Wayland session that isn't named. The peer is asked first because it
    // costs no traffic; setupRefusal writes to the connection.
    if (servedByXwayland(peerProgram(fd)))
        reason = "only Xwayland is reachable (DISPLAY " + *display +
                 "), and its ramps reach no screen; the Wayland session itself isn't named "
                 "(WAYLAND_DISPLAY is not set)";
    else if (const auto refusal = setupRefusal(fd);
             refusal && refusal->find("Maximum number of clients") != std::string::npos)
        reason = "the X server at DISPLAY " + *display +
                 " refuses new clients: it has as many as it takes (\"" + *refusal + "\")";
    ::close(fd);
    return reason;
}

bool nvidiaKernelDriverLoaded()
{
    // Either path is enough to count the driver as loaded.
    struct stat status {};
    return ::stat("/proc/driver/nvidia/version", &status) == 0 ||
           ::stat("/sys/module/nvidia", &status) == 0;
}

std::optional<std::string> gpuReason(const nlohmann::json &document)
{
    const auto found = document.find("status");
    if (found == document.end() || !found->is_number_integer())
        return std::nullopt;
    const auto status = found->get<std::int64_t>();
    if (status == -2) {
        // Status -2 is blamed on NVML only if a trial load fails too. If it loads, the handle is
        // released and no reason is given.
        void *nvml = dlopen("libnvidia-ml.so.1", RTLD_LAZY | RTLD_LOCAL);
        if (nvml != nullptr) {
            dlclose(nvml);
            return std::nullopt;
        }
        return std::string("NVML (libnvidia-ml.so.1, which the NVIDIA driver installs) can't be "
                           "loaded");
    }
    // Status -6 alone proves nothing here; it is explained only when the driver's files are absent
    // as well.
    if (status == -6 && !nvidiaKernelDriverLoaded())
        return std::string("the NVIDIA kernel driver isn't loaded");
    return std::nullopt;
}

}  // namespace

std::optional<std::string> refusalReason(Refusing family, const nlohmann::json &document)
{
    // With no default case, compilers that check enum switches can point out a family added
    // without a chain.
    switch (family) {
    case Refusing::gpu: return gpuReason(document);
    case Refusing::gamma: return waylandSession() ? waylandGammaReason() : x11GammaReason();
    case Refusing::scaling: return scalingReason();
    }
    return std::nullopt;
}

}  // namespace zentor::cli
