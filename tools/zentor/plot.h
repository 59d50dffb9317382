// The gamma ramps as an SVG picture: one curve per channel and ramp.
#pragma once

#include "tools/zentor/ramp.h"

#include <optional>
#include <string>

namespace zentor::cli {

// The captured ramp, and the adjusted one with the words that describe
// its setting, when there is one.
std::string plotRamps(const Ramp &captured, const std::optional<Ramp> &adjusted,
                      const std::string &settingText);

}  // namespace zentor::cli
