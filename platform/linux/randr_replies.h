// The RandR replies the gamma calls read, each checked against its own
// length before anything in it is used: a reply whose counts promise more
// than it carries is refused whole. A reply is the bytes libxcb hands out,
// 32 and four times its length field; nothing here knows the connection.
#pragma once

#include "platform/gamma_ramp.h"

#include <xcb/randr.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zentor::platform::randr {

// One reply as it came: its bytes and how many there are.
struct Reply {
    const std::uint8_t *bytes;
    std::size_t size;
};

// The reply that `answer` points at, as libxcb allocated it: the fixed 32
// bytes and the length field's words after them.
Reply replyOf(const void *answer);

// No real screen has more outputs than this; asking a server that claims
// more for each of them would send it requests without end.
inline constexpr std::size_t maxOutputs = 128;

struct Version {
    std::uint32_t major, minor;
};
std::optional<Version> readVersion(Reply reply);

// The primary output, XCB_NONE when none is set.
std::optional<xcb_randr_output_t> readPrimaryOutput(Reply reply);

struct Resources {
    xcb_timestamp_t configTimestamp;
    std::vector<xcb_randr_output_t> outputs;  // at most maxOutputs
};
std::optional<Resources> readResources(Reply reply);

struct OutputInfo {
    xcb_randr_crtc_t crtc;  // XCB_NONE when no CRTC drives it
    std::string name;
};
std::optional<OutputInfo> readOutputInfo(Reply reply);

struct CrtcRect {
    std::int16_t x, y;
    std::uint16_t width, height;
};
std::optional<CrtcRect> readCrtcInfo(Reply reply);

// The CRTC's gamma size; refused when 0.
std::optional<std::uint16_t> readGammaSize(Reply reply);

// Red, green and blue, 256 entries each, resampled from the CRTC's size.
using Ramp = GammaRamp;
std::optional<Ramp> readGamma(Reply reply);

}  // namespace zentor::platform::randr
