/*
 * Picks the output to treat as primary and reads or writes the gamma ramp of the CRTC behind it.
 * Requests that don't depend on one another are sent first, keeping only their sequence numbers;
 * `answer` then collects each reply and hands its bytes to a parser from randr_replies. An output
 * id leads to a CRTC id, and that to a rectangle, gamma size and ramp, so these stages can't be
 * reordered. Nothing is kept between calls, and replies are awaited under the caller's deadline.
 */
#include "platform/linux/randr_gamma.h"

#include "platform/linux/gamma_resampling.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace zentor::platform::randr {

namespace {

using xcb::Deadline;
using xcb::Display;

// What came of one request: no reply (the server refused it, or the
// connection failed), a reply refused as malformed, or what it says.
template <typename Value>
struct Answer {
    bool came = false;
    std::optional<Value> value;

    // Keeps a reply that failed its parser apart from no reply at all: readPrimaryMonitor skips an
    // output whose request was refused, but gives up on a malformed one.
    bool malformed() const { return came && !value; }
};

// The value type comes from `read`'s own optional; the call on an empty Reply is never evaluated.
// `reply` owns the bytes until `read` has returned, so a parser must copy out whatever it keeps.
template <typename Read>
auto answer(const Display &d, unsigned int sequence, const Deadline &deadline, Read read)
    -> Answer<typename decltype(read(Reply{}))::value_type>
{
    const xcb::Owned reply = d.reply(sequence, deadline);
    if (!reply)
        return {};
    return {true, read(replyOf(reply.get()))};
}

// The CRTC's rectangle, gamma size and ramp, asked together.
struct CrtcState {
    Answer<CrtcRect> rect;
    Answer<std::uint16_t> gammaSize;
    Answer<Ramp> ramp;
};

CrtcState readCrtc(const Display &d, xcb_randr_crtc_t crtc, const Deadline &deadline)
{
    // All three requests go out before the first reply is awaited. Pairing each with its `answer`
    // at once would cost three round trips instead of one.
    const unsigned int info = d.x.getCrtcInfo(d.connection, crtc, XCB_CURRENT_TIME).sequence;
    const unsigned int size = d.x.getCrtcGammaSize(d.connection, crtc).sequence;
    const unsigned int gamma = d.x.getCrtcGamma(d.connection, crtc).sequence;
    CrtcState state;
    state.rect = answer(d, info, deadline, readCrtcInfo);
    state.gammaSize = answer(d, size, deadline, readGammaSize);
    state.ramp = answer(d, gamma, deadline, readGamma);
    return state;
}

}  // namespace

std::optional<PrimaryMonitor> readPrimaryMonitor(const Display &d, const Deadline &deadline)
{
    // The entry may be null. Then no request is sent, the 0 below is never used as a sequence
    // number, and the answer is made up as "none set", which leads to the fallback on the first
    // shown output.
    const bool askPrimary = d.x.getOutputPrimary != nullptr;
    const unsigned int primaryAsked =
        askPrimary ? d.x.getOutputPrimary(d.connection, d.root).sequence : 0;
    const unsigned int resourcesAsked =
        d.x.getScreenResourcesCurrent(d.connection, d.root).sequence;
    if (!d.usable(deadline))
        return std::nullopt;
    const Answer<xcb_randr_output_t> primary =
        askPrimary ? answer(d, primaryAsked, deadline, readPrimaryOutput)
                   : Answer<xcb_randr_output_t>{true, XCB_NONE};
    const Answer<Resources> resources = answer(d, resourcesAsked, deadline, readResources);
    if (!primary.value || !resources.value)
        return std::nullopt;

    // Every output's information at once; the primary's too, should the
    // server not list it.
    std::vector<xcb_randr_output_t> outputs = resources.value->outputs;
    // Appended last, an unlisted primary leaves the server's order intact for the fallback:
    // outputs 65 and 66 with primary 70 become 65, 66, 70.
    if (*primary.value != XCB_NONE &&
        std::find(outputs.begin(), outputs.end(), *primary.value) == outputs.end())
        outputs.push_back(*primary.value);
    // `asked[i]` belongs to `outputs[i]`; the loop below relies on both having the same order and
    // length.
    std::vector<unsigned int> asked;
    asked.reserve(outputs.size());
    for (const xcb_randr_output_t output : outputs)
        asked.push_back(
            d.x.getOutputInfo(d.connection, output, resources.value->configTimestamp).sequence);
    std::optional<Shown> first, chosen;
    bool malformed = false;
    // A malformed reply doesn't end the loop, so the replies to the remaining requests are still
    // collected; the read fails after it.
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const Answer<OutputInfo> info = answer(d, asked[i], deadline, readOutputInfo);
        malformed = malformed || info.malformed();
        // An output shows a monitor when a CRTC drives it. Its connection
        // state is not asked: the server reports it as last probed, and an
        // output that was given a mode since may still read "disconnected".
        if (!info.value || info.value->crtc == XCB_NONE)
            continue;
        // The rectangle stays empty here and is filled in once the chosen CRTC has been read.
        const Shown shown{outputs[i], info.value->name, info.value->crtc, {}};
        if (!first)
            first = shown;
        if (outputs[i] == *primary.value)
            chosen = shown;
    }
    if (!chosen)
        chosen = first;
    if (malformed || !chosen)
        return std::nullopt;

    const CrtcState crtc = readCrtc(d, chosen->crtc, deadline);
    if (!crtc.rect.value || crtc.gammaSize.malformed() || crtc.ramp.malformed())
        return std::nullopt;
    chosen->rect = *crtc.rect.value;
    return PrimaryMonitor{*chosen, crtc.gammaSize.value.value_or(0), crtc.ramp.value};
}

std::optional<Shown> readOutput(const Display &d, xcb_randr_output_t id, const Deadline &deadline)
{
    // The CRTC request can't be sent along with this one, since its id comes from this reply.
    const unsigned int asked = d.x.getOutputInfo(d.connection, id, XCB_CURRENT_TIME).sequence;
    if (!d.usable(deadline))
        return std::nullopt;
    const Answer<OutputInfo> info = answer(d, asked, deadline, readOutputInfo);
    if (!info.value || info.value->crtc == XCB_NONE)
        return std::nullopt;
    const unsigned int crtcAsked =
        d.x.getCrtcInfo(d.connection, info.value->crtc, XCB_CURRENT_TIME).sequence;
    const Answer<CrtcRect> rect = answer(d, crtcAsked, deadline, readCrtcInfo);
    if (!rect.value)
        return std::nullopt;
    return Shown{id, info.value->name, info.value->crtc, *rect.value};
}

std::optional<Ramp> readRamp(const Display &d, xcb_randr_crtc_t crtc, const Deadline &deadline)
{
    // A refused request and a malformed reply both end as null here; the caller can't tell them
    // apart.
    const unsigned int asked = d.x.getCrtcGamma(d.connection, crtc).sequence;
    return answer(d, asked, deadline, readGamma).value;
}

bool writeRamp(const Display &d, xcb_randr_crtc_t crtc, std::uint16_t gammaSize,
               const Ramp &ramp, const Deadline &deadline)
{
    // One block holds the three channels back to back: with a gamma size of 4, red starts at 0,
    // green at 4 and blue at 8, 12 values in all.
    std::vector<std::uint16_t> channels(3 * std::size_t{gammaSize});
    std::uint16_t *const red = channels.data();
    std::uint16_t *const green = red + gammaSize;
    std::uint16_t *const blue = green + gammaSize;
    xcb::writeResampled(ramp[0].data(), gammaSize, red);
    xcb::writeResampled(ramp[1].data(), gammaSize, green);
    xcb::writeResampled(ramp[2].data(), gammaSize, blue);
    // The checked form ties a server error to this very request, rather than leaving it to turn up
    // among the events.
    return d.carriedOut(
        d.x.setCrtcGammaChecked(d.connection, crtc, gammaSize, red, green, blue), deadline);
}

bool isXwayland(const Shown &shown)
{
    // Only the start of the name counts, and case matters: XWAYLAND0 matches, HDMI-1 doesn't.
    return std::string_view(shown.name).starts_with("XWAYLAND");
}

}  // namespace zentor::platform::randr
