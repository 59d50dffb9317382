// The way back: the ramp that was in force before zentor first changed the
// display's ramp, kept once in the state folder, for `zentor gamma reset`.
#pragma once

#include "tools/zentor/ramp.h"

#include <filesystem>
#include <optional>

namespace zentor::cli {

// original-ramp.json in the state folder. Throws StateError when nothing
// says where that folder is.
std::filesystem::path wayBackFile();

// Keeps `ramp` in `file` unless a ramp is kept there already. Throws
// StateError.
void keepWayBack(const std::filesystem::path &file, const Ramp &ramp);

// The ramp kept in `file`, none when nothing is kept. Throws StateError for
// a file that can't be read or holds no ramp.
std::optional<Ramp> keptWayBack(const std::filesystem::path &file);

}  // namespace zentor::cli
