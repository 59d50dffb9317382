// wlroots' outputs: zwlr_output_manager_v1's heads to read and change.
// sway reports its headless and nested outputs as disabled with no mode and
// scale 0 while they are in use, so what is in use is read where the
// compositor shows it to every client: wl_output's current mode and
// xdg_output's logical place and size, matched to the head by name.
#include "platform/linux/shown_outputs.h"
#include "platform/linux/wayland_outputs.h"

#include "wlr-output-management-unstable-v1-client-protocol.h"

#include <algorithm>
#include <list>

namespace zentor::platform::wayland {

namespace {

// The highest version bound. The release requests of heads and modes came in version 3, so at this
// one their proxies are destroyed without a request.
constexpr std::uint32_t managerVersion = 2;

// One head as its events last described it. Its address is the data pointer of its listener, so it
// lives in a std::list, whose items don't move when others come or go.
struct Head {
    wl_proxy *proxy = nullptr;
    Connection *connection = nullptr;
    std::string name;
    std::string description;
    std::string make;
    std::string model;
    bool enabled = false;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t transform = 0;
    double scale = 0;
    std::list<OutputMode> modes;
    // Only compared with the proxies in `modes`, never followed. While it matches none of them,
    // the head counts as having no current mode.
    wl_proxy *currentMode = nullptr;
    bool finished = false;
};

// What the manager's events have built up: the heads, and the serial of the last complete state,
// which a configuration must quote. `done` stays true after the first complete state.
struct Manager {
    Connection *connection = nullptr;
    std::list<Head> heads;
    std::uint32_t serial = 0;
    bool done = false;
    bool finished = false;
};

// One listener serves every mode; the data pointer tells which OutputMode an event is for.
const zwlr_output_mode_v1_listener modeListener =
    outputModeListener<zwlr_output_mode_v1_listener, zwlr_output_mode_v1,
                       &zwlr_output_mode_v1_listener::finished>();

// Building a std::string from a null pointer is undefined, so null becomes empty.
std::string text(const char *value)
{
    return value != nullptr ? value : "";
}

const zwlr_output_head_v1_listener headListener = [] {
    zwlr_output_head_v1_listener l{};
    l.name = [](void *data, zwlr_output_head_v1 *, const char *name) {
        static_cast<Head *>(data)->name = text(name);
    };
    l.description = [](void *data, zwlr_output_head_v1 *, const char *description) {
        static_cast<Head *>(data)->description = text(description);
    };
    l.physical_size = [](void *, zwlr_output_head_v1 *, std::int32_t, std::int32_t) {};
    l.mode = [](void *data, zwlr_output_head_v1 *, zwlr_output_mode_v1 *made) {
        auto *head = static_cast<Head *>(data);
        // The mode's own events follow this one, so it must be listened to before the handler
        // returns, or its size and refresh rate would be lost.
        adoptMode(*head->connection, head->modes, reinterpret_cast<wl_proxy *>(made), &modeListener);
    };
    l.enabled = [](void *data, zwlr_output_head_v1 *, std::int32_t enabled) {
        static_cast<Head *>(data)->enabled = enabled != 0;
    };
    l.current_mode = [](void *data, zwlr_output_head_v1 *, zwlr_output_mode_v1 *mode) {
        static_cast<Head *>(data)->currentMode = reinterpret_cast<wl_proxy *>(mode);
    };
    l.position = [](void *data, zwlr_output_head_v1 *, std::int32_t x, std::int32_t y) {
        auto *head = static_cast<Head *>(data);
        head->x = x;
        head->y = y;
    };
    l.transform = [](void *data, zwlr_output_head_v1 *, std::int32_t transform) {
        // Keeps the value within wl_output's eight transforms, 0 to 7. The cast comes first so
        // that a negative value can't leave a negative remainder: -1 becomes 7.
        static_cast<Head *>(data)->transform = static_cast<std::uint32_t>(transform) % 8;
    };
    l.scale = [](void *data, zwlr_output_head_v1 *, wl_fixed_t scale) {
        // The wire format counts in 256ths: 384 is a scale of 1.5.
        static_cast<Head *>(data)->scale = wl_fixed_to_double(scale);
    };
    l.finished = [](void *data, zwlr_output_head_v1 *) {
        // Only marked here. refresh() destroys the head once dispatching is over, so no handler
        // loses the object it is working on.
        static_cast<Head *>(data)->finished = true;
    };
    l.make = [](void *data, zwlr_output_head_v1 *, const char *make) {
        static_cast<Head *>(data)->make = text(make);
    };
    l.model = [](void *data, zwlr_output_head_v1 *, const char *model) {
        static_cast<Head *>(data)->model = text(model);
    };
    l.serial_number = [](void *, zwlr_output_head_v1 *, const char *) {};
    return l;
}();

const zwlr_output_manager_v1_listener managerListener = [] {
    zwlr_output_manager_v1_listener l{};
    l.head = [](void *data, zwlr_output_manager_v1 *, zwlr_output_head_v1 *made) {
        auto *manager = static_cast<Manager *>(data);
        auto *proxy = reinterpret_cast<wl_proxy *>(made);
        manager->connection->adopt(proxy);
        // Put in the list before listening, so that the address handed to the listener is the
        // final one.
        Head &head = manager->heads.emplace_back();
        head.proxy = proxy;
        head.connection = manager->connection;
        manager->connection->listen(proxy, &headListener, &head);
    };
    l.done = [](void *data, zwlr_output_manager_v1 *, std::uint32_t serial) {
        auto *manager = static_cast<Manager *>(data);
        // Ends a batch of changes. The compositor cancels a configuration made with an older
        // serial than its current state.
        manager->serial = serial;
        manager->done = true;
    };
    l.finished = [](void *data, zwlr_output_manager_v1 *) {
        static_cast<Manager *>(data)->finished = true;
    };
    return l;
}();

// 0 until the compositor answers, then 1 succeeded, 2 failed or cancelled.
const zwlr_output_configuration_v1_listener configurationListener = [] {
    zwlr_output_configuration_v1_listener l{};
    l.succeeded = [](void *data, zwlr_output_configuration_v1 *) {
        *static_cast<int *>(data) = 1;
    };
    l.failed = [](void *data, zwlr_output_configuration_v1 *) { *static_cast<int *>(data) = 2; };
    l.cancelled = [](void *data, zwlr_output_configuration_v1 *) {
        *static_cast<int *>(data) = 2;
    };
    return l;
}();

// Both calls begin with refresh(), which brings the heads and the shown outputs up to date, and
// then judge each head with inUse(). The listener keeps a pointer to manager_, so an object of
// this class must stay where it was made.
class WlrOutputs final : public OutputProtocol {
public:
    explicit WlrOutputs(Connection &connection) : connection_(connection), shown_(connection)
    {
        // The head handler adopts and listens through this pointer, so it is set before the
        // manager is bound.
        manager_.connection = &connection;
    }

    std::optional<std::vector<Output>> outputs() override
    {
        if (!refresh())
            return std::nullopt;
        std::vector<Output> found;
        // Heads that aren't in use are left out; they don't make the call fail, and the result may
        // be empty.
        for (const Head &head : manager_.heads)
            if (const auto output = inUse(head))
                found.push_back(*output);
        return found;
    }

    bool apply(const std::vector<Placement> &placements) override
    {
        // Also fetches the serial that the configuration below has to quote.
        if (!refresh())
            return false;
        // Every head is named in a configuration: those in use enabled where
        // they are (a head's mode is left as it is, as sway's headless ones
        // have none to name), the others disabled.
        std::vector<std::pair<const Head *, const Placement *>> plan;
        // A null placement stands for disabling the head, whether because no placement names it or
        // because it isn't in use.
        for (const Head &head : manager_.heads) {
            const auto placement = std::find_if(placements.begin(), placements.end(),
                                                [&](const Placement &p) {
                                                    return p.name == head.name;
                                                });
            plan.emplace_back(&head, placement != placements.end() && inUse(head)
                                         ? &*placement
                                         : nullptr);
        }
        // Each placement must have been taken by a head, compared by address. One whose output is
        // gone or not in use refuses the whole call, and so does the second of two with the same
        // name, since the search above finds the first. Nothing has been sent to the compositor's
        // configuration yet.
        for (const Placement &placement : placements)
            if (std::none_of(plan.begin(), plan.end(),
                             [&](const auto &step) { return step.second == &placement; }))
                return false;

        wl_proxy *configuration = connection_.request(
            manager_proxy_, ZWLR_OUTPUT_MANAGER_V1_CREATE_CONFIGURATION,
            &zwlr_output_configuration_v1_interface, {newId(), unsignedArgument(manager_.serial)});
        if (configuration == nullptr)
            return false;
        // The listener writes into this local, so the configuration mustn't outlive the call while
        // it can still get events.
        int result = 0;
        connection_.listen(configuration, &configurationListener, &result);
        std::vector<wl_proxy *> configured;
        // The plan has one entry per head, so no head is configured twice, which the protocol
        // treats as an error. An entry has a placement only if inUse() gave a value, which the
        // scale comparison below relies on.
        for (const auto &[head, placement] : plan) {
            if (placement == nullptr) {
                connection_.request(configuration, ZWLR_OUTPUT_CONFIGURATION_V1_DISABLE_HEAD,
                                    nullptr, {object(head->proxy)});
                continue;
            }
            wl_proxy *headConfiguration = connection_.request(
                configuration, ZWLR_OUTPUT_CONFIGURATION_V1_ENABLE_HEAD,
                &zwlr_output_configuration_head_v1_interface, {newId(), object(head->proxy)});
            // Kept so that these proxies can be destroyed after the answer; the protocol gives
            // them no destructor request.
            configured.push_back(headConfiguration);
            connection_.request(headConfiguration, ZWLR_OUTPUT_CONFIGURATION_HEAD_V1_SET_POSITION,
                                nullptr,
                                {signedArgument(placement->x), signedArgument(placement->y)});
            // The scale only where it changes: what an unchanged one reports
            // may be 0, which would end the connection.
            if (inUse(*head)->scale != placement->scale)
                connection_.request(headConfiguration,
                                    ZWLR_OUTPUT_CONFIGURATION_HEAD_V1_SET_SCALE, nullptr,
                                    {fixedArgument(placement->scale)});
        }
        // The requests above only describe the configuration; this one asks the compositor to
        // carry it out.
        connection_.request(configuration, ZWLR_OUTPUT_CONFIGURATION_V1_APPLY, nullptr, {});
        // A failure or timeout closes the connection and destroys its objects, so nothing is left
        // to clean up here and no late event can reach `result`.
        if (!connection_.dispatchUntil([&] { return result != 0; }))
            return false;
        // Done after a refusal as well as a success, so repeated calls don't pile up proxies on
        // the connection.
        for (wl_proxy *headConfiguration : configured)
            connection_.destroy(headConfiguration);
        connection_.destroy(configuration, ZWLR_OUTPUT_CONFIGURATION_V1_DESTROY);
        // A failed configuration may have kept some heads' changes: nothing
        // of it is kept here, the next call reads them all again.
        return result == 1;
    }

private:
    // The head as it is in use, or nullopt when it isn't.
    std::optional<Output> inUse(const Head &head) const
    {
        // Names always come from the head; place, size and scale come from the head or, failing
        // that, from the shown output of the same name.
        Output output;
        output.name = head.name;
        output.make = head.make;
        output.model = head.model;
        output.description = head.description;
        const OutputMode *mode = nullptr;
        for (const OutputMode &m : head.modes)
            if (m.proxy == head.currentMode)
                mode = &m;
        // The head's own report is used only when it is complete. A single missing part, such as
        // no current mode, sends the whole reading to the shown outputs, so the two sources are
        // never mixed.
        if (head.enabled && head.scale > 0 && mode != nullptr && mode->width > 0) {
            output.x = head.x;
            output.y = head.y;
            output.width = mode->width;
            output.height = mode->height;
            output.refreshMillihertz = mode->refresh;
            output.scale = head.scale;
            output.transform = head.transform;
            return output;
        }
        for (const ShownOutput &live : shown_.all()) {
            // Sizes of 0 mean there is nothing usable to read, and the check also keeps the
            // division below from dividing by zero.
            if (live.name != head.name || live.width <= 0 || live.logicalWidth <= 0)
                continue;
            output.x = live.x;
            output.y = live.y;
            output.width = live.width;
            output.height = live.height;
            output.refreshMillihertz = live.refresh;
            output.transform = live.transform;
            // Odd transforms are quarter turns, so the logical width runs along the mode's height.
            // A 1920x1080 mode with transform 1 and a logical width of 720 gives 1080 / 720 = 1.5;
            // unturned, with 1280, it is 1920 / 1280 = 1.5.
            const std::int32_t across = live.transform % 2 == 1 ? live.height : live.width;
            // The logical width is a whole number, so a fractional scale may come back slightly
            // off: 1920 / 1097 is about 1.7502, not 1.75.
            output.scale = static_cast<double>(across) / live.logicalWidth;
            return output;
        }
        return std::nullopt;
    }

    bool refresh()
    {
        // Bound on the first call and kept, since this object serves a single generation of the
        // connection.
        if (manager_proxy_ == nullptr) {
            const Global *global = connection_.global(zwlr_output_manager_v1_interface.name);
            if (global == nullptr)
                return false;
            manager_proxy_ =
                connection_.bind(*global, zwlr_output_manager_v1_interface, managerVersion);
            // Listening starts before the round trip, so the heads the compositor sends on binding
            // are caught by it.
            connection_.listen(manager_proxy_, &managerListener, &manager_);
        }
        if (!connection_.roundTrip())
            return false;
        // A finished manager sends no more events, so its heads would go stale. Calls keep failing
        // until a new connection brings a new object.
        if (manager_.finished)
            return false;
        // Runs between dispatches, when no handler is using a head. Modes taken back are dropped
        // from surviving heads too; a finished head loses its remaining modes first, then its own
        // proxy.
        manager_.heads.remove_if([&](Head &head) {
            dropGoneModes(connection_, head.modes);
            if (!head.finished)
                return false;
            for (const OutputMode &mode : head.modes)
                connection_.destroy(mode.proxy);
            connection_.destroy(head.proxy);
            return true;
        });
        // Without a first `done` the list of heads may be incomplete and there is no serial to
        // quote.
        return shown_.refresh() && manager_.done;
    }

    // Not owned: the session that holds both must drop this object before the connection.
    Connection &connection_;
    Manager manager_;
    // Null until the first refresh(); the connection destroys it on close.
    wl_proxy *manager_proxy_ = nullptr;
    ShownOutputs shown_;
};

}  // namespace

std::unique_ptr<OutputProtocol> wlrOutputs(Connection &connection)
{
    // Looks only at what is advertised; binding waits for the first refresh().
    if (connection.global(zwlr_output_manager_v1_interface.name) == nullptr)
        return nullptr;
    return std::make_unique<WlrOutputs>(connection);
}

}  // namespace zentor::platform::wayland
