#include "gamma/ramp_transform.h"

#include <bit>
#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zentor::gamma {

namespace {

// Each term's precision is part of the result: the weight of the lower row
// in double, the upper row's product in single precision.
void blendWhitePoint(float alpha, const WhitePoint &lower, const WhitePoint &upper,
                     WhitePoint &result)
{
    for (std::size_t c = 0; c < result.size(); ++c) {
        const float upperTerm = alpha * upper[c];
        // At -O3 GCC 12's SLP vectoriser keeps this sum in double and drops
        // the narrowing the cast requires. A volatile store can't be
        // dropped at any level, and the blend runs once per transform.
        const volatile float blended = static_cast<float>(
            (1.0 - static_cast<double>(alpha)) * lower[c] + static_cast<double>(upperTerm));
        result[c] = blended;
    }
}

// Values outside 16 bits saturate instead of wrapping: a wrapped entry would
// put a broken ramp on the screen. NaN fails the first comparison and gives
// 0; anything from 65535 up gives 65535, as its truncation would or as the
// saturation must.
WORD toEntry(double value)
{
    const double low = value > 0.0 ? value : 0.0;
    const double held = low < 65535.0 ? low : 65535.0;
    return static_cast<WORD>(static_cast<std::int32_t>(held));
}

// Writes toEntry(power[i] * 65536) for i below n. Eight at a time where the
// processor has SSE2 (every x86-64 one): MAXPD and MINPD return their second
// operand for a NaN, which is exactly the comparisons above.
void toEntries(const double *power, std::int32_t n, WORD *out)
{
    std::int32_t i = 0;
#if defined(__SSE2__)
    const __m128d scale = _mm_set1_pd(65536.0);
    const __m128d zero = _mm_setzero_pd();
    const __m128d top = _mm_set1_pd(65535.0);
    // 0 to 65535 as signed 16 bits: shifted down before the signed pack and
    // back up after it.
    const __m128i half = _mm_set1_epi32(32768);
    const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000));
    for (; i + 8 <= n; i += 8) {
        __m128i pairs[4];
        for (int k = 0; k < 4; ++k) {
            const __m128d value = _mm_mul_pd(_mm_loadu_pd(power + i + 2 * k), scale);
            pairs[k] = _mm_cvttpd_epi32(_mm_min_pd(_mm_max_pd(value, zero), top));
        }
        const __m128i low = _mm_sub_epi32(_mm_unpacklo_epi64(pairs[0], pairs[1]), half);
        const __m128i high = _mm_sub_epi32(_mm_unpacklo_epi64(pairs[2], pairs[3]), half);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i),
                         _mm_xor_si128(_mm_packs_epi32(low, high), flip));
    }
#endif
    for (; i < n; ++i)
        out[i] = toEntry(power[i] * 65536.0);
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

    // A channel whose exponent is, bit for bit, that of an earlier one gives
    // the same power for the same base: its twin's is taken instead of
    // computing it again (a brightness slider leaves all three channels
    // alike, and most captured ramps are alike too).
    int twin[3] = {-1, -1, -1};
    for (int c = 1; c < 3; ++c)
        for (int earlier = 0; earlier < c && twin[c] < 0; ++earlier)
            if (std::bit_cast<std::uint64_t>(exponent[c]) ==
                std::bit_cast<std::uint64_t>(exponent[earlier]))
                twin[c] = earlier;

    // The pow calls are all but the whole cost, so nothing else stands in
    // their way: a block's bases are formed first, then its powers taken back
    // to back, then its entries written, the first and last step as vectors.
    // Every value goes through the same operations in the same order as
    // entry by entry. A block's entries are all read before any is written,
    // so the channels must not overlap.
    constexpr std::int32_t block = 256;
    double base[3][block];
    double power[3][block];
    for (std::int32_t first = 0; first < count; first += block) {
        const std::int32_t n = count - first < block ? count - first : block;
        for (int c = 0; c < 3; ++c) {
            // Times 1.0 changes no value: the neutral white point is skipped.
            if (white[c] == 1.0)
                for (std::int32_t i = 0; i < n; ++i)
                    base[c][i] = channels[c][first + i] / 65536.0 * brightness;
            else
                for (std::int32_t i = 0; i < n; ++i)
                    base[c][i] = channels[c][first + i] / 65536.0 * brightness * white[c];
        }
        for (int c = 0; c < 3; ++c) {
            const int t = twin[c];
            if (t < 0) {
                for (std::int32_t i = 0; i < n; ++i)
                    power[c][i] = std::pow(base[c][i], exponent[c]);
                continue;
            }
            for (std::int32_t i = 0; i < n; ++i)
                power[c][i] = std::bit_cast<std::uint64_t>(base[c][i]) ==
                                      std::bit_cast<std::uint64_t>(base[t][i])
                                  ? power[t][i]
                                  : std::pow(base[c][i], exponent[c]);
        }
        for (int c = 0; c < 3; ++c)
            toEntries(power[c], n, channels[c] + first);
    }
}

}  // namespace zentor::gamma
