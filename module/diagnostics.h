// The module's one diagnostic print: text formatted from a wide format
// string, written to the process's standard output and never flushed here.
#pragma once

#include "platform/windows_api.h"

#include <string>

namespace zentor::module {

// On Windows the run time's wide formatted print; on the host build the
// same text, formatted alike, written as UTF-8.
void diagPrint(const wchar_t *format, ...);

// A platform wide string in the form "%ls" takes: use `forPrint(s).c_str()`.
#if defined(_WIN32)
inline const std::wstring &forPrint(const platform::WideString &text)
{
    return text;
}
#else
// Holds the converted text in place up to a display name's length, so that
// printing one allocates nothing; longer texts go to the heap.
class PrintableText {
public:
    explicit PrintableText(const platform::WideString &text);
    const wchar_t *c_str() const { return longText_.empty() ? shortText_ : longText_.c_str(); }

private:
    wchar_t shortText_[128];
    std::wstring longText_;
};

inline PrintableText forPrint(const platform::WideString &text)
{
    return PrintableText(text);
}
#endif

}  // namespace zentor::module
