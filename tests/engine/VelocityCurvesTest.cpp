/*
 * Checks the velocity curve tables and the two ways of reading them. Settings 0 and 2 choose their
 * own curves, and every other setting falls back to curve 1. Each curve climbs without falling
 * from its value at velocity 0 to 1.0 at velocity 127, and velocities outside 0..127 are clamped.
 */
#include "voices/VelocityCurves.h"

#include <gtest/gtest.h>

TEST(VelocityCurves, SettingSelectsNormalStrongOrOtherwiseWeak)
{
    struct Case { int setting; float atVelocity64; };
    // Settings 3, -1 and 255 expect curve 1's value at velocity 64, so both lookups treat any
    // setting other than 0 or 2 like setting 1.
    const Case cases[] = {
        { 0, 0.753333f },        // "Normal"
        { 1, 0.138532f },        // "Weak"
        { 2, 64.0f / 127.0f },   // "Strong"
        { 3, 0.138532f },
        { -1, 0.138532f },
        { 255, 0.138532f },
    };
    for (const auto& c : cases)
    {
        EXPECT_FLOAT_EQ(selectVelocityCurve(c.setting)[64], c.atVelocity64) << c.setting;
        EXPECT_FLOAT_EQ(velocityCurveValue(c.setting, 64), c.atVelocity64) << c.setting;
    }
}

TEST(VelocityCurves, EachCurveRisesFromItsFloorToFullLevel)
{
    struct Case { int setting; float atZero; float at32; };
    const Case cases[] = {
        { 0, 0.01f, 0.503333f },
        { 1, 0.0f, 0.033805f },
        { 2, 0.0f, 32.0f / 127.0f },
    };
    for (const auto& c : cases)
    {
        // Indexes the table directly, so only settings 0..2 are used here.
        const auto& curve = velocityCurves[static_cast<size_t>(c.setting)];
        EXPECT_EQ(curve[0], c.atZero) << c.setting;
        EXPECT_FLOAT_EQ(curve[32], c.at32) << c.setting;
        EXPECT_EQ(curve[127], 1.0f) << c.setting;
        // Never falls with velocity; a mistyped entry would likely break this.
        for (std::size_t v = 1; v < velocityCurveSize; ++v)
            EXPECT_GE(curve[v], curve[v - 1]) << c.setting << " at " << v;
    }
    // "Weak" keeps low velocities quiet, "Normal" lifts them.
    for (std::size_t v = 1; v < 127; ++v)
        EXPECT_LT(velocityCurves[1][v], velocityCurves[2][v]) << v;
    for (std::size_t v = 1; v < 127; ++v)
        EXPECT_GT(velocityCurves[0][v], velocityCurves[2][v]) << v;
}

TEST(VelocityCurves, VelocitiesOutsideMidiRangeAreClamped)
{
    // A velocity of -5 reads entry 0, which is 0.01 for curve 0. Velocities of 128 and 1000 read
    // entry 127, which is 1.0.
    EXPECT_EQ(velocityCurveValue(0, -5), velocityCurves[0][0]);
    EXPECT_EQ(velocityCurveValue(0, 128), 1.0f);
    EXPECT_EQ(velocityCurveValue(1, 1000), 1.0f);
}
