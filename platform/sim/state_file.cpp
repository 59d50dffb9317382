// The simulated machine kept in a file, for processes that share one
// machine as processes share one screen: the file ZENTOR_SIM_STATE names.
// A call that reads the machine reads the file's current state; a call that
// changes it does so under the file's lock (FILE.lock, never written) from
// its read to its save, and saves atomically. Without the variable nothing
// is kept and every process starts from the default machine.
//
// The file: one JSON record, "version" 1, the machine's fields under the
// names the field lists below give them. A key that is missing takes the
// default machine's value there (in a list, the default machine's entry at
// that position, past its end the record's own default); unknown keys are
// ignored. Reading is otherwise strict: a value of the wrong kind or out
// of its type's range makes the file damaged, and a damaged file is never
// half-loaded: it is set aside (FILE.damaged-<UTC time>, with a warning on
// standard error) and the default machine starts.
#include "platform/sim/state.h"

#include "kept_files/printable.h"
#include "kept_files/state_files.h"
#include "platform/utf8.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <concepts>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <utility>

namespace zentor::sim::detail {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using common::printable;

constexpr int fileVersion = 1;

struct Damaged : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// ---- the field lists ----

template <typename Io>
void describe(Io &io, Gpu::Utilization &entry)
{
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

template <typename T>
concept Described = requires(T &value, void (*io)(const char *, int &)) { describe(io, value); };

// ---- what the platform can report, beyond the C types ----

// The scaling a display source reports has the seam's steps; the
// recommended one is -minimumStep steps above the lowest.
constexpr auto scalingSteps = static_cast<std::int32_t>(platform::scalingPercentTable.size());

// Why a record read whole can't stand for the platform's, if it can't.
template <typename T>
const char *implausible(const T &)
{
    return nullptr;
}

const char *implausible(const Gpu::Utilization &entry)
{
    return entry.percentage > 100 ? "percentage: above 100" : nullptr;
}

const char *implausible(const RECT &rect)
{
    return rect.left > rect.right || rect.top > rect.bottom
               ? "left above right or top above bottom"
               : nullptr;
}

const char *implausible(const Scaling &scaling)
{
    const std::int64_t lowest = scaling.minimumStep, current = scaling.currentStep,
                       highest = scaling.maximumStep;
    const bool inTable = lowest <= 0 && -lowest < scalingSteps &&
                         highest - lowest < scalingSteps;
    return inTable && lowest <= current && current <= highest && 0 <= highest
               ? nullptr
               : "steps outside the scaling table";
}

// ---- UTF-16 names as UTF-8 text ----

std::string toUtf8(const std::u16string &text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size();)
        platform::appendUtf8(out, platform::nextCodePoint(text, i));
    return out;
}

// The JSON parser has already checked that the text is valid UTF-8.
std::u16string fromUtf8(const std::string &text)
{
    std::u16string out;
    for (std::size_t i = 0; i < text.size();)
        platform::appendUtf16(out, platform::nextCodePointUtf8(text, i));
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
    std::array<WORD, 3 * platform::gammaRampEntries> entries{};
    decode(in, entries);
    for (std::size_t i = 0; i < entries.size(); ++i)
        out[i / platform::gammaRampEntries][i % platform::gammaRampEntries] = entries[i];
}

template <std::integral T>
void decode(const json &in, T &out)
{
    if (!in.is_number_integer())
        throw Damaged("not an integer");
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
    out.resize(in.size());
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
    auto read = [&in](const char *key, auto &field) {
        const auto found = in.find(key);
        if (found == in.end())
            return;
        try {
            decode(*found, field);
        } catch (const Damaged &damage) {
            throw Damaged(std::string(key) + ": " + damage.what());
        }
    };
    describe(read, out);
    if (const char *why = implausible(out))
        throw Damaged(why);
}

std::string machineToJson(const Machine &machine)
{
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
    if (version == document.end() || !version->is_number_integer() || *version != fileVersion)
        throw Damaged("not a machine of version " + std::to_string(fileVersion));
    Machine machine = defaultMachine();
    decode(document, machine);
    return machine;
}

// ---- the file ----

void warn(const std::string &words)
{
    std::fprintf(stderr, "simulated machine: %s\n", printable(words).c_str());
}

// Which file the machine was last read from or saved as: any save makes a
// new file (a rename over the old one), an edit in place a new time.
struct Identity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modified = 0;
    bool operator==(const Identity &) const = default;
};

Identity identityOf(const fs::path &file)
{
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0)
        return {};
    return {true, status.st_dev, status.st_ino, status.st_size,
            static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec};
}

struct Store {
    fs::path file, lock;
    std::optional<Identity> read;  // none: not read since it last could not be
    std::string unreadable;        // why it last could not be read, said once
};

std::unique_ptr<Store> &store()
{
    static std::unique_ptr<Store> kept = [] {
        const char *file = std::getenv("ZENTOR_SIM_STATE");
        if (file == nullptr || file[0] == '\0')
            return std::unique_ptr<Store>();
        auto made = std::make_unique<Store>();
        // Relative to where the process started, wherever it goes later.
        std::error_code code;
        made->file = fs::absolute(file, code);
        if (code)
            made->file = file;
        made->lock = made->file;
        made->lock += ".lock";
        return made;
    }();
    return kept;
}

struct Reading {
    std::optional<Machine> machine;  // none: missing or damaged
    std::string damage;              // why it is damaged
};

// Throws StateError for a file that can't be read at all.
Reading readFile(const fs::path &file)
{
    const common::StateFileText text = common::readStateFile(file);
    switch (text.found) {
    case common::StateFileText::Found::missing:
        return {};
    case common::StateFileText::Found::tooLarge:
        return {std::nullopt,
                "larger than " + std::to_string(common::stateFileLimit / 1024 / 1024) + " MiB"};
    case common::StateFileText::Found::text:
        break;
    }
    try {
        return {machineFromJson(text.text), {}};
    } catch (const Damaged &damage) {
        return {std::nullopt, damage.what()};
    }
}

void start(Machine machine)
{
    State &s = state();
    s.machine = std::move(machine);
    ++s.generation;
}

// Reads the file into the machine; throws StateError. `locked`: the caller
// holds the file's lock already.
void read(Store &kept, bool locked)
{
    const Identity before = identityOf(kept.file);
    Reading reading = readFile(kept.file);
    if (!reading.damage.empty()) {
        // Setting a damaged file aside is a change: under the lock, and
        // after a read that sees what a change may have written meanwhile.
        std::unique_ptr<common::StateLock> lock;
        if (!locked)
            lock = std::make_unique<common::StateLock>(kept.lock);
        reading = readFile(kept.file);
        if (!reading.damage.empty()) {
            const fs::path aside = common::setAside(kept.file);
            warn("warning: the machine state in " + common::pathText(kept.file) +
                 " is damaged (" + reading.damage + "); it is kept as " +
                 common::pathText(aside) + ", and the default machine starts");
        }
    }
    start(reading.machine ? std::move(*reading.machine) : defaultMachine());
    kept.read = reading.damage.empty() ? before : identityOf(kept.file);
    kept.unreadable.clear();
}

bool bringUpToDate(Store &kept, bool locked)
{
    if (kept.read && *kept.read == identityOf(kept.file))
        return true;
    try {
        read(kept, locked);
        return true;
    } catch (const std::exception &error) {
        // Nothing may leave a platform call; the call fails instead.
        kept.read.reset();
        if (kept.unreadable != error.what())
            warn(error.what());
        kept.unreadable = error.what();
        return false;
    }
}

// Read when the library loads, so that the first call meets the file's
// machine and a damaged file is told at once.
[[maybe_unused]] const bool readAtLoad = [] {
    if (!store())
        return false;
    // A machine shared across processes serves hosts, which read no record.
    state().recording = false;
    state().recordingChosen = true;
    return bringUpToDate(*store(), false);
}();

}  // namespace

bool upToDate()
{
    return !store() || bringUpToDate(*store(), false);
}

Change::Change()
{
    Store *kept = store().get();
    if (kept == nullptr)
        return;
    try {
        lock_ = std::make_unique<common::StateLock>(kept->lock);
    } catch (const std::exception &error) {
        warn(error.what());
        ready_ = false;
        return;
    }
    for (const std::string &problem : common::removeLeftovers(kept->file))
        warn(problem);
    ready_ = bringUpToDate(*kept, true);
    if (ready_)
        before_ = std::make_unique<Machine>(state().machine);
}

Change::~Change() = default;

bool Change::keep()
{
    Store *kept = store().get();
    if (kept == nullptr)
        return true;
    try {
        common::writeStateFile(kept->file, machineToJson(state().machine));
        kept->read = identityOf(kept->file);
        return true;
    } catch (const std::exception &error) {
        warn(error.what());
        start(std::move(*before_));
        return false;
    }
}

}  // namespace zentor::sim::detail
