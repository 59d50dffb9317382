// The simulated machine across runs: machine.json in zentor's state folder,
// read and written under the rules of the state files. One field list per
// record serves both reading and writing; reading is strict, so a damaged
// file is told apart from a machine and never half-loaded.
#include "tools/zentor/machine_state.h"

#include "platform/utf8.h"
#include "tools/zentor/console.h"
#include "tools/zentor/simulated_machine.h"
#include "tools/zentor/state_files.h"

#include <nlohmann/json.hpp>

#include <concepts>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <utility>

namespace zentor::cli {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace zentor::sim;

// Keeps the simulated machine between runs by turning a Machine into JSON text and back. Each
// describe() lists a record's fields once; encode() walks that list with a writer and decode()
// with a strict reader that throws Damaged, so both directions share the same keys. readMachine()
// loads the machine for a run that changes nothing, while MachineChange locks, loads, remembers
// the machine as text and writes it back in save() or its destructor. Both go through
// readMachineFile(), settle() and start(); settle() moves a damaged file, so its caller must hold
// the lock when damage was found.
constexpr int fileVersion = 1;

// Says why the content of a file is not a machine. readMachineFile() catches it and keeps the text
// as Reading::damage; other exceptions, such as StateError, pass through to the caller.
struct Damaged : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// ---- the field lists ----

template <typename Io>
void describe(Io &io, Gpu::Utilization &entry)
{
    // The strings are the keys in the saved file, and reading requires each one. Renaming a key or
    // adding a field therefore makes files saved earlier read as damaged, even with the same
    // version number.
    io("present", entry.present);
    io("percentage", entry.percentage);
}

template <typename Io>
void describe(Io &io, Gpu &gpu)
{
    io("full_name", gpu.fullName);
    io("core_count", gpu.coreCount);
    io("dedicated_video_memory", gpu.dedicatedVideoMemory);
    io("available_dedicated_video_memory", gpu.availableDedicatedVideoMemory);
    io("system_video_memory", gpu.systemVideoMemory);
    io("shared_system_memory", gpu.sharedSystemMemory);
    io("cur_available_dedicated_video_memory", gpu.curAvailableDedicatedVideoMemory);
    io("pstates_flags", gpu.pstatesFlags);
    io("utilization", gpu.utilization);
    io("handle", gpu.handle);
}

template <typename Io>
void describe(Io &io, Nvidia &nvidia)
{
    io("driver_installed", nvidia.driverInstalled);
    io("gpus", nvidia.gpus);
    io("reported_count", nvidia.reportedCount);
}

template <typename Io>
void describe(Io &io, RECT &rect)
{
    io("left", rect.left);
    io("top", rect.top);
    io("right", rect.right);
    io("bottom", rect.bottom);
}

template <typename Io>
void describe(Io &io, LUID &luid)
{
    io("low_part", luid.LowPart);
    io("high_part", luid.HighPart);
}

template <typename Io>
void describe(Io &io, Monitor &monitor)
{
    io("rect", monitor.rect);
    io("work_area", monitor.workArea);
    io("device_name", monitor.deviceName);
    // The ramp has its own encode() and decode(), which flatten it, so it does not go through the
    // overloads for lists.
    io("ramp", monitor.ramp);
}

template <typename Io>
void describe(Io &io, Scaling &scaling)
{
    io("minimum_step", scaling.minimumStep);
    io("current_step", scaling.currentStep);
    io("maximum_step", scaling.maximumStep);
    io("query_fails", scaling.queryFails);
    io("set_fails", scaling.setFails);
}

template <typename Io>
void describe(Io &io, DisplayPath &path)
{
    io("adapter", path.adapter);
    io("source_id", path.sourceId);
    io("target_id", path.targetId);
    io("output_technology", path.outputTechnology);
    io("friendly_name", path.friendlyName);
    io("target_name_fails", path.targetNameFails);
    io("scaling", path.scaling);
}

template <typename Io>
void describe(Io &io, Machine &machine)
{
    io("nvidia", machine.nvidia);
    io("monitor", machine.monitor);
    io("paths", machine.paths);
    io("query_shortfall", machine.queryShortfall);
}

// True for a type that has a describe() above. The function pointer only stands in for a reader or
// writer: the call is checked, not run. It also brings no namespace of its own into the lookup, so
// a new describe() must be declared before this concept or its type won't count as a record.
template <typename T>
concept Described = requires(T &value, void (*io)(const char *, int &)) { describe(io, value); };

// ---- UTF-16 names as UTF-8 text ----

std::string toUtf8(const std::u16string &text)
{
    std::string out;
    // The loop has no step of its own: nextCodePoint() moves i past the one or two units it takes.
    for (std::size_t i = 0; i < text.size();)
        platform::appendUtf8(out, platform::nextCodePoint(text, i));
    return out;
}

// The JSON parser has already checked that the text is valid UTF-8.
std::u16string fromUtf8(const std::string &text)
{
    std::u16string out;
    for (std::size_t i = 0; i < text.size();) {
        // The lead byte gives the length, and 0x7F >> length masks off its marker bits. For C3 A9
        // the length is 2, C3 & 1F is 3, and (3 << 6) | 29 gives E9. Nothing here checks bounds or
        // continuation bytes, so text from elsewhere than the parser must be validated first.
        const auto lead = static_cast<unsigned char>(text[i]);
        const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t c = length == 1 ? lead : lead & (0x7F >> length);
        for (int k = 1; k < length; ++k)
            c = (c << 6) | (static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]) & 0x3F);
        i += static_cast<std::size_t>(length);
        // Code points beyond 16 bits become a surrogate pair. For 1F600 the rest is F600: its
        // upper ten bits, 3D, give D83D and its lower ten, 200, give DE00.
        if (c >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

// ---- writing and reading, declared first: they call one another ----

json encode(bool value);
json encode(const std::string &value);
json encode(const std::u16string &value);
json encode(const GammaRamp &ramp);
template <std::integral T>
json encode(T value);
template <typename T>
json encode(const std::optional<T> &value);
template <typename Range>
    requires requires(const Range &r) { r.begin(); r.size(); }
json encode(const Range &values);
// Records come last in the choice: a bool, a text or a ramp matches a plain function exactly, and
// that wins over the templates.
template <Described T>
json encode(const T &value);

void decode(const json &in, bool &out);
void decode(const json &in, std::string &out);
void decode(const json &in, std::u16string &out);
void decode(const json &in, GammaRamp &out);
template <std::integral T>
void decode(const json &in, T &out);
template <typename T>
void decode(const json &in, std::optional<T> &out);
template <typename T>
void decode(const json &in, std::vector<T> &out);
template <typename T, std::size_t N>
void decode(const json &in, std::array<T, N> &out);
template <Described T>
void decode(const json &in, T &out);

// ---- writing ----

json encode(bool value) { return value; }
json encode(const std::string &value) { return value; }
json encode(const std::u16string &value) { return toUtf8(value); }

// A ramp is one list of 768 entries in the file: red, green, blue.
json encode(const GammaRamp &ramp)
{
    json out = json::array();
    for (const auto &channel : ramp)
        for (const WORD entry : channel)
            out.push_back(entry);
    return out;
}

template <std::integral T>
json encode(T value)
{
    return value;
}

template <typename T>
json encode(const std::optional<T> &value)
{
    // An empty optional is written as null and its key stays in the record, because the reader
    // takes a missing key for damage.
    return value ? encode(*value) : json(nullptr);
}

template <typename Range>
    requires requires(const Range &r) { r.begin(); r.size(); }
json encode(const Range &values)
{
    json out = json::array();
    for (const auto &value : values)
        out.push_back(encode(value));
    return out;
}

template <Described T>
json encode(const T &value)
{
    json out = json::object();
    auto write = [&out](const char *key, const auto &field) { out[key] = encode(field); };
    // The writer only reads the fields; the one list needs them mutable
    // for the reader.
    describe(write, const_cast<T &>(value));
    return out;
}

// ---- reading ----

void decode(const json &in, bool &out)
{
    // The kind is checked before get() so that a wrong one ends as Damaged. The JSON library's own
    // type error would not be caught by readMachineFile().
    if (!in.is_boolean())
        throw Damaged("not true or false");
    out = in.get<bool>();
}

void decode(const json &in, std::string &out)
{
    if (!in.is_string())
        throw Damaged("not a text");
    out = in.get<std::string>();
}

void decode(const json &in, std::u16string &out)
{
    std::string text;
    decode(in, text);
    out = fromUtf8(text);
}

void decode(const json &in, GammaRamp &out)
{
    // The flat list is read whole before the ramp is touched, so a list of the wrong length or
    // with a bad entry leaves out as it was. With 256 entries to a channel, entry 300 goes to
    // channel 1, position 44.
    std::array<WORD, 3 * platform::gammaRampEntries> entries{};
    decode(in, entries);
    for (std::size_t i = 0; i < entries.size(); ++i)
        out[i / platform::gammaRampEntries][i % platform::gammaRampEntries] = entries[i];
}

template <std::integral T>
void decode(const json &in, T &out)
{
    // A number with a fraction, and an integer too large for 64 bits, which the parser keeps as
    // floating point, are refused here.
    if (!in.is_number_integer())
        throw Damaged("not an integer");
    // The parser stores integers from zero up as unsigned and negative ones as signed, so the
    // range is checked in the stored type before the cast. For a 32-bit unsigned field, -1 and
    // 4294967296 are both out of range instead of wrapping to other values.
    const bool fits = in.is_number_unsigned() ? std::in_range<T>(in.get<std::uint64_t>())
                                              : std::in_range<T>(in.get<std::int64_t>());
    if (!fits)
        throw Damaged("out of range");
    out = in.is_number_unsigned() ? static_cast<T>(in.get<std::uint64_t>())
                                  : static_cast<T>(in.get<std::int64_t>());
}

template <typename T>
void decode(const json &in, std::optional<T> &out)
{
    if (in.is_null()) {
        out.reset();
        return;
    }
    T value{};
    decode(in, value);
    out = value;
}

template <typename T>
void decode(const json &in, std::vector<T> &out)
{
    if (!in.is_array())
        throw Damaged("not a list");
    // The list gets its full length first, so an entry that throws leaves it partly filled. That
    // does no harm because machineFromJson() reads into a local machine and drops it on an
    // exception.
    out.assign(in.size(), T{});
    for (std::size_t i = 0; i < in.size(); ++i)
        decode(in[i], out[i]);
}

template <typename T, std::size_t N>
void decode(const json &in, std::array<T, N> &out)
{
    if (!in.is_array() || in.size() != N)
        throw Damaged("not a list of " + std::to_string(N));
    for (std::size_t i = 0; i < N; ++i)
        decode(in[i], out[i]);
}

template <Described T>
void decode(const json &in, T &out)
{
    if (!in.is_object())
        throw Damaged("not a record");
    // Reads one field of the record. Keys in the file that no describe() asks for are ignored,
    // which is how the version can lie beside the machine's own fields.
    auto read = [&in](const char *key, auto &field) {
        const auto found = in.find(key);
        if (found == in.end())
            throw Damaged(std::string(key) + ": missing");
        try {
            decode(*found, field);
        } catch (const Damaged &damage) {
            // Each level puts its key in front, so the message becomes a path such as "nvidia:
            // gpus: core_count: missing". Positions in a list are not part of it.
            throw Damaged(std::string(key) + ": " + damage.what());
        }
    };
    describe(read, out);
}

std::string machineToJson(const Machine &machine)
{
    // The JSON object keeps its keys sorted, so equal machines give equal text. MachineChange
    // relies on this when it compares texts to find a change. Bytes that are not valid UTF-8 are
    // replaced, where dump() would otherwise throw.
    json document = encode(machine);
    document["version"] = fileVersion;
    return document.dump(1, ' ', false, json::error_handler_t::replace) + "\n";
}

Machine machineFromJson(const std::string &text)
{
    const json document = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded())
        throw Damaged("not JSON");
    const auto version = document.is_object() ? document.find("version") : document.end();
    // The integer test is needed beside the comparison, since the JSON library holds 1.0 equal to
    // 1. A document that is no object has no version and is refused here too.
    if (version == document.end() || !version->is_number_integer() || *version != fileVersion)
        throw Damaged("not a machine of version " + std::to_string(fileVersion));
    Machine machine;
    decode(document, machine);
    return machine;
}

// ---- the file ----

struct Paths {
    fs::path machine, lock;
};

// None when there is no state folder. readMachine() then runs on the default machine, while
// MachineChange refuses to start.
std::optional<Paths> paths()
{
    const auto folder = stateFolder();
    if (!folder)
        return std::nullopt;
    return Paths{*folder / "machine.json", *folder / "machine.json.lock"};
}

// Three outcomes: a machine; no machine but a damage text; or neither, for a missing file. Callers
// tell the last two apart by whether damage is empty, so a damaged file must always come with a
// text.
struct Reading {
    std::optional<Machine> machine;  // none: missing or damaged
    std::string damage;              // why it is damaged
};

// Throws StateError for a file that can't be read at all.
Reading readMachineFile(const fs::path &path)
{
    const StateFileText file = readStateFile(path);
    switch (file.found) {
    case StateFileText::Found::missing:
        return {};
    case StateFileText::Found::tooLarge:
        return {std::nullopt,
                "larger than " + std::to_string(stateFileLimit / 1024 / 1024) + " MiB"};
    case StateFileText::Found::text:
        break;
    }
    try {
        return {machineFromJson(file.text), {}};
    } catch (const Damaged &damage) {
        return {std::nullopt, damage.what()};
    }
}

// What a run under the lock starts from: the machine read, or the default
// one, with a damaged file set aside so that nothing in it is lost.
Machine settle(const fs::path &path, Reading reading)
{
    if (reading.machine)
        return std::move(*reading.machine);
    if (!reading.damage.empty()) {
        const fs::path aside = setAside(path);
        std::fprintf(stderr,
                     "zentor: warning: the machine state in %s is damaged (%s); it is kept as "
                     "%s, and the default machine starts\n",
                     printable(pathText(path)).c_str(), reading.damage.c_str(),
                     printable(pathText(aside)).c_str());
    }
    return simulatedMachine()->defaultMachine();
}

void start(const Machine &machine)
{
    // zentor reads no call record, and gpu --watch runs for weeks.
    simulatedMachine()->setRecording(false);
    simulatedMachine()->load(machine);
}

}  // namespace

void readMachine()
{
    // Over the Linux library the machine is the real one.
    if (simulatedMachine() == nullptr)
        return;
    const auto files = paths();
    if (!files) {
        start(simulatedMachine()->defaultMachine());
        return;
    }
    Reading reading = readMachineFile(files->machine);
    // Without damage settle() leaves the file alone, so a plain read needs no lock.
    if (reading.damage.empty()) {
        start(settle(files->machine, std::move(reading)));
        return;
    }
    // Setting a damaged file aside is a change: under the lock, and after a
    // read that sees what a change may have written meanwhile.
    const StateLock lock(files->lock);
    // If another run has replaced the damaged file by now, the second read finds a good machine
    // and nothing is set aside.
    start(settle(files->machine, readMachineFile(files->machine)));
}

MachineChange::MachineChange()
{
    // Over the Linux library there is nothing to keep: no lock, no save.
    if (simulatedMachine() == nullptr)
        return;
    const auto files = paths();
    if (!files)
        throw StateError(std::string(noStateFolder) + ": nowhere to keep the machine; "
                         "nothing was changed");
    file_ = files->machine;
    // The lock comes before the read, or another run could save between the two and have its
    // change overwritten. If the read throws, the destructor doesn't run: the lock is released and
    // nothing is saved.
    lock_ = std::make_unique<StateLock>(files->lock);
    start(settle(file_, readMachineFile(file_)));
    // Taken from the loaded machine and not from the file, so a default machine that starts for a
    // missing file doesn't count as a change.
    readAs_ = machineToJson(simulatedMachine()->machine());
}

MachineChange::~MachineChange()
{
    try {
        // The members still live while this body runs, so the save happens under the lock. Without
        // a lock there is no simulated machine to ask.
        if (lock_ && !saved_ && machineToJson(simulatedMachine()->machine()) != readAs_)
            save();
    } catch (const std::exception &error) {
        // An exception leaving a destructor would end the program, so a failed save is only
        // reported here.
        std::fprintf(stderr, "zentor: %s\n", printable(error.what()).c_str());
    }
}

void MachineChange::save()
{
    if (!lock_)
        return;
    // Once, even when it fails: a failed save is told once.
    saved_ = true;
    // Written even if nothing changed. A change made after this call is not saved by the
    // destructor, since saved_ is already set.
    writeStateFile(file_, machineToJson(simulatedMachine()->machine()));
}

}  // namespace zentor::cli
