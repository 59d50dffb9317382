// The ramp arithmetic written out entry by entry from its formula and the
// white-point table, apart from the transform's own code, for the host tests
// and the Windows test host to hold the transform against.
#pragma once

#include "gamma/ramp_transform.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zentor::test {

// Every narrowing to single precision goes through a volatile, and every
// term is a value of its own, so no optimiser can keep a wider value or fuse
// a product into the sum, whatever the level this is compiled at.
inline gamma::WhitePoint referenceWhitePoint(std::int32_t temperature)
{
    const std::int32_t remainder = temperature % 100;
    const std::size_t row = static_cast<std::size_t>((temperature - 1000) / 100);
    const gamma::WhitePoint &lower = gamma::WhitePointTable[row];
    if (remainder == 0)
        return lower;
    const gamma::WhitePoint &upper = gamma::WhitePointTable[row + 1];
    const volatile float alpha = static_cast<float>(static_cast<double>(remainder) / 100.0);
    gamma::WhitePoint point;
    for (std::size_t c = 0; c < 3; ++c) {
        const volatile double lowerTerm = (1.0 - static_cast<double>(alpha)) * lower[c];
        const volatile float upperTerm = alpha * upper[c];
        const volatile float blended =
            static_cast<float>(lowerTerm + static_cast<double>(upperTerm));
        point[c] = blended;
    }
    return point;
}

// What falls outside 16 bits saturates, as the transform promises.
inline WORD referenceEntry(WORD entry, float brightness, float white, float gamma)
{
    const double base =
        entry / 65536.0 * static_cast<double>(brightness) * static_cast<double>(white);
    const double value = std::pow(base, 1.0 / static_cast<double>(gamma)) * 65536.0;
    if (value >= 65536.0)
        return 65535;
    if (!(value > 0.0))
        return 0;
    return static_cast<WORD>(value);
}

// Gamma 1 and brightness 1 at a temperature: every step after the white
// point is exact on every build. pow(x, 1.0) is exactly x, and a 16-bit
// entry over 65536 times a single-precision factor has at most 40
// significant bits, which a double holds exactly. Only the white point's
// own narrowing can move an entry, so the transform and the formula must
// agree bit for bit.
inline gamma::RampSetting unitSetting(std::int32_t temperature)
{
    return {temperature, {1.0f, 1.0f, 1.0f}, 1.0f};
}

// Temperatures between two rows, where the white point is a blend: at the
// low end of the table, around the neutral row, near 10000 K and near its
// top, a few at one kelvin from a row.
inline constexpr std::int32_t temperaturesBetweenRows[] = {
    1050, 2050, 3333, 6501, 6550, 9999, 10050, 25050, 25099,
};

// For each channel, how many of all 65536 entry values the transform turns
// into anything but what the formula gives. Red and green run upwards and
// blue downwards, so channels with equal exponents meet both equal and
// different inputs.
inline std::array<std::size_t, 3> entriesOffTheFormula(const gamma::RampSetting &setting)
{
    std::vector<WORD> ascending(65536);
    for (std::size_t i = 0; i < ascending.size(); ++i)
        ascending[i] = static_cast<WORD>(i);
    const std::vector<WORD> descending(ascending.rbegin(), ascending.rend());
    const std::vector<WORD> inputs[3] = {ascending, ascending, descending};

    std::vector<WORD> outputs[3] = {inputs[0], inputs[1], inputs[2]};
    gamma::transformRamp(outputs[0].data(), outputs[1].data(), outputs[2].data(),
                         static_cast<std::int32_t>(ascending.size()), setting);

    const gamma::WhitePoint white = referenceWhitePoint(setting.temperature);
    std::array<std::size_t, 3> mismatches{};
    for (std::size_t c = 0; c < 3; ++c)
        for (std::size_t i = 0; i < ascending.size(); ++i)
            if (outputs[c][i] !=
                referenceEntry(inputs[c][i], setting.brightness, white[c], setting.gamma[c]))
                ++mismatches[c];
    return mismatches;
}

}  // namespace zentor::test
