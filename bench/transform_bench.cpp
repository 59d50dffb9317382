// The ramp transform on three channels of 256 entries, against the least
// work its arithmetic needs: one double-precision pow per entry, on the
// same bases with the same exponents.
#include "gamma/ramp_transform.h"
#include "platform/gamma_ramp.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>

namespace zentor::bench {
namespace {

using gamma::RampSetting;

using platform::GammaRamp;
using platform::linearGammaRamp;

constexpr int entries = platform::gammaRampEntries;

// A host's adjustment: 6500 K (white point 1, 1, 1), each channel its own
// exponent, dimmed.
constexpr RampSetting distinctChannels{6500, {2.2f, 2.0f, 1.8f}, 0.8f};
// The same exponent on every channel, as a brightness slider leaves it.
constexpr RampSetting equalChannels{6500, {2.2f, 2.2f, 2.2f}, 0.8f};

void transform(benchmark::State &state, const RampSetting &setting)
{
    const GammaRamp captured = linearGammaRamp();
    GammaRamp ramp;
    for (auto _ : state) {
        ramp = captured;
        gamma::transformRamp(ramp[0].data(), ramp[1].data(), ramp[2].data(), entries, setting);
        benchmark::DoNotOptimize(ramp.data());
        benchmark::ClobberMemory();
    }
}

// The bases are worked out beforehand, as the transform forms them; only
// the 768 powers are timed.
void powBaseline(benchmark::State &state, const RampSetting &setting)
{
    const GammaRamp captured = linearGammaRamp();
    std::array<double, 3 * entries> bases;
    std::array<double, 3> exponents;
    for (std::size_t c = 0; c < 3; ++c) {
        exponents[c] = 1.0 / static_cast<double>(setting.gamma[c]);
        for (std::size_t i = 0; i < entries; ++i)
            bases[c * entries + i] =
                captured[c][i] / 65536.0 * static_cast<double>(setting.brightness) * 1.0;
    }
    std::array<double, 3 * entries> powers;
    for (auto _ : state) {
        benchmark::DoNotOptimize(bases.data());
        for (std::size_t k = 0; k < powers.size(); ++k)
            powers[k] = std::pow(bases[k], exponents[k / entries]);
        benchmark::DoNotOptimize(powers.data());
        benchmark::ClobberMemory();
    }
}

BENCHMARK_CAPTURE(transform, distinct_channels, distinctChannels)->Name("transformRamp/distinct");
BENCHMARK_CAPTURE(powBaseline, distinct_channels, distinctChannels)->Name("pow768/distinct");
BENCHMARK_CAPTURE(transform, equal_channels, equalChannels)->Name("transformRamp/equal");
BENCHMARK_CAPTURE(powBaseline, equal_channels, equalChannels)->Name("pow768/equal");

}  // namespace
}  // namespace zentor::bench
