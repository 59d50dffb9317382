// On Linux the library runs over the simulated machine, which zentor keeps
// from one run to the next in $XDG_STATE_HOME/zentor/machine.json (by
// default ~/.local/state/zentor/machine.json). On Windows the machine is
// the real one and there is nothing to keep.
#pragma once

namespace zentor::cli {

#if defined(_WIN32)
inline void restoreMachine() {}
inline void keepMachine() {}
#else
// Loads the machine the last run left; a missing or damaged file starts
// the default machine, with a warning on stderr.
void restoreMachine();
// Saves the machine as it stands now; a failure is a warning on stderr.
void keepMachine();
#endif

}  // namespace zentor::cli
