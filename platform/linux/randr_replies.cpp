/*
 * Turns the raw bytes of RandR replies into small values that own their data. Each parser first
 * has `fixedPart` check the header and copy the fixed struct out; those with lists behind it then
 * work out where the lists end and compare that with `declared` before reading on. `declared` and
 * `values` check nothing themselves, so they may only run after those tests.
 */
#include "platform/linux/randr_replies.h"

#include "platform/linux/gamma_resampling.h"

#include <cstring>

namespace zentor::platform::randr {

namespace {

// An X reply has 32 bytes, then as many 4-byte words as its length field says: a length of 3 makes
// 32 + 12 = 44 bytes.
constexpr std::size_t headerBytes = 32;

// The reply's fixed part, copied out (the bytes carry no alignment
// promise), when the reply is at least that long and its length field
// says no more than it carries.
template <typename Fixed>
std::optional<Fixed> fixedPart(Reply reply)
{
    // Both minimums are needed: the header is read first, and a fixed part may be longer than 32
    // bytes, as the output information's 36 are.
    if (reply.bytes == nullptr || reply.size < headerBytes || reply.size < sizeof(Fixed))
        return std::nullopt;
    xcb_generic_reply_t header;
    std::memcpy(&header, reply.bytes, sizeof header);
    // Type 1 marks a reply; errors and events carry other values. A length of 2 needs 40 bytes to
    // be there.
    if (header.response_type != 1 || headerBytes + 4 * std::size_t{header.length} > reply.size)
        return std::nullopt;
    Fixed fixed;
    std::memcpy(&fixed, reply.bytes, sizeof fixed);
    return fixed;
}

// What the reply's length field says it carries.
std::size_t declared(Reply reply)
{
    xcb_generic_reply_t header;
    std::memcpy(&header, reply.bytes, sizeof header);
    return headerBytes + 4 * std::size_t{header.length};
}

// Reads the 32-bit values at `offset`, `count` of them.
template <typename Value>
std::vector<Value> values(Reply reply, std::size_t offset, std::size_t count)
{
    // The caller must have checked that the range lies within the reply, counting 4 bytes a value.
    // With a count of 0 the vector's data may be null, which memcpy must not be given.
    std::vector<Value> read(count);
    if (count != 0)
        std::memcpy(read.data(), reply.bytes + offset, count * sizeof(Value));
    return read;
}

}  // namespace

// Borrows the bytes without copying, so the Reply is good only while `answer` is. The size is
// taken from the length field itself, so `answer` must be a whole reply.
Reply replyOf(const void *answer)
{
    const auto *bytes = static_cast<const std::uint8_t *>(answer);
    xcb_generic_reply_t header;
    std::memcpy(&header, bytes, sizeof header);
    return {bytes, headerBytes + 4 * std::size_t{header.length}};
}

std::optional<Version> readVersion(Reply reply)
{
    const auto fixed = fixedPart<xcb_randr_query_version_reply_t>(reply);
    if (!fixed)
        return std::nullopt;
    return Version{fixed->major_version, fixed->minor_version};
}

std::optional<xcb_randr_output_t> readPrimaryOutput(Reply reply)
{
    const auto fixed = fixedPart<xcb_randr_get_output_primary_reply_t>(reply);
    if (!fixed)
        return std::nullopt;
    return fixed->output;
}

std::optional<Resources> readResources(Reply reply)
{
    const auto fixed = fixedPart<xcb_randr_get_screen_resources_current_reply_t>(reply);
    if (!fixed)
        return std::nullopt;
    // CRTCs, outputs, modes and their names, in that order.
    const std::size_t crtcs = sizeof *fixed;
    // With 2 CRTCs and 3 outputs after the 32 fixed bytes, the outputs start at 40 and the modes
    // at 52; one 32-byte mode and 9 bytes of names end at 93.
    const std::size_t outputs = crtcs + 4 * std::size_t{fixed->num_crtcs};
    const std::size_t modes = outputs + 4 * std::size_t{fixed->num_outputs};
    const std::size_t end = modes + sizeof(xcb_randr_mode_info_t) * fixed->num_modes +
                            fixed->names_len;
    // Modes and names aren't read, yet they count towards the end, so a reply that overstates them
    // is refused too.
    if (end > declared(reply) || fixed->num_outputs > maxOutputs)
        return std::nullopt;
    return Resources{fixed->config_timestamp,
                     values<xcb_randr_output_t>(reply, outputs, fixed->num_outputs)};
}

std::optional<OutputInfo> readOutputInfo(Reply reply)
{
    const auto fixed = fixedPart<xcb_randr_get_output_info_reply_t>(reply);
    if (!fixed)
        return std::nullopt;
    // CRTCs, modes, clones, then the name.
    const std::size_t name = sizeof *fixed + 4 * (std::size_t{fixed->num_crtcs} +
                                                  fixed->num_modes + fixed->num_clones);
    // For 2 CRTCs, 3 modes and no clones the name starts at 36 + 4 * 5 = 56. It has no terminator;
    // `name_len` alone ends it.
    if (name + fixed->name_len > declared(reply))
        return std::nullopt;
    return OutputInfo{fixed->crtc, std::string(reinterpret_cast<const char *>(reply.bytes) + name,
                                               fixed->name_len)};
}

std::optional<CrtcRect> readCrtcInfo(Reply reply)
{
    const auto fixed = fixedPart<xcb_randr_get_crtc_info_reply_t>(reply);
    if (!fixed)
        return std::nullopt;
    // Neither list is used; their counts serve only to test the reply against its length.
    const std::size_t end =
        sizeof *fixed + 4 * (std::size_t{fixed->num_outputs} + fixed->num_possible_outputs);
    if (end > declared(reply))
        return std::nullopt;
    return CrtcRect{fixed->x, fixed->y, fixed->width, fixed->height};
}

std::optional<std::uint16_t> readGammaSize(Reply reply)
{
    const auto fixed = fixedPart<xcb_randr_get_crtc_gamma_size_reply_t>(reply);
    if (!fixed || fixed->size == 0)
        return std::nullopt;
    return fixed->size;
}

std::optional<Ramp> readGamma(Reply reply)
{
    const auto fixed = fixedPart<xcb_randr_get_crtc_gamma_reply_t>(reply);
    if (!fixed || fixed->size == 0)
        return std::nullopt;
    // At size 256 a channel takes 512 bytes: red starts at 32, green at 544, blue at 1056, and the
    // reply must reach 1568.
    const std::size_t channelBytes = 2 * std::size_t{fixed->size};
    if (sizeof *fixed + 3 * channelBytes > declared(reply))
        return std::nullopt;
    Ramp ramp;
    std::vector<std::uint16_t> channel(fixed->size);
    for (std::size_t c = 0; c < 3; ++c) {
        // Copied into a vector first because the reply's bytes may not be aligned for 16-bit
        // reads. The one buffer serves each channel in turn.
        std::memcpy(channel.data(), reply.bytes + sizeof *fixed + c * channelBytes, channelBytes);
        xcb::readResampled(channel.data(), channel.size(), ramp[c].data());
    }
    return ramp;
}

}  // namespace zentor::platform::randr
