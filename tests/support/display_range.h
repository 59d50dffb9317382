// The X display numbers the tests' servers and proxies may take, read as
// support/display_range.py reads them: ZENTOR_TEST_DISPLAYS=FIRST-LAST
// confines them all to one range (the servers from FIRST up, the proxies
// from LAST down); without it the proxies take :100 to :199.
#pragma once

#include <cstdlib>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

namespace zentor::test {

struct DisplayRange {
    int first;
    int last;
};

// The range the variable sets; `unset` when it is not set. A value of
// another form is an error, never a range taken for another.
inline DisplayRange displayRange(DisplayRange unset)
{
    const char *value = std::getenv("ZENTOR_TEST_DISPLAYS");
    if (value == nullptr || *value == '\0')
        return unset;
    std::cmatch found;
    if (std::regex_match(value, found, std::regex("(\\d{1,5})-(\\d{1,5})"))) {
        const DisplayRange range{std::stoi(found[1]), std::stoi(found[2])};
        if (range.first <= range.last && range.last <= 65535)
            return range;
    }
    throw std::runtime_error(std::string("ZENTOR_TEST_DISPLAYS=") + value +
                             ": expected FIRST-LAST, two display numbers with FIRST no greater "
                             "than LAST");
}

// The numbers a proxy may take, in the order to try them.
inline std::vector<int> proxyNumbers()
{
    const DisplayRange range = displayRange({100, 199});
    std::vector<int> numbers;
    for (int number = range.last; number >= range.first; --number)
        numbers.push_back(number);
    return numbers;
}

// A display no server or proxy of the tests takes.
inline std::string displayNoTestTakes()
{
    const DisplayRange range = displayRange({10, 199});
    return ":" + std::to_string(range.first > 299 || range.last < 299 ? 299 : range.last + 1);
}

}  // namespace zentor::test
