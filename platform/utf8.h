// UTF-16 decoding and UTF-8 encoding of one code point, for the host
// build's text output (the diagnostic print, zentor's state file).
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

}  // namespace zentor::platform
