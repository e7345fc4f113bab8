/*
 * Tests the built-in impulse response, first as stored samples and then as the frequency response
 * of the stage it feeds. The sample tests check its size, its 1/32768 steps, its head values, its
 * extremes, its trimmed length and where its energy lies. The response tests read a magnitude
 * table built once by response() and search it with highest and lowest. stageGain scales every
 * magnitude, so it must track the stage's gains.
 */
#include "resources/BuiltinImpulseResponse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace
{
constexpr double rate = 44100.0;
// The stage's gains around the convolver, 0.02 in and 2.7 out.
constexpr double stageGain = 0.02 * 2.7;

const auto& ir = builtinImpulseResponse();

// The stage's magnitude response in dB at f Hz, by direct DFT of the samples.
double stageResponseDb(double f)
{
    // Multiplying the phasor by this per-sample twiddle avoids a cos and sin per tap; at 0 Hz step
    // is 1, so the sum is the plain sum of samples.
    const std::complex<double> step = std::polar(1.0, -2.0 * std::numbers::pi * f / rate);
    std::complex<double> phasor = 1.0, sum = 0.0;
    for (float v : ir)
    {
        sum += static_cast<double>(v) * phasor;
        phasor *= step;
    }
    // A summed magnitude of 1/0.054, about 18.5, gives 0 dB.
    return 20.0 * std::log10(std::abs(sum) * stageGain);
}

struct Point { double hz; double db; };

// The response on a 5 Hz grid from 0 Hz to Nyquist, computed once.
const std::vector<Point>& response()
{
    static const std::vector<Point> points = [] {
        std::vector<Point> p;
        // Steps of 5.0 are exact in double, so the grid runs 0, 5, ..., 22050 and includes
        // Nyquist, 4411 points in all.
        for (double f = 0.0; f <= rate / 2.0; f += 5.0)
            p.push_back({ f, stageResponseDb(f) });
        return p;
    }();
    return points;
}

Point highest(double from, double to)
{
    // An empty range returns 0 Hz at -1000 dB; only a strictly higher level replaces best, so ties
    // keep the lowest frequency.
    Point best { 0.0, -1000.0 };
    for (const auto& p : response())
        if (p.hz >= from && p.hz <= to && p.db > best.db)
            best = p;
    return best;
}

double lowest(double from, double to)
{
    // An empty range returns 1000 dB.
    double least = 1000.0;
    for (const auto& p : response())
        if (p.hz >= from && p.hz <= to)
            least = std::min(least, p.db);
    return least;
}
} // namespace

TEST(BuiltinImpulseResponse, IsStoredAsMultiplesOf1Over32768)
{
    ASSERT_EQ(ir.size(), 4352u);
    for (std::size_t i = 0; i < ir.size(); ++i)
    {
        // A sample stored as k/32768 scales back to the integer k, and the next check keeps k
        // within the 16-bit range.
        const double scaled = static_cast<double>(ir[i]) * 32768.0;
        ASSERT_EQ(scaled, std::round(scaled)) << i;
        ASSERT_LT(std::abs(scaled), 32768.0) << i;
    }
}

TEST(BuiltinImpulseResponse, StartsWithTheFixedHead)
{
    const int head[32] = { -139, -210, -317, -506, -774, -1082, -1194, -892, -236, 758, 2630, 5831,
                           10439, 16241, 22687, 28669, 32364, 32125, 28238, 22700, 16013, 6214, -6128,
                           -14521, -13437, -6019, 1359, 6269, 9178, 11601, 14420, 16585 };
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(ir[static_cast<std::size_t>(i)] * 32768.0f, static_cast<float>(head[i])) << i;
}

TEST(BuiltinImpulseResponse, ExtremesAreUniqueAtSamples16And76)
{
    const auto largest = std::max_element(ir.begin(), ir.end());
    const auto smallest = std::min_element(ir.begin(), ir.end());
    EXPECT_EQ(largest - ir.begin(), 16);
    // 32364 is head[16], so the maximum lies inside the fixed head.
    EXPECT_EQ(*largest, 32364.0f / 32768.0f);
    EXPECT_NEAR(*largest, 0.98767f, 1e-5f);
    EXPECT_EQ(std::count(ir.begin(), ir.end(), *largest), 1);
    EXPECT_EQ(smallest - ir.begin(), 76);
    EXPECT_EQ(*smallest, -17531.0f / 32768.0f);
    EXPECT_EQ(std::count(ir.begin(), ir.end(), *smallest), 1);
}

TEST(BuiltinImpulseResponse, Is4274SamplesLongOnceTrailingValuesBelow1e6AreDropped)
{
    std::size_t length = ir.size();
    // Scans back from the end and stops at the first sample reaching 1e-6; an all-small response
    // gives 0.
    while (length > 0 && std::abs(ir[length - 1]) < 1e-6f)
        --length;
    EXPECT_EQ(length, 4274u);
}

TEST(BuiltinImpulseResponse, KeepsNearlyAllItsEnergyInTheFirst512Samples)
{
    double early = 0.0, total = 0.0;
    for (std::size_t i = 0; i < ir.size(); ++i)
    {
        // Squares are taken in double so the many tiny tail terms still count against the large
        // head.
        const double e = static_cast<double>(ir[i]) * ir[i];
        total += e;
        if (i < 512)
            early += e;
    }
    EXPECT_GT(early / total, 0.999);
}

TEST(BuiltinImpulseResponse, StageResponsePeaksAtAbout2DbNear200Hz)
{
    const auto peak = highest(0.0, rate / 2.0);
    EXPECT_GE(peak.hz, 180.0);
    EXPECT_LE(peak.hz, 230.0);
    EXPECT_NEAR(peak.db, 2.0, 0.5);
}

TEST(BuiltinImpulseResponse, StageResponseStaysWithinItsLimitsBand)
{
    // Between about -17 and +2 dB over the guitar range.
    EXPECT_GE(lowest(100.0, 4000.0), -17.0);
    EXPECT_LE(highest(100.0, 4000.0).db, 2.5);
    // Under -14 dB below 60 Hz, down to 0 Hz.
    EXPECT_LT(highest(0.0, 60.0).db, -14.0);
    // Falling from 5 kHz on: nothing above the 5 kHz level, and past 10 kHz nothing
    // more than 3 dB above the 10 kHz level (which sits in a shallow dip).
    EXPECT_LE(highest(5000.0, 15000.0).db, stageResponseDb(5000.0) + 0.5);
    EXPECT_LE(highest(10000.0, 15000.0).db, stageResponseDb(10000.0) + 3.0);
    // Below -55 dB above 15 kHz.
    EXPECT_LT(highest(15000.0, rate / 2.0).db, -55.0);
}

TEST(BuiltinImpulseResponse, StageResponseAtStatedFrequencies)
{
    struct Case { double hz; double db; };
    // Each stated level must hold within 1 dB.
    for (const Case c : { Case { 5000.0, -24.0 }, Case { 10000.0, -42.0 } })
        EXPECT_NEAR(stageResponseDb(c.hz), c.db, 1.0) << c.hz << " Hz";
}
