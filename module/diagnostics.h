// The module's one diagnostic print. The stream is the module's own: each
// text is formatted from a wide format string, made bytes and written to the
// process's standard output before the print returns, so that it waits for
// no unload and depends on no stream state or run time of the host's.
#pragma once

#include "platform/seam.h"

#include <cstddef>
#include <string>

namespace zentor::diagnostics {

// The longest text the module prints is the display line with the widest
// numbers and a monitor name that fills its 64-character field, marked as
// built in: "GPU=-2147483648.4294967295,Desktop_Index_In_GPU=-2147483648,Monitor="
// (68), the name (64), "(internal display)" (18) and "\r\n" (2).
inline constexpr std::size_t longestText = 152;

// Formats the text and hands it to the backend's writer, whole: a text
// too long for the module's room is dropped, not cut.
void diagPrint(const wchar_t *format, ...);

// A platform wide string in the form "%ls" takes, held in place so that
// printing it allocates nothing: use `forPrint(s).c_str()`. Only the room
// of the longest text is kept: more could not be printed anyway.
class PrintableText {
public:
    // The backend's: the UTF-16 text in the build's wide characters (16-bit
    // on Windows, 32-bit elsewhere).
    explicit PrintableText(const platform::WideString &text);
    const wchar_t *c_str() const { return text_; }

private:
    wchar_t text_[longestText + 1];
};

inline PrintableText forPrint(const platform::WideString &text)
{
    return PrintableText(text);
}

// The backend's writer (platform/<name>/diagnostics.cpp, with the
// constructor above): the text made bytes the build's way and written to the process's
// standard output before it returns: on Windows the bytes a text-mode
// stream makes of it in the "C" locale, to the standard output handle;
// on linux and sim UTF-8, to descriptor 1. `length` is at most longestText.
void writeText(const wchar_t *text, std::size_t length);

}  // namespace zentor::diagnostics
