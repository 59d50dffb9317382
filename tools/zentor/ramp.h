// The gamma ramps zentor handles: read from the library, offered to the
// display, kept as the way back, shown and drawn.
#pragma once

#include "platform/gamma_ramp.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>

namespace zentor::cli {

using Channel = platform::GammaChannel;
using Ramp = platform::GammaRamp;  // red, green, blue

nlohmann::json rampJson(const Ramp &ramp);
// None unless the document holds three channels of 256 entries of 16 bits.
std::optional<Ramp> rampFromJson(const nlohmann::json &document);

// How the display took a ramp offered to it. A display may store a ramp
// its own way (an X server under Wine may keep only each entry's high
// byte), so a ramp that reads back different from the offer still counts
// as set when the display's ramp changed; only a display that shows what
// it showed before refused it.
enum class Taken { exactly, approximately, refused };
Taken judge(const Ramp &before, const Ramp &after, const Ramp &offered);

}  // namespace zentor::cli
