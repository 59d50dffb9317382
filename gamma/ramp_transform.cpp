#include "gamma/ramp_transform.h"

#include <cmath>

namespace zentor::gamma {

namespace {

// Each term's precision is part of the result: the weight of the lower row
// in double, the upper row's product in single precision.
void blendWhitePoint(float alpha, const WhitePoint &lower, const WhitePoint &upper,
                     WhitePoint &result)
{
    for (std::size_t c = 0; c < result.size(); ++c) {
        const float upperTerm = alpha * upper[c];
        result[c] = static_cast<float>((1.0 - static_cast<double>(alpha)) * lower[c] +
                                       static_cast<double>(upperTerm));
    }
}

// Values outside 16 bits saturate instead of wrapping: a wrapped entry would
// put a broken ramp on the screen. NaN fails both comparisons and gives 0.
WORD toEntry(double value)
{
    if (value >= 65536.0)
        return 65535;
    if (!(value > 0.0))
        return 0;
    return static_cast<WORD>(value);
}

}  // namespace

void transformRamp(WORD *red, WORD *green, WORD *blue, std::int32_t count,
                   const RampSetting &setting)
{
    const std::int32_t remainder = setting.temperature % whitePointStepKelvin;
    const float alpha = static_cast<float>(static_cast<double>(remainder) / 100.0);
    const std::int32_t row = (setting.temperature - whitePointFirstKelvin) / whitePointStepKelvin;
    // A whole hundred is its own row; the last row has no row above it.
    const WhitePoint &lower = WhitePointTable[static_cast<std::size_t>(row)];
    const WhitePoint &upper = WhitePointTable[static_cast<std::size_t>(remainder == 0 ? row : row + 1)];
    WhitePoint white_point;
    blendWhitePoint(alpha, lower, upper, white_point);

    WORD *const channels[3] = {red, green, blue};
    double exponent[3];
    double white[3];
    for (int c = 0; c < 3; ++c) {
        exponent[c] = 1.0 / static_cast<double>(setting.gamma[c]);
        white[c] = white_point[static_cast<std::size_t>(c)];
    }
    const double brightness = setting.brightness;

    for (std::int32_t i = 0; i < count; ++i) {
        for (int c = 0; c < 3; ++c) {
            WORD &entry = channels[c][i];
            const double base = entry / 65536.0 * brightness * white[c];
            entry = toEntry(std::pow(base, exponent[c]) * 65536.0);
        }
    }
}

}  // namespace zentor::gamma
