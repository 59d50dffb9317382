// The ramp arithmetic and the white-point table, called directly.
#include "gamma/ramp_transform.h"
#include "support/ramp_reference.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace zentor::gamma {
namespace {

// Runs transformRamp on vectors in memory and compares the entries with values worked by hand,
// with rows of WhitePointTable, or with the reference arithmetic from the test support. The
// transform rewrites its input in place, so a fresh Ramp is built for each setting tried. At the
// neutral temperature the white point changes nothing, which lets gamma and brightness be tested
// alone; topEntry does the reverse and leaves only the white point to act. Comparisons are exact
// except in the test of temperatures between rows, which allows one unit for truncation or checks
// bounds.
constexpr int neutral = 6500;

struct Ramp {
    std::vector<WORD> red, green, blue;

    explicit Ramp(std::vector<WORD> entries) : red(entries), green(entries), blue(entries) {}

    // Passes red's size as the count for all three channels, which holds because the constructor
    // gives them the same entries.
    void transform(const RampSetting &setting)
    {
        transformRamp(red.data(), green.data(), blue.data(), static_cast<std::int32_t>(red.size()),
                      setting);
    }
};

RampSetting uniform(std::int32_t temperature, float gamma, float brightness)
{
    return {temperature, {gamma, gamma, gamma}, brightness};
}

// One entry through the transform, the same setting on every channel.
WORD transformed(WORD entry, std::int32_t temperature, float gamma, float brightness)
{
    Ramp ramp({entry});
    ramp.transform(uniform(temperature, gamma, brightness));
    // Holds only where the three white points are equal, as at the neutral temperature the callers
    // pass. At 2050 K the channels would differ and these checks would fail.
    EXPECT_EQ(ramp.red, ramp.green);
    EXPECT_EQ(ramp.red, ramp.blue);
    return ramp.red[0];
}

// Rows are 100 K apart and start at 1000 K, so 6500 K is row 55. Takes whole hundreds from 1000
// up: 2050 would quietly give the row of 2000, and less than 1000 would index outside the table.
const WhitePoint &rowOf(std::int32_t kelvin)
{
    return WhitePointTable[static_cast<std::size_t>((kelvin - 1000) / 100)];
}

TEST(RampTransform, NeutralSettingLeavesEveryEntryValueUnchanged)
{
    // One entry for each value a WORD can hold, so nothing is left to sampling.
    std::vector<WORD> all(65536);
    for (std::size_t i = 0; i < all.size(); ++i)
        all[i] = static_cast<WORD>(i);
    Ramp ramp(all);
    ramp.transform(uniform(neutral, 1.0f, 1.0f));
    EXPECT_EQ(ramp.red, all);
    EXPECT_EQ(ramp.green, all);
    EXPECT_EQ(ramp.blue, all);
}

struct Worked {
    WORD entry;
    float gamma;
    float brightness;
    WORD expected;
};

TEST(RampTransform, WorkedValuesComeOutToTheUnit)
{
    // At neutral, entry / 65536 * brightness is raised to 1 / gamma and multiplied by 65536. For
    // 16384 and gamma 0.5 that is 0.25 squared, 0.0625, which gives 4096. For 65535 and gamma 0.5
    // it is just above 65534; dividing by 65535 instead would leave 65535.
    const Worked cases[] = {
        {32768, 2.0f, 1.0f, 46340},  // 46340.95: truncated, not rounded
        {65535, 1.0f, 0.5f, 32767},
        {65535, 2.0f, 1.0f, 65535},
        {65535, 0.5f, 1.0f, 65534},
        {0, 0.5f, 1.0f, 0},
        {0, 2.2f, 1.0f, 0},
        {65535, 2.2f, 0.0f, 0},
        {12345, 0.5f, 0.0f, 0},
        {16384, 0.5f, 1.0f, 4096},
    };
    for (const Worked &c : cases)
        EXPECT_EQ(transformed(c.entry, neutral, c.gamma, c.brightness), c.expected)
            << "entry " << c.entry << ", gamma " << c.gamma << ", brightness " << c.brightness;
}

TEST(RampTransform, EachChannelTakesItsOwnExponent)
{
    Ramp ramp({32768});
    // The entry is 0.5 of full scale, so the exponents 1/2, 1 and 2 give about 0.707, 0.5 and
    // 0.25. Three different results would show up channels that were swapped or shared an
    // exponent.
    ramp.transform({neutral, {2.0f, 1.0f, 0.5f}, 1.0f});
    EXPECT_EQ(ramp.red[0], 46340);
    EXPECT_EQ(ramp.green[0], 32768);
    EXPECT_EQ(ramp.blue[0], 16384);
}

TEST(RampTransform, CountBoundsTheEntriesRewritten)
{
    Ramp ramp({65535, 65535, 65535});
    // Called directly, because Ramp::transform passes the full size. The third entry lies past the
    // count and has to keep its value.
    transformRamp(ramp.red.data(), ramp.green.data(), ramp.blue.data(), 2,
                  uniform(neutral, 1.0f, 0.5f));
    EXPECT_EQ(ramp.red, (std::vector<WORD>{32767, 32767, 65535}));
    // The count is signed: zero and negative both mean no entries, and -1 must not turn into a
    // huge unsigned length.
    for (std::int32_t count : {0, -1}) {
        Ramp untouched({65535});
        transformRamp(untouched.red.data(), untouched.green.data(), untouched.blue.data(), count,
                      uniform(neutral, 1.0f, 0.5f));
        EXPECT_EQ(untouched.red[0], 65535) << "count " << count;
    }
}

TEST(RampTransform, ResultsOutsideSixteenBitsSaturate)
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    // The clamp has to come before the conversion to WORD, since converting a float that is out of
    // range or not a number is undefined in C++. Too large and infinite give 65535; negative and
    // not a number give 0.
    const Worked cases[] = {
        {65535, 1.0f, 1.5f, 65535},   // 98302 would wrap to 32766
        {65535, 1.0f, 65536.0f / 65535.0f, 65535},  // just 65536 would wrap to 0
        {0, -1.0f, 1.0f, 65535},      // infinity
        {32768, 1.0f, -1.0f, 0},      // negative
        {32768, 2.0f, -1.0f, 0},      // the root of a negative: not a number
        {32768, 1.0f, nan, 0},
    };
    for (const Worked &c : cases)
        EXPECT_EQ(transformed(c.entry, neutral, c.gamma, c.brightness), c.expected)
            << "entry " << c.entry << ", gamma " << c.gamma << ", brightness " << c.brightness;
}

// With gamma 1 and brightness 1 the top entry shows the white point used.
WORD topEntry(std::int32_t temperature, std::size_t channel)
{
    Ramp ramp({65535});
    ramp.transform(uniform(temperature, 1.0f, 1.0f));
    return std::array{ramp.red[0], ramp.green[0], ramp.blue[0]}[channel];
}

TEST(RampTransform, WholeHundredsUseExactlyTheirOwnRow)
{
    for (std::int32_t kelvin = 1000; kelvin <= 25100; kelvin += 100)
        for (std::size_t c = 0; c < 3; ++c) {
            // The transform's arithmetic for the top entry with gamma and brightness 1, truncated
            // the same way. An exact match shows that no neighbouring row is blended in at a whole
            // hundred.
            const double expected = 65535 / 65536.0 * 1.0 * rowOf(kelvin)[c] * 65536.0;
            ASSERT_EQ(topEntry(kelvin, c), static_cast<WORD>(expected))
                << kelvin << " K, channel " << c;
        }
}

TEST(RampTransform, TemperaturesBetweenRowsBlendTheTwo)
{
    for (std::size_t c = 0; c < 3; ++c) {
        const int lower = topEntry(2000, c), upper = topEntry(2100, c);
        // Both ends are already truncated to whole units, hence the tolerance of one. At 2025 K
        // the lower row weighs three quarters and the upper one quarter.
        EXPECT_NEAR(topEntry(2050, c), (lower + upper) / 2.0, 1.0) << "channel " << c;
        EXPECT_NEAR(topEntry(2025, c), (3 * lower + upper) / 4.0, 1.0) << "channel " << c;
    }
    // Halfway between 6500 K and 6600 K blue is still exactly 1.0, so the
    // blue channel comes back unchanged; red and green lie between the rows.
    std::vector<WORD> all(65536);
    for (std::size_t i = 0; i < all.size(); ++i)
        all[i] = static_cast<WORD>(i);
    Ramp ramp(all);
    ramp.transform(uniform(6550, 1.0f, 1.0f));
    EXPECT_EQ(ramp.blue, all);
    // Red is full at 6500 K and lower at 6600 K, so a blend has to fall strictly between them.
    EXPECT_LT(ramp.red.back(), 65535);
    EXPECT_GT(ramp.red.back(), topEntry(6600, 0));
}

TEST(RampTransform, EveryEntryValueComesOutAsThePlainArithmeticGivesIt)
{
    // The gammas are equal on all channels in some settings, on two in others and different in the
    // first, so a result wrongly reused from one channel for another would show.
    const RampSetting settings[] = {
        {neutral, {2.2f, 2.0f, 1.8f}, 0.8f},
        {neutral, {2.2f, 2.2f, 2.2f}, 0.8f},
        {neutral, {0.5f, 2.2f, 0.5f}, 1.0f},
        {2050, {1.6f, 1.6f, 1.6f}, 0.9f},   // the channels' white points differ
        {neutral, {1.0f, 1.0f, 1.0f}, 1.5f},   // saturates at the top
        {neutral, {-1.0f, -1.0f, 2.0f}, -0.5f},  // negative bases, infinities
        {neutral, {3.0f, 3.0f, 3.0f}, 0.0f},
    };
    for (const RampSetting &setting : settings)
        EXPECT_EQ(test::entriesOffTheFormula(setting), (std::array<std::size_t, 3>{}))
            << "red, green, blue; gamma " << setting.gamma[0] << ", " << setting.gamma[1]
            << ", " << setting.gamma[2] << ", brightness " << setting.brightness << ", "
            << setting.temperature << " K";
}

// Exact on every build (see unitSetting): a white point kept wider than
// single precision shows as entries one too high.
TEST(RampTransform, BlendedWhitePointsComeOutAsThePlainArithmeticGivesThem)
{
    for (std::int32_t kelvin : test::temperaturesBetweenRows)
        EXPECT_EQ(test::entriesOffTheFormula(test::unitSetting(kelvin)),
                  (std::array<std::size_t, 3>{}))
            << "red, green, blue at " << kelvin << " K";
}

}  // namespace
}  // namespace zentor::gamma
