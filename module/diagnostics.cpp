#include "module/diagnostics.h"

#include <cstdarg>
#include <cwchar>
#include <iterator>

#if !defined(_WIN32)
#include "platform/utf8.h"

#include <cerrno>
#include <unistd.h>
#endif

namespace zentor::diagnostics {

namespace {

#if defined(_WIN32)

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

#else

// UTF-8 takes at most four bytes a character.
constexpr std::size_t bytesPerCharacter = 4;

std::size_t toBytes(const wchar_t *text, std::size_t length, char *bytes)
{
    std::size_t used = 0;
    for (std::size_t i = 0; i < length; ++i)
        used += platform::encodeUtf8(static_cast<char32_t>(text[i]), bytes + used);
    return used;
}

void writeOut(const char *bytes, std::size_t length)
{
    while (length > 0) {
        const ssize_t written = ::write(STDOUT_FILENO, bytes, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        bytes += written;
        length -= static_cast<std::size_t>(written);
    }
}

#endif

}  // namespace

void diagPrint(const wchar_t *format, ...)
{
    wchar_t text[longestText + 1];
    va_list args;
    va_start(args, format);
    const int length = std::vswprintf(text, std::size(text), format, args);
    va_end(args);
    // Every text of the module fits; one that didn't would be dropped, not
    // cut. glibc tells it by a negative result, mingw-w64 by the length the
    // whole text would have had.
    if (length < 0 || static_cast<std::size_t>(length) >= std::size(text))
        return;
    char bytes[bytesPerCharacter * longestText];
    writeOut(bytes, toBytes(text, static_cast<std::size_t>(length), bytes));
}

#if !defined(_WIN32)

PrintableText::PrintableText(const platform::WideString &text)
{
    std::size_t used = 0;
    for (std::size_t i = 0; i < text.size() && used < longestText;)
        text_[used++] = static_cast<wchar_t>(platform::nextCodePoint(text, i));
    text_[used] = L'\0';
}

#endif

}  // namespace zentor::diagnostics
