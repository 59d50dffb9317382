// Feeds the Linux backend's readers of RandR replies with any bytes, as a
// server that breaks the protocol's promises would send them, and checks
// what must hold of whatever a reader accepts: nothing read past the
// reply (the sanitizers see to that), and what it hands on within the
// reply's own counts.
//
// Input: one byte choosing the reader, then the reply's bytes, which the
// reader gets in a buffer of exactly their size; the length field is
// usually made to agree with that size, as libxcb's allocation does.
#include "platform/linux/randr_replies.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

namespace randr = zentor::platform::randr;

void require(bool holds, const char *what)
{
    if (!holds) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::uint8_t choice = data[0];
    std::vector<std::uint8_t> bytes(data + 1, data + size);
    // Most inputs as libxcb hands a reply out: 32 bytes and the length
    // field's words, the reply's first byte 1.
    if ((choice & 0x80) == 0 && bytes.size() >= 32 && bytes.size() % 4 == 0) {
        bytes[0] = 1;
        const std::uint32_t words = static_cast<std::uint32_t>((bytes.size() - 32) / 4);
        std::memcpy(bytes.data() + 4, &words, sizeof words);
    }
    const randr::Reply reply{bytes.empty() ? nullptr : bytes.data(), bytes.size()};
    switch (choice % 7) {
    case 0:
        randr::readVersion(reply);
        break;
    case 1:
        randr::readPrimaryOutput(reply);
        break;
    case 2:
        if (const auto resources = randr::readResources(reply)) {
            require(resources->outputs.size() <= randr::maxOutputs, "outputs within the cap");
            require(32 + 4 * resources->outputs.size() <= bytes.size(),
                    "outputs within the reply");
        }
        break;
    case 3:
        if (const auto info = randr::readOutputInfo(reply))
            require(36 + info->name.size() <= bytes.size(), "name within the reply");
        break;
    case 4:
        randr::readCrtcInfo(reply);
        break;
    case 5:
        if (const auto gammaSize = randr::readGammaSize(reply))
            require(*gammaSize != 0, "a gamma size is never 0");
        break;
    case 6:
        if (const auto ramp = randr::readGamma(reply)) {
            std::uint16_t entries = 0;
            std::memcpy(&entries, bytes.data() + 8, sizeof entries);
            require(entries != 0 && 32 + 6 * std::size_t{entries} <= bytes.size(),
                    "the channels within the reply");
        }
        break;
    }
    return 0;
}
