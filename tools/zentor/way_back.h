// What zentor keeps of its own in its state folder, on every platform: the
// lock that makes one change of the screen a unit, and the way back (the
// ramp in force before zentor first changed the display's ramp, for
// `zentor gamma reset`).
#pragma once

#include "tools/zentor/ramp.h"

#include <filesystem>
#include <optional>

namespace zentor::cli {

struct KeptFiles {
    std::filesystem::path lock;     // zentor.lock
    std::filesystem::path wayBack;  // original-ramp.json

    // In the state folder. Throws StateError when nothing says where that
    // folder is: a change then keeps nothing and does nothing.
    static KeptFiles find();
};

// Keeps `ramp` in `file` unless a ramp is kept there already. Throws
// StateError.
void keepWayBack(const std::filesystem::path &file, const Ramp &ramp);

// The ramp kept in `file`, none when nothing is kept. Throws StateError for
// a file that can't be read or holds no ramp.
std::optional<Ramp> keptWayBack(const std::filesystem::path &file);

}  // namespace zentor::cli
