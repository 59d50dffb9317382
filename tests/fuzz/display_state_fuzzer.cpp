// Feeds the Linux backend's reading of GetCurrentState replies with D-Bus
// messages built from the input, and what it makes of a state it accepts
// (paths, names, steps, a new configuration) with every state it accepts,
// checking what must hold whatever the service sends.
//
// Input: one byte choosing the signature (mostly the interface's, sometimes
// one from the input), then the values, drawn as the signature asks for
// them: array lengths, dictionary keys and variant types, numbers, texts.
#include "platform/linux/display_config.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <sys/socket.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

namespace dc = zentor::platform::displayconfig;

// Four complete types in a row: one number, the array of monitors, the array of logical monitors
// and a dictionary. The entry point appends them one at a time, each split off by completeType.
constexpr const char *stateSignature =
    "ua((ssss)a(siiddada{sv})a{sv})a(iiduba(ssss)a{sv})a{sv}";

// Aborting, not returning, is what makes libFuzzer record the input as a failure. Unlike assert,
// the check also stays in builds that define NDEBUG.
void require(bool holds, const char *what)
{
    if (!holds) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

// Messages need a bus that has started; this one is connected to nothing
// that answers, and nothing is ever sent on it.
sd_bus *messageBus()
{
    // Made on first use and shared by every later input. It is never released, so messages can
    // refer to it for the whole run.
    static sd_bus *bus = [] {
        sd_bus *made = nullptr;
        int ends[2];
        // The order matters: sd-bus takes a descriptor only before the bus is started. The other
        // end, ends[1], stays open and unread.
        if (sd_bus_new(&made) < 0 || socketpair(AF_UNIX, SOCK_STREAM, 0, ends) < 0 ||
            sd_bus_set_fd(made, ends[0], ends[0]) < 0 || sd_bus_start(made) < 0) {
            std::fprintf(stderr, "cannot make a bus for the messages\n");
            std::abort();
        }
        return made;
    }();
    return bus;
}

// The length of the complete type at the start of `signature`.
std::size_t completeType(const std::string &signature, std::size_t at)
{
    // Zero means that no complete type starts here, which callers take as a reason to stop.
    // Without that, their loops would advance by nothing for ever.
    if (at >= signature.size())
        return 0;
    const char c = signature[at];
    // An array is its 'a' and one element type, so "a{sv}" gives 1 + 4 = 5. A lone "a" at the end
    // gives 1 + 0, and append turns it down because its element is empty.
    if (c == 'a')
        return 1 + completeType(signature, at + 1);
    if (c == '(' || c == '{') {
        const char close = c == '(' ? ')' : '}';
        // Starts at 1 for the opening bracket and grows by each member: "(ii)" goes 1, 2, 3, and
        // the closing bracket makes 4. If the text ends before that bracket, the result is 0.
        std::size_t length = 1;
        while (at + length < signature.size() && signature[at + length] != close) {
            const std::size_t inner = completeType(signature, at + length);
            if (inner == 0)
                return 0;
            length += inner;
        }
        return at + length < signature.size() ? length + 1 : 0;
    }
    // Any other character counts as a type of its own, known or not; append's default case refuses
    // the ones it can't build.
    return 1;
}

const char *const keys[] = {
    "is-current", "is-preferred", "is-builtin", "display-name", "layout-mode",
    "supports-changing-layout-mode", "global-scale-required", "legacy-ui-scaling-factor",
    "max-screen-size",
};
const char *const texts[] = {"eDP-1", "DP-1", "", "Built-in display"};
const char *const variantTypes[] = {"b", "u", "i", "s", "d", "(ii)", "as", "a{sv}"};
// The long fractions are single-precision values written out as doubles: 1.6666666269302368 is 5/3
// rounded to float, so an exact comparison with 5.0 / 3 fails. The last two are no usable scale.
const double scales[] = {1.0, 1.25, 1.5, 1.6666666269302368, 1.7391303777694702, 2.0,
                         2.307692289352417, 2.7586207389831543, 3.0, 0.0, -1.0};

// Walks a type recursively and writes matching values into a message it borrows. After a false the
// message may have containers still open, so the caller must drop it and not seal it. Use one
// builder per message, since the budget of values is never refilled.
class Builder {
public:
    Builder(FuzzedDataProvider &input, sd_bus_message *message)
        : input_(input), message_(message)
    {
    }

    // Appends one value of the complete type; false when sd-bus refused it.
    bool append(const std::string &type, int depth = 0)
    {
        // Nesting and size bounded, so that an input takes milliseconds.
        if (type.empty() || depth > 8 || values_ == 0)
            return false;
        // Containers count too. Depth alone would not do: four elements on each of eight nested
        // levels would already make 65536 values.
        --values_;
        switch (type[0]) {
        case 'b': {
            // An int, because sd-bus reads four bytes for 'b'; the address of a bool would give it
            // only one.
            const int value = input_.ConsumeBool();
            return basic('b', &value);
        }
        case 'y': {
            const auto value = input_.ConsumeIntegral<std::uint8_t>();
            return basic('y', &value);
        }
        case 'n':
        // The signed and the unsigned type have the same width, so the same bits serve both and
        // negative values come up as well. The 32-bit and 64-bit cases rely on this too.
        case 'q': {
            const auto value = input_.ConsumeIntegral<std::uint16_t>();
            return basic(type[0], &value);
        }
        case 'i':
        case 'u': {
            const auto value = input_.ConsumeIntegral<std::uint32_t>();
            return basic(type[0], &value);
        }
        case 'x':
        case 't': {
            const auto value = input_.ConsumeIntegral<std::uint64_t>();
            return basic(type[0], &value);
        }
        case 'd': {
            // Mostly the scales the service offers, else any bits at all.
            double value;
            if (input_.ConsumeBool())
                value = input_.PickValueInArray(scales);
            else
                value = std::bit_cast<double>(input_.ConsumeIntegral<std::uint64_t>());
            return basic('d', &value);
        }
        case 's': {
            // Mostly texts that recur, so that a logical monitor can name a
            // monitor and dictionaries have the keys read.
            std::string value;
            // One text in four is random, one is a dictionary key, and two come from the short
            // list.
            switch (input_.ConsumeIntegralInRange(0, 3)) {
            case 0:
                value = input_.ConsumeRandomLengthString(80);
                break;
            case 1:
                value = input_.PickValueInArray(keys);
                break;
            default:
                value = input_.PickValueInArray(texts);
            }
            return basic('s', value.c_str());
        }
        case 'o':
            return basic('o', "/a");
        case 'g':
            return basic('g', "s");
        case 'v': {
            const std::string contents = input_.PickValueInArray(variantTypes);
            // Each step runs only if the one before succeeded. The container must be opened with
            // the type of its contents, hold exactly one value of it, and then be closed.
            return open('v', contents) && append(contents, depth + 1) && close();
        }
        case 'a': {
            const std::string element = type.substr(1, completeType(type, 1));
            if (element.empty() || !open('a', element))
                return false;
            // With a count of 0 the array is still valid, because opening it has already declared
            // the element type.
            const int count = input_.ConsumeIntegralInRange(0, 4);
            for (int i = 0; i < count; ++i)
                if (!append(element, depth + 1))
                    return false;
            return close();
        }
        case '(':
        case '{': {
            // Drops the two brackets, "{sv}" becoming "sv". This relies on type being exactly one
            // complete type, as completeType cuts it.
            const std::string contents = type.substr(1, type.size() - 2);
            // sd-bus names these containers by the letters 'r' and 'e', not by their opening
            // brackets.
            if (!open(type[0] == '(' ? 'r' : 'e', contents))
                return false;
            for (std::size_t at = 0; at < contents.size();) {
                const std::size_t length = completeType(contents, at);
                if (length == 0 || !append(contents.substr(at, length), depth + 1))
                    return false;
                at += length;
            }
            return close();
        }
        default:
            return false;  // unix fds and what no type is
        }
    }

private:
    bool basic(char type, const void *value)
    {
        return sd_bus_message_append_basic(message_, type, value) >= 0;
    }
    bool open(char type, const std::string &contents)
    {
        return sd_bus_message_open_container(message_, type, contents.c_str()) >= 0;
    }
    bool close() { return sd_bus_message_close_container(message_) >= 0; }

    FuzzedDataProvider &input_;
    sd_bus_message *message_;
    int values_ = 4096;
};

void checkState(const dc::State &state)
{
    const dc::Topology topology = dc::topologyOf(state);
    require(topology.paths.size() <= state.monitors.size(), "a path per monitor at most");
    require(topology.adapter.LowPart != 0 || topology.adapter.HighPart != 0,
            "never the zero adapter");
    for (const dc::Path &path : topology.paths) {
        // Must come before the indexing below, which uses path.monitor unchecked.
        require(path.monitor < state.monitors.size() &&
                    path.logicalMonitor < state.logicalMonitors.size(),
                "a path names what there is");
        // Comparing addresses also proves that target ids don't repeat: of two paths with one id,
        // the lookup could return only one. A source merely has to exist.
        require(topology.source(topology.adapter, path.sourceId) != nullptr &&
                    topology.target(topology.adapter, path.targetId) == &path,
                "a path is found by its ids");
        const dc::Monitor &monitor = state.monitors[path.monitor];
        dc::outputTechnology(monitor);
        const zentor::platform::WideString name = dc::wideName(monitor.displayName, 63);
        require(name.size() <= 63, "the name fits its field");
        // U+1F600 is the pair D83D DE00; cutting between the halves would leave D83D as the last
        // unit.
        require(name.empty() || name.back() < 0xD800 || name.back() > 0xDBFF,
                "no half surrogate pair");

        const std::optional<dc::Steps> steps = dc::stepsOf(state, path);
        // Checked in both directions, so once steps exist the current mode can be dereferenced in
        // the loop below.
        require(steps.has_value() == (monitor.currentMode() != nullptr),
                "steps wherever there is a current mode");
        if (!steps)
            continue;
        // Signed on purpose: a sum below zero must fail the test, not wrap to a large index.
        const auto inTable = [](std::int64_t index) {
            return index >= 0 && index < static_cast<std::int64_t>(dc::stepTable.size());
        };
        const auto recommended = static_cast<std::int64_t>(steps->recommended);
        // Steps count from the recommended entry. If that is entry 2, the minimum must be -2, and
        // a current step of -1 means entry 1.
        require(recommended + steps->minimum == 0, "the lowest step is the first entry");
        require(inTable(recommended + steps->current) && inTable(recommended + steps->maximum),
                "every step lands in the table");
        for (std::size_t entry = 0; entry < dc::stepTable.size(); ++entry) {
            const std::optional<double> scale =
                dc::supportedScaleFor(*monitor.currentMode(), entry);
            if (!scale)
                continue;
            // The way from entry to scale and back must end where it began, or a scale set for one
            // entry would read as another.
            require(dc::entryFor(*scale) == entry, "the scale chosen stands for the entry");
            const auto config = dc::withScale(state, path.logicalMonitor, *scale);
            require(!config || config->size() == state.logicalMonitors.size(),
                    "every logical monitor configured");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    const zentor::platform::sdbus::Functions *f = zentor::platform::sdbus::functions();
    require(f != nullptr, "libsystemd.so.0 loaded");

    std::string signature = stateSignature;
    // True for 16 of 256 byte values, so one input in sixteen brings its own signature. An empty
    // one appends nothing, and the empty message still goes to the reader.
    if (input.ConsumeIntegral<std::uint8_t>() < 16)
        signature = input.ConsumeRandomLengthString(64);

    sd_bus_message *message = nullptr;
    if (sd_bus_message_new_method_call(messageBus(), &message, "a.b", "/a", "a.b", "M") < 0)
        return 0;
    Builder builder(input, message);
    bool built = true;
    for (std::size_t at = 0; built && at < signature.size();) {
        const std::size_t length = completeType(signature, at);
        built = length > 0 && builder.append(signature.substr(at, length));
        at += length;
    }
    // A message can be read only once it is sealed, and the rewind puts the reading position at
    // its start. A message whose building failed skips all of this.
    if (built && sd_bus_message_seal(message, 1, 0) >= 0 &&
        sd_bus_message_rewind(message, 1) >= 0)
        if (const std::optional<dc::State> state = dc::readState(*f, message))
            checkState(*state);
    sd_bus_message_unref(message);
    return 0;
}
