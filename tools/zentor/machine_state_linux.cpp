#include "tools/zentor/machine_state.h"

#include "platform/sim/sim_machine.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace zentor::cli {

namespace {

// Empty when neither $XDG_STATE_HOME nor $HOME says where it goes.
std::string stateFile()
{
    // Relative values are to be ignored, by the XDG base directory rules.
    const char *stateHome = std::getenv("XDG_STATE_HOME");
    if (stateHome != nullptr && stateHome[0] == '/')
        return std::string(stateHome) + "/zentor/machine.json";
    const char *home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/')
        return std::string(home) + "/.local/state/zentor/machine.json";
    return {};
}

void warn(const std::string &text)
{
    std::fprintf(stderr, "zentor: warning: %s\n", text.c_str());
}

bool restored = false;

}  // namespace

void restoreMachine()
{
    const std::string path = stateFile();
    if (path.empty()) {
        warn("neither XDG_STATE_HOME nor HOME is set; the default machine is not kept");
        return;
    }
    std::string warning;
    sim::load(sim::loadMachineFile(path, warning));
    if (!warning.empty())
        warn(warning);
    restored = true;
}

void keepMachine()
{
    const std::string path = stateFile();
    if (!restored || path.empty())
        return;
    std::string error;
    if (!sim::saveMachineFile(path, sim::machine(), error))
        warn(error);
}

}  // namespace zentor::cli
