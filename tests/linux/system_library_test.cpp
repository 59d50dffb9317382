// The loader of the system libraries the backend opens at run time: which
// of a table's functions decide whether the library is used.
#include "platform/linux/system_library.h"

#include <gtest/gtest.h>

namespace {

using zentor::platform::Attempts;
using zentor::platform::SymbolResolver;
using zentor::platform::SystemLibrary;

using Unary = double(double);

void resolveAs(SymbolResolver &r, Unary *&slot, const char *name, bool required)
{
    if (required)
        r.required(slot, name);
    else
        r.optional(slot, name);
}

// libm's cosine and a function no library has: one of the two required.
template <bool absentRequired>
struct CosineAndAbsent {
    Unary *cosine;
    Unary *absent;
    void resolve(SymbolResolver &r)
    {
        resolveAs(r, cosine, "cos", !absentRequired);
        resolveAs(r, absent, "zentor_no_such_function", absentRequired);
    }
};

using WithOptional = CosineAndAbsent<false>;
using WithRequiredMissing = CosineAndAbsent<true>;

TEST(SystemLibrary, AMissingOptionalFunctionLeavesTheRestUsable)
{
    SystemLibrary<WithOptional> math("libm.so.6", Attempts::once);
    const WithOptional *f = math.functions();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->absent, nullptr);
    ASSERT_NE(f->cosine, nullptr);
    EXPECT_DOUBLE_EQ(f->cosine(0.0), 1.0);
    EXPECT_EQ(math.loaded(), f);
}

TEST(SystemLibrary, AMissingRequiredFunctionOrLibraryMeansNone)
{
    SystemLibrary<WithRequiredMissing> math("libm.so.6", Attempts::untilFound);
    EXPECT_EQ(math.functions(), nullptr);
    EXPECT_EQ(math.loaded(), nullptr);
    SystemLibrary<WithOptional> missing("libzentor-no-such-library.so.9", Attempts::once);
    EXPECT_EQ(missing.functions(), nullptr);
}

TEST(SystemLibrary, ClosedItOpensAgainOnTheNextRequest)
{
    SystemLibrary<WithOptional> math("libm.so.6", Attempts::once);
    ASSERT_NE(math.functions(), nullptr);
    math.close();
    EXPECT_EQ(math.loaded(), nullptr);
    EXPECT_NE(math.functions(), nullptr);
}

}  // namespace
