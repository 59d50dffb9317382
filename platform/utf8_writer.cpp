// The writer of the backends off Windows (linux, sim, null), UTF-8 to
// descriptor 1: the simulated and null libraries print what the Linux
// library prints.
#include "module/diagnostics.h"
#include "platform/utf8.h"

#include <cerrno>
#include <unistd.h>

namespace zentor::diagnostics {

namespace {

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

}  // namespace

void writeText(const wchar_t *text, std::size_t length)
{
    char bytes[bytesPerCharacter * longestText];
    writeOut(bytes, toBytes(text, length, bytes));
}

// Code points in 32-bit wide characters: a surrogate pair makes one. A name
// comes from outside (the display's, through the service): a control
// character in it (ESC, BEL, a line end, C1) is shown as U+FFFD, so that it
// can't steer a terminal or break the line.
PrintableText::PrintableText(const platform::WideString &text)
{
    const auto control = [](char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); };
    std::size_t used = 0;
    for (std::size_t i = 0; i < text.size() && used < longestText;) {
        const char32_t c = platform::nextCodePoint(text, i);
        text_[used++] = static_cast<wchar_t>(control(c) ? U'\uFFFD' : c);
    }
    text_[used] = L'\0';
}

}  // namespace zentor::diagnostics
