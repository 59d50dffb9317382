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

// Writes the chart to `file` in one piece, so a full disk or a run cut short
// leaves no cut chart, after removing what plots of it killed before left.
// Throws common::StateError.
void savePlot(const std::string &file, const std::string &svg);

}  // namespace zentor::cli
