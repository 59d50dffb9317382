#include "module/diagnostics.h"

#include "platform/utf8.h"

#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <vector>

namespace zentor::module {

#if defined(_WIN32)

void diagPrint(const wchar_t *format, ...)
{
    va_list args;
    va_start(args, format);
    std::vwprintf(format, args);
    va_end(args);
}

#else

namespace {

// Writes wide text as UTF-8 through a buffer on the stack.
void writeUtf8(const wchar_t *text, std::size_t length)
{
    std::string chunk;
    char buffer[1024];
    std::size_t used = 0;
    for (std::size_t i = 0; i < length; ++i) {
        chunk.clear();
        platform::appendUtf8(chunk, static_cast<char32_t>(text[i]));
        if (used + chunk.size() > sizeof buffer) {
            std::fwrite(buffer, 1, used, stdout);
            used = 0;
        }
        for (char byte : chunk)
            buffer[used++] = byte;
    }
    std::fwrite(buffer, 1, used, stdout);
}

}  // namespace

// A line of the module fits the buffer on the stack; only a longer one is
// formatted on the heap, so that printing allocates nothing.
void diagPrint(const wchar_t *format, ...)
{
    wchar_t line[512];
    va_list args;
    va_start(args, format);
    const int length = std::vswprintf(line, std::size(line), format, args);
    va_end(args);
    if (length >= 0) {
        writeUtf8(line, static_cast<std::size_t>(length));
        return;
    }
    std::vector<wchar_t> text(std::size(line));
    for (;;) {
        // vswprintf reports only "did not fit": grow and format again.
        if (text.size() >= (1u << 20))
            return;
        text.resize(text.size() * 4);
        va_start(args, format);
        const int longLength = std::vswprintf(text.data(), text.size(), format, args);
        va_end(args);
        if (longLength >= 0) {
            writeUtf8(text.data(), static_cast<std::size_t>(longLength));
            return;
        }
    }
}

PrintableText::PrintableText(const platform::WideString &text)
{
    std::size_t used = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        if (longText_.empty() && used + 1 < std::size(shortText_)) {
            shortText_[used++] = static_cast<wchar_t>(c);
            continue;
        }
        if (longText_.empty())
            longText_.assign(shortText_, used);
        longText_ += static_cast<wchar_t>(c);
    }
    shortText_[used] = L'\0';
}

#endif

}  // namespace zentor::module
