// Over the simulated library the machine is the simulated one, which zentor
// keeps from one run to the next in machine.json in its state folder. A command
// that changes nothing only reads it; a change holds the state's lock from
// its read to its save, so that overlapping runs neither lose nor mix their
// changes. On Windows and over the Linux library the machine is the real
// one: nothing to read, lock or save.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace zentor::cli {

#if defined(_WIN32)

inline void readMachine() {}

class MachineChange {
public:
    void save() {}
};

#else

class StateLock;

// Loads the machine the last change left. A missing file starts the
// default machine; a damaged one is set aside (with a warning) and the
// default machine starts. Throws StateError for a file that can't be read.
void readMachine();

// While it lives, the state's lock is held; it reads the machine as
// readMachine() does. A change that ends before save() (a refusal, an
// exception) is still saved if it changed the machine.
class MachineChange {
public:
    MachineChange();
    ~MachineChange();
    MachineChange(const MachineChange &) = delete;
    MachineChange &operator=(const MachineChange &) = delete;

    // Throws StateError when the machine can't be saved.
    void save();

private:
    std::filesystem::path file_;
    std::unique_ptr<StateLock> lock_;
    std::string readAs_;  // the machine as read, to tell whether it changed
    bool saved_ = false;
};

#endif

}  // namespace zentor::cli
