// The simulated machine's inner state, shared by its translation units.
#pragma once

#include "platform/sim/machine.h"

#include <cstring>
#include <memory>
#include <type_traits>

namespace zentor::common {
class StateLock;
}

namespace zentor::sim::detail {

struct State {
    // Room enough that handing out blocks and contexts allocates nothing of
    // the machine's own while the benchmarks count allocations (bench/).
    State()
    {
        deviceContexts.reserve(256);
        heapBlocks.reserve(4096);
    }

    Machine machine = defaultMachine();  // what a host started on Linux meets
    bool nvapiInitialised = false;  // the driver's own, across loads of the module
    struct Fault {
        int remaining = 0;  // always: every call
        std::int32_t status = 0;
    };
    std::array<Fault, callKinds> faults{};
    std::array<int, callKinds> counts{};
    std::vector<CallRecord> record;
    // Off until a test loads a machine: a host that only loads the library
    // (zentor's gpu --watch for weeks) keeps no record. Once chosen with
    // setRecording (the benchmarks; a machine kept in a file), it stays.
    bool recording = false;
    bool recordingChosen = false;
    // Changes whenever the machine may have changed (loaded or handed out
    // for editing), so that lookups built over it know to start again.
    std::uint64_t generation = 0;
    CallRecord unrecorded{};  // what remember hands out while not recording
    std::vector<std::uintptr_t> deviceContexts;
    std::uintptr_t nextDeviceContext = 0xDC000;
    std::vector<void *> heapBlocks;
};

State &state();

// Counts the call and consumes a fault: the status to fail with, if any
// (the fault's own, or, when it named none, the call's failure value in
// the platform's list: a status, or 0 for FALSE and null).
std::optional<std::int32_t> enter(Call call);

// Appends the call to the record and returns it, so the call can set the
// result.
CallRecord &remember(Call call, const void *bytes, std::size_t size, std::uint64_t argument);

template <typename T>
CallRecord &remember(Call call, const T *object, std::uint64_t argument = 0)
{
    static_assert(std::is_trivially_copyable_v<T>);
    return remember(call, object, object ? sizeof(T) : 0, argument);
}

// With a kept machine (state_file.cpp), brings it up to the file's
// current state; false when the file can't be read, and the call fails.
bool upToDate();

// What a call that changes the machine holds from its read to its save:
// with a kept machine, the file's lock and the machine as the file holds it
// now; without one, nothing.
class Change {
public:
    Change();
    ~Change();

    // False when the kept machine can't be locked or read: the call fails.
    bool ready() const { return ready_; }
    // Saves the changed machine; false, with the machine as it was before,
    // when it can't be saved: the call fails.
    bool keep();

private:
    std::unique_ptr<common::StateLock> lock_;
    std::unique_ptr<Machine> before_;
    bool ready_ = true;
};

// The first path of the source, which holds the source's scaling; null when
// the machine has no path of it.
DisplayPath *findSource(const LUID &adapter, UINT32 sourceId);

}  // namespace zentor::sim::detail
