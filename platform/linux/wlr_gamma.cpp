// The gamma of a wlroots compositor's output (zwlr_gamma_control_manager_v1),
// over the gamma family's own connection, as a gamma source. The protocol
// can't read a ramp, only learn its size, and a ramp set lasts while its
// control lives: the compositor puts the output's own back when the control
// is destroyed, by us or by the connection's end. A control is exclusive:
// while another client holds one, ours fails.
#include "platform/linux/wlr_gamma.h"

#include "platform/linux/gamma_source.h"
#include "platform/linux/shown_outputs.h"
#include "platform/linux/wayland.h"
#include "platform/linux/xcb.h"

#include "wlr-gamma-control-unstable-v1-client-protocol.h"

#include <sys/mman.h>
#include <unistd.h>

#include <memory>
#include <string>

namespace zentor::platform::wlrgamma {

namespace {

using wayland::Connection;
using wayland::ShownOutputs;

constexpr std::uint32_t managerVersion = 1;

// A control of the primary output: its size once the compositor gave it,
// or its failure.
struct Control {
    wl_proxy *proxy = nullptr;
    std::uint32_t size = 0;
    bool failed = false;
    std::vector<std::uint16_t> ramp;  // what was set through it, if anything
};

const zwlr_gamma_control_v1_listener controlListener = [] {
    zwlr_gamma_control_v1_listener l{};
    l.gamma_size = [](void *data, zwlr_gamma_control_v1 *, std::uint32_t size) {
        static_cast<Control *>(data)->size = size;
    };
    l.failed = [](void *data, zwlr_gamma_control_v1 *) {
        static_cast<Control *>(data)->failed = true;
    };
    return l;
}();

// The gamma family's connection, made on first use (after the library's
// loader, which outlives it), with the control it keeps from its first set
// until unload: the ramp set through it lasts as long as the control.
class Session {
public:
    ~Session() { connection_.close(); }

    // The connection up to date, with the manager bound; false when the
    // compositor can't be reached or doesn't offer gamma control.
    bool ready()
    {
        if (!connection_.open())
            return false;
        if (generation_ != connection_.generation()) {
            generation_ = connection_.generation();
            shown_ = std::make_unique<ShownOutputs>(connection_);
            manager_ = nullptr;
            control_.reset();
        }
        const wayland::Global *global =
            connection_.global(zwlr_gamma_control_manager_v1_interface.name);
        if (global == nullptr)
            return false;
        if (manager_ == nullptr)
            manager_ =
                connection_.bind(*global, zwlr_gamma_control_manager_v1_interface, managerVersion);
        return manager_ != nullptr && connection_.roundTrip() && shown_->refresh();
    }

    const wayland::ShownOutput *primary() const
    {
        return shown_->all().empty() ? nullptr : &shown_->all().front();
    }

    // The kept control, or a new one of the primary output, answered.
    Control *control()
    {
        const wayland::ShownOutput *output = primary();
        if (output == nullptr)
            return nullptr;
        if (!control_) {
            control_ = std::make_unique<Control>();
            control_->proxy = connection_.request(
                manager_, ZWLR_GAMMA_CONTROL_MANAGER_V1_GET_GAMMA_CONTROL,
                &zwlr_gamma_control_v1_interface, {wayland::newId(), wayland::object(output->output)});
            connection_.listen(control_->proxy, &controlListener, control_.get());
            if (!connection_.dispatchUntil([&] { return control_->size != 0 || control_->failed; })) {
                control_.reset();
                return nullptr;
            }
        }
        if (control_->failed || control_->size == 0) {
            // One that failed is inert: another may be had later.
            letGo();
            return nullptr;
        }
        return control_.get();
    }

    // The size of the kept control, or of one asked for and let go of at
    // once: only a ramp set keeps the output from other clients.
    std::optional<std::uint32_t> size()
    {
        if (control_ && !control_->failed && control_->size != 0)
            return control_->size;
        const Control *asked = control();
        if (asked == nullptr)
            return std::nullopt;
        const std::uint32_t found = asked->size;
        letGo();
        return found;
    }

    // The compositor puts the output's own ramp back.
    void letGo()
    {
        if (control_ && connection_.isOpen())
            connection_.destroy(control_->proxy, ZWLR_GAMMA_CONTROL_V1_DESTROY);
        control_.reset();
    }

    bool set(Control &control, const std::vector<std::uint16_t> &ramp)
    {
        const std::size_t bytes = ramp.size() * sizeof(std::uint16_t);
        const int fd = memfd_create("zentor-gamma", MFD_CLOEXEC);
        if (fd < 0)
            return false;
        bool written = write(fd, ramp.data(), bytes) == static_cast<ssize_t>(bytes) &&
                       lseek(fd, 0, SEEK_SET) == 0;
        if (written)
            connection_.request(control.proxy, ZWLR_GAMMA_CONTROL_V1_SET_GAMMA, nullptr,
                                {wayland::fdArgument(fd)});
        ::close(fd);  // the request took a copy
        // A ramp the compositor refuses fails the control.
        written = written && connection_.roundTrip() && !control.failed;
        if (!written) {
            letGo();
            return false;
        }
        control.ramp = ramp;
        return true;
    }

    // The ramp set through the kept control; null when none is set.
    const std::vector<std::uint16_t> *keptRamp() const
    {
        return control_ && !control_->failed && !control_->ramp.empty() ? &control_->ramp
                                                                          : nullptr;
    }

    std::uint32_t generation() const { return generation_; }

private:
    Connection connection_;
    std::unique_ptr<ShownOutputs> shown_;
    wl_proxy *manager_ = nullptr;
    std::unique_ptr<Control> control_;
    std::uint32_t generation_ = 0;
};

Session &session()
{
    static Session kept;
    return kept;
}

// Tells a CRTC found on one connection from those of the next.
std::string connectionName()
{
    return std::to_string(session().generation());
}

// The compositor's first output.
std::optional<gamma::Monitor> primaryMonitor()
{
    Session &s = session();
    if (!s.ready())
        return std::nullopt;
    const wayland::ShownOutput *output = s.primary();
    if (output == nullptr)
        return std::nullopt;
    return gamma::Monitor{{output->x, output->y, output->x + output->logicalWidth,
                           output->y + output->logicalHeight},
                          output->name};
}

// Its gamma size, learnt from a control (ours, or one asked for and let go
// of); none when the compositor refuses one (another client holds it, or
// the output has no gamma).
std::optional<gamma::Crtc> primaryCrtc()
{
    const xcb::QuietPipe quiet;
    Session &s = session();
    if (!s.ready())
        return std::nullopt;
    const std::optional<std::uint32_t> size = s.size();
    if (!size)
        return std::nullopt;
    return gamma::Crtc{connectionName(), 0, *size};
}

// The ramp in force as far as a program can know it: the one set through
// the module's control, or, where none is, an empty table for the
// compositor's own, which can't be read.
bool read(const gamma::Crtc &crtc, std::vector<std::uint16_t> &channels)
{
    if (crtc.compositor != connectionName())
        return false;
    Session &s = session();
    if (!s.ready())
        return false;
    if (const std::vector<std::uint16_t> *kept = s.keptRamp()) {
        channels = *kept;
        return true;
    }
    if (!s.size())
        return false;
    channels.clear();
    return true;
}

// Set through the control the module keeps until its unload (or the
// compositor fails it).
bool write(const gamma::Crtc &crtc, const std::vector<std::uint16_t> &channels)
{
    if (crtc.compositor != connectionName())
        return false;
    Session &s = session();
    if (!s.ready())
        return false;
    Control *control = s.control();
    if (control == nullptr || channels.size() != 3 * std::size_t{control->size})
        return false;
    return s.set(*control, channels);
}

}  // namespace

bool offered()
{
    return session().ready();
}

}  // namespace zentor::platform::wlrgamma

namespace zentor::platform::gamma {

const Source wlrGamma = {wlrgamma::offered, wlrgamma::primaryMonitor, wlrgamma::primaryCrtc,
                         wlrgamma::read, wlrgamma::write};

}  // namespace zentor::platform::gamma
