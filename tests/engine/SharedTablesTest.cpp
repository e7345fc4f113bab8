/*
 * Checks the shared semitone-ratio and decibel-gain tables and their lookups. Inside the tables'
 * span a lookup truncates towards zero to the whole cent or hundredth of a decibel. Outside it the
 * exact value is computed. Concurrent fills leave one consistent table, and lookups made before
 * any fill still return right values. The fixture fills the tables once for the suite, before its
 * tests run.
 */
#include "voices/SharedTables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

namespace
{
class SharedTables : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { fillSharedTables(); }
};

// The frequency ratio of c cents, 2^(c/1200); cents(1200) is 2.
float cents(int c) { return std::exp2(static_cast<float>(c) / 1200.0f); }
// The gain of h hundredths of a decibel, 10^(h/2000); hundredthsDb(-2000) is 0.1, that is -20 dB.
float hundredthsDb(int h) { return std::pow(10.0f, static_cast<float>(h) / 2000.0f); }
} // namespace

TEST_F(SharedTables, SemitoneRatiosAreLookedUpToTheCentBelowWithinTwoOctaves)
{
    struct Case { float semitones; float expected; };
    // 0.019 semitones is 1.9 cents and gives cent 1, while -23.999 is -2399.9 cents and gives
    // -2399, not -2400.
    const Case cases[] = {
        { 0.0f, 1.0f },
        { 12.0f, 2.0f },
        { -12.0f, 0.5f },
        { 24.0f, 4.0f },            // last entry
        { -24.0f, 0.25f },          // first entry
        { 7.0f, cents(700) },
        { 0.5f, cents(50) },
        { 0.004f, 1.0f },           // less than a cent: no change
        { 0.019f, cents(1) },       // truncated, not rounded
        { -0.019f, cents(-1) },     // truncated towards zero
        { -23.999f, cents(-2399) },
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(semitoneRatio(c.semitones), c.expected) << c.semitones;
}

TEST_F(SharedTables, SemitoneRatiosBeyondTwoOctavesAreComputedExactly)
{
    for (float s : { 24.001f, 24.5f, 36.0f, -24.001f, -36.0f, -100.0f })
        EXPECT_FLOAT_EQ(semitoneRatio(s), std::exp2(s / 12.0f)) << s;
}

TEST_F(SharedTables, DecibelGainsAreLookedUpToTheHundredthBelowFromMinus60To0)
{
    struct Case { float dB; float expected; };
    const Case cases[] = {
        { 0.0f, 1.0f },               // last entry
        { -20.0f, 0.1f },
        { -40.0f, 0.01f },
        { -60.0f, 0.001f },           // first entry
        { -6.0f, hundredthsDb(-600) },
        { -0.004f, 1.0f },            // less than 0.01 dB: no change
        { -0.019f, hundredthsDb(-1) },
        { -59.999f, hundredthsDb(-5999) },
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(decibelGain(c.dB), c.expected) << c.dB;
}

TEST_F(SharedTables, DecibelGainsOutsideTheTableAreComputedExactly)
{
    for (float dB : { 0.001f, 6.0f, 20.0f, -60.001f, -80.0f, -120.0f })
        EXPECT_FLOAT_EQ(decibelGain(dB), std::pow(10.0f, dB / 20.0f)) << dB;
}

TEST_F(SharedTables, TablesAreFilledOnceWhoeverCallsFirst)
{
    // Four threads and then this one all call the fill; the checks after the joins must see the
    // values of one complete fill.
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([] { fillSharedTables(); });
    for (auto& t : threads)
        t.join();
    fillSharedTables();

    EXPECT_FLOAT_EQ(semitoneRatioTable.front(), 0.25f);
    // Index k holds k-2400 cents, so entry 2400 is unison; with one cent between neighbours the
    // table runs from -24 to +24 semitones.
    EXPECT_FLOAT_EQ(semitoneRatioTable[2400], 1.0f);
    EXPECT_FLOAT_EQ(semitoneRatioTable.back(), 4.0f);
    EXPECT_FLOAT_EQ(decibelGainTable.front(), 0.001f);
    EXPECT_FLOAT_EQ(decibelGainTable.back(), 1.0f);
    // One cent and one hundredth of a dB apart all the way.
    for (size_t k = 1; k < semitoneRatioTable.size(); ++k)
        ASSERT_FLOAT_EQ(semitoneRatioTable[k] / semitoneRatioTable[k - 1], cents(1)) << k;
    for (size_t k = 1; k < decibelGainTable.size(); ++k)
        ASSERT_FLOAT_EQ(decibelGainTable[k] / decibelGainTable[k - 1], hundredthsDb(1)) << k;
}

TEST(SharedTablesBeforeFill, LookupsComputeTheValueUntilTheTablesAreFilled)
{
    // Runs in a fresh process, where no engine has filled the tables yet.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The threadsafe style re-executes the binary to run only this test, so the suite's
    // SetUpTestSuite never fills the tables there; entry 2400 reading zero shows that no fill has
    // happened.
    EXPECT_EXIT(
        {
            const bool ok = semitoneRatioTable[2400] == 0.0f && semitoneRatio(12.0f) == 2.0f
                            && std::abs(decibelGain(-20.0f) - 0.1f) < 1e-7f;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
