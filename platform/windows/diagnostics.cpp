// The Windows backend's writer: what the run time's text-mode stream would
// write, to the standard output handle.
#include "module/diagnostics.h"

#include <algorithm>

namespace zentor::diagnostics {

namespace {

// "\n" takes two bytes, every other character at most one.
constexpr std::size_t bytesPerCharacter = 2;

// As the run time's text-mode stream makes bytes of wide text in the "C"
// locale: U+0000 to U+00FF are the byte of the same value and "\n" is
// "\r\n"; a character past U+00FF can't be made a byte, and the run time's
// print stops at it.
std::size_t toBytes(const wchar_t *text, std::size_t length, char *bytes)
{
    std::size_t used = 0;
    for (std::size_t i = 0; i < length && text[i] <= 0xFF; ++i) {
        if (text[i] == L'\n')
            bytes[used++] = '\r';
        bytes[used++] = static_cast<char>(text[i]);
    }
    return used;
}

// Asked afresh each time: the host may have moved its standard output.
// Without one (a windowed host) the text is lost, as the run time's would
// be; a write that fails, or writes nothing, drops the rest.
void writeOut(const char *bytes, std::size_t length)
{
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (output == nullptr || output == INVALID_HANDLE_VALUE)
        return;
    while (length > 0) {
        DWORD written = 0;
        if (!WriteFile(output, bytes, static_cast<DWORD>(length), &written, nullptr) ||
            written == 0)
            return;
        bytes += written;
        length -= written;
    }
}

}  // namespace

void writeText(const wchar_t *text, std::size_t length)
{
    char bytes[bytesPerCharacter * longestText];
    writeOut(bytes, toBytes(text, length, bytes));
}

// wchar_t is the platform's UTF-16 unit here: the text as it is.
PrintableText::PrintableText(const platform::WideString &text)
{
    const std::size_t used = std::min(text.size(), longestText);
    std::copy_n(text.data(), used, text_);
    text_[used] = L'\0';
}

}  // namespace zentor::diagnostics
