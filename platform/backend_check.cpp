// A backend's completeness check, built with each backend: every call of
// the platform's list, its declaration checked against the list's
// signature, and its address taken, so that a backend lacking one, or
// declaring it otherwise, fails to build here before any library is
// linked over it. The writer (module/diagnostics.h) and the scaling
// export's span (seam.h) are the backend's too.
#include "module/diagnostics.h"
#include "platform/calls.h"

#include <type_traits>

namespace {

#define ZENTOR_CHECK_SIGNATURE(function, result, convention, parameters, failure, contract) \
    static_assert(std::is_same_v<decltype(&function), result(convention *) parameters>,      \
                  #function " is not declared as the platform's list has it");               \
    static_assert(std::is_convertible_v<decltype(failure), result>,                         \
                  #function ": its failure is not a value it returns");
#define ZENTOR_CHECK_CALL_SIGNATURE(enumerator, name, ...) ZENTOR_CHECK_SIGNATURE(__VA_ARGS__)
ZENTOR_PLATFORM_CALLS(ZENTOR_CHECK_CALL_SIGNATURE, ZENTOR_CHECK_SIGNATURE)
#undef ZENTOR_CHECK_CALL_SIGNATURE
#undef ZENTOR_CHECK_SIGNATURE

#define ZENTOR_ADDRESS(function, ...) reinterpret_cast<void (*)()>(&function),
#define ZENTOR_CALL_ADDRESS(enumerator, name, ...) ZENTOR_ADDRESS(__VA_ARGS__)
void (*const volatile everyCall[])() = {
    ZENTOR_PLATFORM_CALLS(ZENTOR_CALL_ADDRESS, ZENTOR_ADDRESS)
    reinterpret_cast<void (*)()>(&zentor::diagnostics::writeText),
    &zentor::platform::beginDisplayConfigExport,
    &zentor::platform::endDisplayConfigExport,
};
#undef ZENTOR_CALL_ADDRESS
#undef ZENTOR_ADDRESS

}  // namespace

int main()
{
    // Never run for its answer: that it links is the check. The writer's
    // constructor can't have its address taken; a text made here needs it.
    const zentor::diagnostics::PrintableText text(zentor::platform::WideString{});
    return everyCall[0] == nullptr || text.c_str()[0] != L'\0';
}
