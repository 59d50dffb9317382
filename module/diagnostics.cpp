#include "module/diagnostics.h"

#include <cstdarg>
#include <cwchar>
#include <iterator>

namespace zentor::diagnostics {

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
    writeText(text, static_cast<std::size_t>(length));
}

}  // namespace zentor::diagnostics
