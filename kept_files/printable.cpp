#include "kept_files/printable.h"

#include <cstdio>

namespace zentor::common {

namespace {

// The bidirectional controls at `text[at]`, in UTF-8, or 0: they reorder
// what a terminal shows (U+202E shows a name backwards), so they are
// escaped as the other controls are.
char32_t bidiControl(std::string_view text, std::size_t at)
{
    const auto byte = [&](std::size_t k) {
        return at + k < text.size() ? static_cast<unsigned char>(text[at + k]) : 0u;
    };
    if (byte(0) == 0xD8 && byte(1) == 0x9C)
        return 0x061C;
    if (byte(0) != 0xE2)
        return 0;
    const char32_t c = 0x2000 + ((byte(1) & 0x3F) << 6) + (byte(2) & 0x3F);
    if ((byte(1) & 0xC0) != 0x80 || (byte(2) & 0xC0) != 0x80)
        return 0;
    const bool control = c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
                         (c >= 0x2066 && c <= 0x2069);
    return control ? c : 0;
}

}  // namespace

std::string printable(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        char escape[16];
        if (c < 0x20 || c == 0x7F) {
            std::snprintf(escape, sizeof escape, "\\x%02x", c);
            out += escape;
        } else if (const char32_t bidi = bidiControl(text, i)) {
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(bidi));
            out += escape;
            i += bidi == 0x061C ? 1 : 2;
        } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
            // The C1 controls, U+0080 to U+009F, in UTF-8: a terminal may act
            // on them as on ESC.
            std::snprintf(escape, sizeof escape, "\\u%04x", next);
            out += escape;
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace zentor::common
