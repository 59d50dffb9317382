// What rectMainDisplay reports, as one value for the gamma tests: its four
// edges and count, each starting from a value of its own so that an edge
// left untouched shows, and its result.
#pragma once

#include "ZentorOptimizer.h"

#include <cstdint>
#include <ostream>

namespace zentor::test {

struct DisplayRect {
    std::int16_t right = 111, top = 222, left = 333, bottom = 444, count = 555;
    bool captured = false;

    bool operator==(const DisplayRect &) const = default;
};

inline std::ostream &operator<<(std::ostream &out, const DisplayRect &r)
{
    return out << "right " << r.right << ", top " << r.top << ", left " << r.left << ", bottom "
               << r.bottom << ", count " << r.count << ", captured " << r.captured;
}

// rectMainDisplay as a host calls it.
inline DisplayRect readRect(decltype(::rectMainDisplay) *rectMainDisplay)
{
    DisplayRect r;
    r.captured = rectMainDisplay(&r.right, &r.top, &r.left, &r.bottom, &r.count);
    return r;
}

}  // namespace zentor::test
