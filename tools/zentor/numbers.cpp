/*
 * Parses text by a strict decimal grammar and writes numbers back as their shortest text.
 * decimalNumber walks the whole text with one cursor before strtod converts it; decimalFloat
 * borrows that check but converts the text afresh with strtof. shortestDouble goes through
 * shortestText, so the double it returns carries the digits a reader would see.
 */
#include "tools/zentor/numbers.h"

#include <charconv>
#include <cstdlib>

namespace zentor::cli {

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Skips a run of digits; how many there were.
std::size_t skipDigits(std::string_view text, std::size_t &at)
{
    const std::size_t start = at;
    while (at < text.size() && isDigit(text[at]))
        ++at;
    return at - start;
}

template <typename Number>
std::string shortest(Number value)
{
    // The longest double takes 24 characters, as in -1.7976931348623157e+308. to_chars writes no
    // terminating null, so the returned end pointer bounds the string.
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

}  // namespace

std::optional<std::uint64_t> decimalInteger(std::string_view text, std::uint64_t limit)
{
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (!isDigit(c))
            return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Dividing rather than multiplying keeps the test from overflowing: with limit 255, value
        // 25 passes with digit 5, as (255 - 5) / 10 is 25, but not with digit 6, which gives 24.
        if (value > (limit - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::optional<double> decimalNumber(std::string_view text)
{
    std::size_t at = 0;
    if (at < text.size() && (text[at] == '+' || text[at] == '-'))
        ++at;
    std::size_t digits = skipDigits(text, at);
    if (at < text.size() && text[at] == '.') {
        ++at;
        digits += skipDigits(text, at);
    }
    // Digits on both sides of the point count together, so "5." and ".5" pass while "." and "+"
    // don't.
    if (digits == 0)
        return std::nullopt;
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        if (at < text.size() && (text[at] == '+' || text[at] == '-'))
            ++at;
        if (skipDigits(text, at) == 0)
            return std::nullopt;
    }
    if (at != text.size())
        return std::nullopt;
    // The text is known to be decimal, so strtod reads it as such; its
    // range errors leave the infinity or zero the caller refuses.
    const std::string copy(text);
    return std::strtod(copy.c_str(), nullptr);
}

std::optional<float> decimalFloat(std::string_view text)
{
    if (!decimalNumber(text))
        return std::nullopt;
    // strtof needs a terminating null, which a string_view doesn't promise.
    const std::string copy(text);
    return std::strtof(copy.c_str(), nullptr);
}

std::string shortestText(float value)
{
    return shortest(value);
}

std::string shortestText(double value)
{
    return shortest(value);
}

double shortestDouble(float value)
{
    const std::string text = shortestText(value);
    double result = value;
    std::from_chars(text.data(), text.data() + text.size(), result);
    return result;
}

}  // namespace zentor::cli
