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

void diagPrint(const wchar_t *format, ...)
{
    std::vector<wchar_t> text(256);
    for (;;) {
        va_list args;
        va_start(args, format);
        const int length = std::vswprintf(text.data(), text.size(), format, args);
        va_end(args);
        if (length >= 0) {
            text.resize(static_cast<std::size_t>(length));
            break;
        }
        // vswprintf reports only "did not fit": grow and format again.
        if (text.size() >= (1u << 20))
            return;
        text.resize(text.size() * 4);
    }
    std::string utf8;
    utf8.reserve(text.size());
    for (wchar_t c : text)
        platform::appendUtf8(utf8, static_cast<char32_t>(c));
    std::fwrite(utf8.data(), 1, utf8.size(), stdout);
}

std::wstring forPrint(const platform::WideString &text)
{
    std::wstring out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        out += static_cast<wchar_t>(c);
    }
    return out;
}

#endif

}  // namespace zentor::module
