/*
 * Keeps the one state behind the simulated machine and lets tests load, edit, break and inspect
 * it; the process heap is served here too. A served call first goes through `remember`, which
 * hands back the entry its result is written to, then through `enter`, which counts it and decides
 * whether it must fail. Tests arm faults and read counts and records through the public functions,
 * all on that same state.
 */
#include "platform/sim/state.h"

#include <algorithm>
#include <cstdlib>
#include <type_traits>

namespace zentor::sim {

namespace detail {

State &state()
{
    // Never destroyed: the blocks it tracks for the library live to the end
    // of the process, as the library means them to.
    static State *instance = new State;
    return *instance;
}

namespace {

// A null failure can't be cast to a number, so it becomes 0, the same value as FALSE.
template <typename Failure>
constexpr std::int32_t asStatus(Failure failure)
{
    if constexpr (std::is_null_pointer_v<Failure>)
        return 0;
    else
        return static_cast<std::int32_t>(failure);
}

#define ZENTOR_SIM_USUAL_FAILURE(call, name, function, result, convention, parameters, failure, \
                                 contract)                                                     \
    asStatus(failure),
// Built in the order of the call list, because `enter` indexes it by the `Call` value.
constexpr std::int32_t usualFailures[] = {
    ZENTOR_PLATFORM_CALLS(ZENTOR_SIM_USUAL_FAILURE, ZENTOR_PLATFORM_CALL_IGNORED)};
#undef ZENTOR_SIM_USUAL_FAILURE
static_assert(sizeof(usualFailures) / sizeof(usualFailures[0]) == callKinds);

}  // namespace

// An engaged result means failure even when it holds 0, as it does for a null failure, so callers
// test the optional and not its value. The call is counted before anything can refuse it, and a
// refusal by `upToDate` uses up no armed fault.
std::optional<std::int32_t> enter(Call call)
{
    const std::int32_t usualFailure = usualFailures[static_cast<std::size_t>(call)];
    State &s = state();
    const auto kind = static_cast<std::size_t>(call);
    ++s.counts[kind];
    // The heap is the process's own, not the machine's.
    if (call != Call::HeapAlloc && !upToDate())
        return usualFailure;
    State::Fault &fault = s.faults[kind];
    if (fault.remaining == 0)
        return std::nullopt;
    // Armed with 2, the fault fails two calls and lets the third through; a negative number is
    // never counted down, so it fails until replaced or cleared.
    if (fault.remaining > 0)
        --fault.remaining;
    return fault.status != 0 ? fault.status : usualFailure;
}

// The reference holds only until the next `remember`: the record may move as it grows, and the
// unrecorded entry is shared. The result starts at 0, so a caller that returns early leaves a
// failure on a null-or-handle call.
CallRecord &remember(Call call, const void *bytes, std::size_t size, std::uint64_t argument)
{
    State &s = state();
    if (!s.recording) {
        // Its bytes stay empty, so reusing it never allocates.
        s.unrecorded.call = call;
        s.unrecorded.argument = argument;
        s.unrecorded.result = 0;
        return s.unrecorded;
    }
    CallRecord entry{call, {}, argument, 0};
    if (bytes != nullptr && size > 0) {
        const auto *first = static_cast<const std::uint8_t *>(bytes);
        entry.bytes.assign(first, first + size);
    }
    return s.record.emplace_back(std::move(entry));
}

}  // namespace detail

using detail::state;

const char *callName(Call call)
{
    static const char *const names[] = {
#define ZENTOR_SIM_CALL_NAME(call, name, ...) name,
        ZENTOR_PLATFORM_CALLS(ZENTOR_SIM_CALL_NAME, ZENTOR_PLATFORM_CALL_IGNORED)
#undef ZENTOR_SIM_CALL_NAME
    };
    return names[static_cast<std::size_t>(call)];
}

void load(const Machine &machine)
{
    detail::State &s = state();
    s.machine = machine;
    ++s.generation;
    s.nvapiInitialised = false;
    s.faults = {};
    s.counts = {};
    s.record.clear();
    if (!s.recordingChosen)
        s.recording = true;
    // Blocks and contexts handed out to a library that is gone stay counted:
    // they are what a leak check looks for.
}

const Machine &machine()
{
    return state().machine;
}

Machine &editMachine()
{
    // Moving the generation on makes lookups built from the machine stale; a change made later
    // through a kept reference doesn't move it again.
    ++state().generation;
    return state().machine;
}

void fail(Call call, int times, std::int32_t status)
{
    state().faults[static_cast<std::size_t>(call)] = {times, status};
}

void clearFaults()
{
    state().faults = {};
}

int callCount(Call call)
{
    return state().counts[static_cast<std::size_t>(call)];
}

int totalCalls()
{
    int total = 0;
    for (int count : state().counts)
        total += count;
    return total;
}

const std::vector<CallRecord> &calls()
{
    return state().record;
}

std::vector<CallRecord> callsOf(Call call)
{
    std::vector<CallRecord> found;
    for (const CallRecord &entry : state().record)
        if (entry.call == call)
            found.push_back(entry);
    return found;
}

void clearRecord()
{
    // Armed faults stay in force.
    state().counts = {};
    state().record.clear();
}

void setRecording(bool on)
{
    state().recording = on;
    state().recordingChosen = true;
}

int openDeviceContexts()
{
    return static_cast<int>(state().deviceContexts.size());
}

int liveHeapBlocks()
{
    return static_cast<int>(state().heapBlocks.size());
}

void reclaimProcessResources()
{
    detail::State &s = state();
    for (void *block : s.heapBlocks)
        std::free(block);
    // Emptied after the frees, so a second call can't free a block twice.
    s.heapBlocks.clear();
    s.deviceContexts.clear();
}

}  // namespace zentor::sim

// ---- kernel32: the process heap ----

using zentor::sim::Call;
using zentor::sim::CallRecord;
using zentor::sim::detail::enter;
using zentor::sim::detail::remember;
using zentor::sim::detail::state;

extern "C" {

ZENTOR_SIM_API HANDLE WINAPI GetProcessHeap()
{
    static int processHeap;
    return &processHeap;
}

ZENTOR_SIM_API LPVOID WINAPI HeapAlloc(HANDLE heap, DWORD, SIZE_T bytes)
{
    CallRecord &entry = remember(Call::HeapAlloc, nullptr, 0, bytes);
    if (enter(Call::HeapAlloc) || heap != GetProcessHeap())
        return nullptr;
    // `malloc(0)` may return null, which would read as a failed allocation, so an empty request
    // takes one byte.
    void *block = std::malloc(bytes == 0 ? 1 : bytes);
    if (block != nullptr)
        state().heapBlocks.push_back(block);
    entry.result = block != nullptr;
    return block;
}

}  // extern "C"
