// UTF-16 decoding and UTF-8 encoding of one code point, for the host
// build's text output (the diagnostic print, zentor's state file), and the
// way back, for the Linux backend's names.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zentor::platform {

// Writes the one to four bytes of `c` to `out` and returns their number.
// Surrogates and values past U+10FFFF are not characters: they become
// U+FFFD, the replacement character.
inline std::size_t encodeUtf8(char32_t c, char *out)
{
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        c = 0xFFFD;
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (c >> 12));
        out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (c >> 18));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}

// The code point that starts at `text[i]`, moving `i` past it: a surrogate
// pair makes one, a lone surrogate stays itself (the encoder replaces it).
inline char32_t nextCodePoint(std::u16string_view text, std::size_t &i)
{
    const char32_t c = text[i++];
    if (c >= 0xD800 && c <= 0xDBFF && i < text.size() && text[i] >= 0xDC00 && text[i] <= 0xDFFF)
        return 0x10000 + ((c - 0xD800) << 10) + (text[i++] - 0xDC00);
    return c;
}

inline void appendUtf8(std::string &out, char32_t c)
{
    char bytes[4];
    out.append(bytes, encodeUtf8(c, bytes));
}

// The code point of the UTF-8 sequence that starts at `text[i]`, moving `i`
// past it. A byte that starts no well-formed sequence (a stray continuation,
// a truncated or overlong sequence, a surrogate) is U+FFFD, one byte long.
inline char32_t nextCodePointUtf8(std::string_view text, std::size_t &i)
{
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    const unsigned char lead = byte(i);
    std::size_t length = 1;
    char32_t c = lead;
    char32_t least = 0;
    if (lead >= 0xC0 && lead < 0xE0) {
        length = 2;
        c = lead & 0x1F;
        least = 0x80;
    } else if (lead >= 0xE0 && lead < 0xF0) {
        length = 3;
        c = lead & 0x0F;
        least = 0x800;
    } else if (lead >= 0xF0 && lead < 0xF8) {
        length = 4;
        c = lead & 0x07;
        least = 0x10000;
    } else if (lead >= 0x80) {
        ++i;
        return 0xFFFD;
    }
    if (length > text.size() - i) {
        ++i;
        return 0xFFFD;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        c = (c << 6) | (byte(i + k) & 0x3F);
    }
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        ++i;
        return 0xFFFD;
    }
    i += length;
    return c;
}

// Appends `c` as one UTF-16 unit, or two (a surrogate pair) past U+FFFF.
template <typename Unit>
void appendUtf16(std::basic_string<Unit> &out, char32_t c)
{
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        c = 0xFFFD;
    if (c < 0x10000) {
        out.push_back(static_cast<Unit>(c));
        return;
    }
    c -= 0x10000;
    out.push_back(static_cast<Unit>(0xD800 + (c >> 10)));
    out.push_back(static_cast<Unit>(0xDC00 + (c & 0x3FF)));
}

}  // namespace zentor::platform
