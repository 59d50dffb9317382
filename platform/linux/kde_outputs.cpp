// KDE Plasma's outputs: kde_output_device_v2 (one global per output) to
// read, kde_output_management_v2 to change. KWin places outputs in logical
// pixels and moves none of the others when one is scaled: every output's
// position goes with the scale.
#include "platform/linux/wayland_outputs.h"

#include "kde-output-device-v2-client-protocol.h"
#include "kde-output-management-v2-client-protocol.h"

#include <algorithm>
#include <list>

namespace zentor::platform::wayland {

namespace {

// The events up to version 2 are the ones listened to.
constexpr std::uint32_t deviceVersion = 2;
constexpr std::uint32_t managementVersion = 1;

// One output as its events have described it so far. The listener gets the address of this record
// as its data, so a Device must stay where it is while its proxy lives.
struct Device {
    std::uint32_t global = 0;
    wl_proxy *proxy = nullptr;
    // The callbacks capture nothing and see only their data pointer, so the mode handler reaches
    // the connection through here.
    Connection *connection = nullptr;
    Output output;
    bool enabled = false;
    std::list<OutputMode> modes;
    // Only compared with the proxies in `modes`, never used for a request.
    wl_proxy *currentMode = nullptr;
};

const kde_output_device_mode_v2_listener modeListener =
    outputModeListener<kde_output_device_mode_v2_listener, kde_output_device_mode_v2,
                       &kde_output_device_mode_v2_listener::removed>();

// Events of no interest still get an empty handler, because libwayland aborts when an event
// arrives for a null one. The others write straight into the Device as they come, without waiting
// for `done`.
const kde_output_device_v2_listener deviceListener = [] {
    kde_output_device_v2_listener l{};
    l.geometry = [](void *data, kde_output_device_v2 *, std::int32_t x, std::int32_t y,
                    std::int32_t, std::int32_t, std::int32_t, const char *make,
                    const char *model, std::int32_t transform) {
        auto *device = static_cast<Device *>(data);
        device->output.x = x;
        device->output.y = y;
        device->output.make = make != nullptr ? make : "";
        device->output.model = model != nullptr ? model : "";
        // Keeps the value within 0 to 7, the eight transforms Wayland has. The cast comes first so
        // that a negative number stays in range too: -1 becomes 4294967295, and that gives 7.
        device->output.transform = static_cast<std::uint32_t>(transform) % 8;
    };
    l.current_mode = [](void *data, kde_output_device_v2 *, kde_output_device_mode_v2 *mode) {
        static_cast<Device *>(data)->currentMode = reinterpret_cast<wl_proxy *>(mode);
    };
    l.mode = [](void *data, kde_output_device_v2 *, kde_output_device_mode_v2 *made) {
        auto *device = static_cast<Device *>(data);
        adoptMode(*device->connection, device->modes, reinterpret_cast<wl_proxy *>(made), &modeListener);
    };
    l.done = [](void *, kde_output_device_v2 *) {};
    // The scale comes as fixed point in steps of 1/256: 320 on the wire is 1.25.
    l.scale = [](void *data, kde_output_device_v2 *, wl_fixed_t scale) {
        static_cast<Device *>(data)->output.scale = wl_fixed_to_double(scale);
    };
    l.edid = [](void *, kde_output_device_v2 *, const char *) {};
    l.enabled = [](void *data, kde_output_device_v2 *, std::int32_t enabled) {
        static_cast<Device *>(data)->enabled = enabled != 0;
    };
    l.uuid = [](void *, kde_output_device_v2 *, const char *) {};
    l.serial_number = [](void *, kde_output_device_v2 *, const char *) {};
    l.eisa_id = [](void *, kde_output_device_v2 *, const char *) {};
    l.capabilities = [](void *, kde_output_device_v2 *, std::uint32_t) {};
    l.overscan = [](void *, kde_output_device_v2 *, std::uint32_t) {};
    l.vrr_policy = [](void *, kde_output_device_v2 *, std::uint32_t) {};
    l.rgb_range = [](void *, kde_output_device_v2 *, std::uint32_t) {};
    l.name = [](void *data, kde_output_device_v2 *, const char *name) {
        static_cast<Device *>(data)->output.name = name != nullptr ? name : "";
    };
    return l;
}();

// 0 until the compositor answers, then 1 applied, 2 failed.
const kde_output_configuration_v2_listener configurationListener = [] {
    // The data pointer is the `result` variable in apply, which waits for it to leave 0.
    kde_output_configuration_v2_listener l{};
    l.applied = [](void *data, kde_output_configuration_v2 *) { *static_cast<int *>(data) = 1; };
    l.failed = [](void *data, kde_output_configuration_v2 *) { *static_cast<int *>(data) = 2; };
    return l;
}();

// Reads and changes the outputs over one connection, which it borrows and which must outlive it.
// Both calls refresh the device list first, so they work from the compositor's present state and
// not from that of the previous call.
class KdeOutputs final : public OutputProtocol {
public:
    explicit KdeOutputs(Connection &connection) : connection_(connection) {}

    // Nullopt means the refresh failed; an empty list means it worked but no output is enabled.
    std::optional<std::vector<Output>> outputs() override
    {
        if (!refresh())
            return std::nullopt;
        std::vector<Output> found;
        for (const Device &device : devices_) {
            if (!device.enabled)
                continue;
            // A copy, so that the size and refresh rate of the current mode go into the answer and
            // not into the stored device. When no mode matches, they keep the values Output starts
            // with.
            Output output = device.output;
            for (const OutputMode &mode : device.modes)
                if (mode.proxy == device.currentMode) {
                    output.width = mode.width;
                    output.height = mode.height;
                    output.refreshMillihertz = mode.refresh;
                }
            found.push_back(std::move(output));
        }
        return found;
    }

    // Sends all placements as one configuration and waits for the verdict. True only when the
    // compositor reports it applied.
    bool apply(const std::vector<Placement> &placements) override
    {
        if (!refresh())
            return false;
        const Global *management = connection_.global(kde_output_management_v2_interface.name);
        if (management == nullptr)
            return false;
        // Bound at the first change and kept for later ones.
        if (management_ == nullptr)
            management_ = connection_.bind(*management, kde_output_management_v2_interface,
                                           managementVersion);
        // All names are checked before anything is created: one unknown or disabled output refuses
        // the whole set with nothing sent, and the loop below can use what named returns without a
        // null check.
        for (const Placement &placement : placements)
            if (named(placement.name) == nullptr)
                return false;
        wl_proxy *configuration =
            connection_.request(management_, KDE_OUTPUT_MANAGEMENT_V2_CREATE_CONFIGURATION,
                                &kde_output_configuration_v2_interface, {newId()});
        if (configuration == nullptr)
            return false;
        int result = 0;
        // Listening starts before the apply request goes out, so the answer finds its handler.
        connection_.listen(configuration, &configurationListener, &result);
        for (const Placement &placement : placements) {
            const Device *device = named(placement.name);
            // Only what differs is sent. An output moved but not rescaled gets a position request
            // and no scale request.
            if (device->output.x != placement.x || device->output.y != placement.y)
                connection_.request(configuration, KDE_OUTPUT_CONFIGURATION_V2_POSITION, nullptr,
                                    {object(device->proxy), signedArgument(placement.x),
                                     signedArgument(placement.y)});
            // The comparison is exact, and a reported scale is a multiple of 1/256: 1.25 can
            // match, while 1.1 never does and is sent each time.
            if (device->output.scale != placement.scale)
                connection_.request(configuration, KDE_OUTPUT_CONFIGURATION_V2_SCALE, nullptr,
                                    {object(device->proxy), fixedArgument(placement.scale)});
        }
        // The changes gathered above take effect together, with this request. It is sent even when
        // nothing differed, so that there is an answer to wait for.
        connection_.request(configuration, KDE_OUTPUT_CONFIGURATION_V2_APPLY, nullptr, {});
        if (!connection_.dispatchUntil([&] { return result != 0; }))
            return false;
        connection_.destroy(configuration, KDE_OUTPUT_CONFIGURATION_V2_DESTROY);
        return result == 1;
    }

private:
    // The devices as the compositor has them now: those of globals gone
    // dropped, those of new globals bound and read.
    bool refresh()
    {
        // The round trip brings in the events still under way, so that removed modes and changed
        // globals are known before the lists below are brought in line.
        if (!connection_.roundTrip())
            return false;
        for (Device &device : devices_)
            dropGoneModes(connection_, device.modes);
        return followGlobals(
            connection_, kde_output_device_v2_interface.name, devices_,
            [&](Device &device) {
                // The modes go before the device that announced them. They are separate proxies,
                // so destroying the device's would not free them.
                for (const OutputMode &mode : device.modes)
                    connection_.destroy(mode.proxy);
                connection_.destroy(device.proxy);
            },
            [&](Device &device, const Global &global) {
                // Set before listening, since the mode handler follows this pointer.
                device.connection = &connection_;
                device.proxy = connection_.bind(global, kde_output_device_v2_interface,
                                                deviceVersion);
                // The address registered here is the one every later event writes to, so it has to
                // be the element's lasting place in the list.
                connection_.listen(device.proxy, &deviceListener, &device);
            });
    }

    // Disabled outputs count as unknown. The pointer holds until a refresh drops that device.
    const Device *named(const std::string &name) const
    {
        for (const Device &device : devices_)
            if (device.enabled && device.output.name == name)
                return &device;
        return nullptr;
    }

    Connection &connection_;
    std::list<Device> devices_;  // listeners hold their addresses
    wl_proxy *management_ = nullptr;
};

}  // namespace

// Null unless the compositor has both globals: one that shows its outputs but offers no way to
// change them isn't served. With no output device present at the time, the answer is null as well.
std::unique_ptr<OutputProtocol> kdeOutputs(Connection &connection)
{
    if (connection.global(kde_output_device_v2_interface.name) == nullptr ||
        connection.global(kde_output_management_v2_interface.name) == nullptr)
        return nullptr;
    return std::make_unique<KdeOutputs>(connection);
}

}  // namespace zentor::platform::wayland
