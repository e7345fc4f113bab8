#include "voices/MLFO.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <thread>
#include <vector>

namespace
{
// With a tick rate of 25600 Hz, 100 Hz steps exactly one table entry per tick and
// 50 Hz half an entry, so the output shows the raw entries and their midpoints.
constexpr float entryStepTickRate = 25600.0f;
constexpr float oneEntryPerTickHz = 100.0f;
constexpr float halfEntryPerTickHz = 50.0f;

// Ticks between the first upward zero crossing of a square wave and the
// crossing `periods` periods later.
int64_t measureTicksOverPeriods(MLFO& lfo, int periods)
{
    lfo.fillTable(InstrumentSettings::Square);
    float previous = lfo.tick();
    int64_t tick = 0;
    int64_t firstCrossing = -1;
    int crossings = 0;
    for (;;)
    {
        const float value = lfo.tick();
        ++tick;
        if (previous < 0.0f && value >= 0.0f)
        {
            if (firstCrossing < 0)
                firstCrossing = tick;
            else if (++crossings == periods)
                return tick - firstCrossing;
        }
        previous = value;
    }
}

std::vector<float> firstOutputs(MLFO& lfo, int count)
{
    std::vector<float> out;
    for (int i = 0; i < count; ++i)
        out.push_back(lfo.tick());
    return out;
}
} // namespace

TEST(MLFO, PeriodFollowsRateAndSampleRateWithTheIncrementTruncated)
{
    struct Case { float sampleRate; float hz; int periods; double expectedTicks; };
    const Case cases[] = {
        { 44100.0f, 3.0f, 1000, 14700032.50 }, // 14700.0325 ticks per period
        { 48000.0f, 3.0f, 100, 1600002.72 },
        { 96000.0f, 20.0f, 100, 480000.46 },
        { 44100.0f, 0.001f, 1, 44278013.36 },  // increment 97: about 44.28 million ticks
    };
    for (const auto& c : cases)
    {
        MLFO lfo;
        lfo.setSampleRate(c.sampleRate);
        lfo.setRate(c.hz);
        EXPECT_NEAR(static_cast<double>(measureTicksOverPeriods(lfo, c.periods)), c.expectedTicks, 1.0)
            << c.hz << " Hz at " << c.sampleRate;
    }
}

TEST(MLFO, StartsAsATriangleAtThreeHertzFor44100)
{
    // A triangle from 0 is halfway up after an eighth of its 14700-tick period
    // (a sine would be at 0.707) and at its peak after a quarter.
    MLFO lfo;
    const auto outputs = firstOutputs(lfo, 3676);
    EXPECT_EQ(outputs[0], 0.0f);
    EXPECT_NEAR(outputs[1837], 0.5f, 0.001f);
    EXPECT_NEAR(outputs[3675], 1.0f, 0.001f);

    MLFO squareLfo;
    EXPECT_NEAR(static_cast<double>(measureTicksOverPeriods(squareLfo, 100)), 1470003.25, 1.0);
}

TEST(MLFO, UnusableSampleRatesFallBackTo44100)
{
    for (float rate : { 0.0f, -48000.0f, NAN })
    {
        MLFO lfo;
        lfo.setSampleRate(96000.0f);
        lfo.setSampleRate(rate);
        EXPECT_EQ(lfo.tickRate(), 44100.0f) << rate;
        lfo.setRate(3.0f);
        EXPECT_NEAR(static_cast<double>(measureTicksOverPeriods(lfo, 100)), 1470003.25, 1.0) << rate;
    }
}

TEST(MLFO, WaveformsHaveTheirShapeAndExtremes)
{
    struct Point { std::size_t entry; float value; };
    struct Case { InstrumentSettings::LfoShape shape; std::vector<Point> points; };
    const Case cases[] = {
        { InstrumentSettings::Triangle, { { 0, 0.0f }, { 32, 0.5f }, { 64, 1.0f }, { 128, 0.0f }, { 192, -1.0f }, { 255, -1.0f / 64.0f } } },
        { InstrumentSettings::Sine, { { 0, 0.0f }, { 64, 1.0f }, { 128, 0.0f }, { 192, -1.0f } } },
        { InstrumentSettings::Saw, { { 0, -1.0f }, { 255, 1.0f } } },
        { InstrumentSettings::Square, { { 0, 1.0f }, { 127, 1.0f }, { 128, -1.0f }, { 255, -1.0f } } },
        { InstrumentSettings::Exponent, { { 0, -1.0f }, { 64, -0.244919f }, { 127, 0.975378f }, { 128, 1.0f },
                            { 192, -0.244919f }, { 255, -0.990871f } } },
    };
    for (const auto& c : cases)
    {
        MLFO lfo;
        lfo.setSampleRate(entryStepTickRate);
        lfo.setRate(oneEntryPerTickHz);
        lfo.fillTable(c.shape);
        const auto period = firstOutputs(lfo, MLFO::tableSize + 1);

        for (const auto& p : c.points)
            EXPECT_NEAR(period[p.entry], p.value, 1e-6) << "shape " << c.shape << " entry " << p.entry;

        // Every waveform stays within -1..+1 and the next period repeats this one.
        for (float v : period)
            EXPECT_LE(std::abs(v), 1.0f) << "shape " << c.shape;
        EXPECT_EQ(period[MLFO::tableSize], period[0]) << "shape " << c.shape;
    }
}

TEST(MLFO, SawRisesSteadilyAndExponentMirrorsAroundItsPeak)
{
    MLFO lfo;
    lfo.setSampleRate(entryStepTickRate);
    lfo.setRate(oneEntryPerTickHz);

    lfo.fillTable(InstrumentSettings::Saw);
    auto saw = firstOutputs(lfo, MLFO::tableSize);
    for (std::size_t k = 1; k < MLFO::tableSize; ++k)
        EXPECT_NEAR(saw[k] - saw[k - 1], 2.0f / 255.0f, 1e-6) << k;

    lfo.fillTable(InstrumentSettings::Exponent);
    auto exponent = firstOutputs(lfo, MLFO::tableSize);
    for (std::size_t k = 1; k < 128; ++k)
    {
        EXPECT_GT(exponent[k], exponent[k - 1]) << k;
        // Steeper towards the peak: an exponential, not a straight line.
        if (k > 1)
        {
            EXPECT_GT(exponent[k] - exponent[k - 1], exponent[k - 1] - exponent[k - 2]) << k;
        }
        EXPECT_EQ(exponent[128 + k], exponent[128 - k]) << k;
    }
}

TEST(MLFO, InterpolatesBetweenEntriesAndIntoTheGuardAfterTheLastOne)
{
    // Midpoint between entry 255 and the entry read after it (the guard).
    struct Case { InstrumentSettings::LfoShape shape; float midFirst; float midLast; };
    const Case cases[] = {
        { InstrumentSettings::Triangle, 1.0f / 128.0f, -1.0f / 128.0f },
        { InstrumentSettings::Saw, -1.0f + 1.0f / 255.0f, 0.0f },       // falls back to -1 after +1
        { InstrumentSettings::Square, 1.0f, 0.0f },                      // rises back to +1 after -1
        { InstrumentSettings::Exponent, 0.5f * (-1.0f - 0.990871f), 0.5f * (-0.990871f - 1.0f) },
    };
    for (const auto& c : cases)
    {
        MLFO lfo;
        lfo.setSampleRate(entryStepTickRate);
        lfo.setRate(halfEntryPerTickHz);
        lfo.fillTable(c.shape);
        const auto halves = firstOutputs(lfo, 2 * MLFO::tableSize);
        EXPECT_NEAR(halves[1], c.midFirst, 1e-5) << "shape " << c.shape;
        EXPECT_NEAR(halves[2 * MLFO::tableSize - 1], c.midLast, 1e-5) << "shape " << c.shape;
    }

    // The sine's guard is its own next value, so the period closes smoothly.
    MLFO lfo;
    lfo.setSampleRate(entryStepTickRate);
    lfo.setRate(halfEntryPerTickHz);
    lfo.fillTable(InstrumentSettings::Sine);
    const auto halves = firstOutputs(lfo, 2 * MLFO::tableSize);
    EXPECT_NEAR(halves[2 * MLFO::tableSize - 1], 0.5 * std::sin(2.0 * std::numbers::pi * 255.0 / 256.0), 1e-6);
}

TEST(MLFO, ShapeOutsideTheListKeepsTheCurrentWaveform)
{
    for (int shape : { 5, -1, 1000 })
    {
        MLFO lfo;
        lfo.setSampleRate(entryStepTickRate);
        lfo.setRate(oneEntryPerTickHz);
        lfo.fillTable(InstrumentSettings::Saw);
        lfo.fillTable(shape);
        EXPECT_EQ(lfo.tick(), -1.0f) << shape;
        EXPECT_EQ(lfo.tick(), 2.0f / 255.0f - 1.0f) << shape;
    }
}

TEST(MLFO, ChangingShapeOrRateKeepsThePhase)
{
    // A shape change mid-period continues at the same phase, matching an LFO that
    // ran the new shape from the start.
    MLFO switched;
    MLFO reference;
    switched.fillTable(InstrumentSettings::Sine);
    reference.fillTable(InstrumentSettings::Square);
    for (int i = 0; i < 5000; ++i)
    {
        switched.tick();
        reference.tick();
    }
    switched.fillTable(InstrumentSettings::Square);
    reference.fillTable(InstrumentSettings::Square);
    for (int i = 0; i < 20000; ++i)
        ASSERT_EQ(switched.tick(), reference.tick()) << i;

    // A rate change mid-period bends the sine without a jump: no step between
    // samples is larger than the faster rate's steepest slope allows.
    MLFO lfo;
    lfo.fillTable(InstrumentSettings::Sine);
    lfo.setRate(2.0f);
    const float slowestStep = static_cast<float>(2.0 * std::numbers::pi * 2.0 / 44100.0);
    const float fastestStep = static_cast<float>(2.0 * std::numbers::pi * 7.0 / 44100.0);
    float previous = lfo.tick();
    for (int i = 1; i < 30000; ++i)
    {
        if (i == 9000)
            lfo.setRate(7.0f);
        if (i == 21000)
            lfo.setRate(2.0f);
        const float value = lfo.tick();
        ASSERT_LE(std::abs(value - previous), (i < 9000 ? slowestStep : fastestStep) * 1.01f) << i;
        previous = value;
    }
}

TEST(MLFO, NegativeRateRunsTheWaveformBackwards)
{
    MLFO lfo;
    lfo.setSampleRate(entryStepTickRate);
    lfo.setRate(-oneEntryPerTickHz);
    lfo.fillTable(InstrumentSettings::Saw);
    EXPECT_EQ(lfo.tick(), -1.0f);
    EXPECT_EQ(lfo.tick(), 1.0f);  // entry 255
    EXPECT_NEAR(lfo.tick(), 1.0f - 2.0f / 255.0f, 1e-6);
}

TEST(MLFO, NonFiniteOrHugeRatesKeepTheOutputInRange)
{
    for (float hz : { NAN, INFINITY, -INFINITY, 1e30f, -1e30f })
    {
        MLFO lfo;
        lfo.fillTable(InstrumentSettings::Sine);
        lfo.setRate(hz);
        for (int i = 0; i < 1000; ++i)
        {
            const float v = lfo.tick();
            ASSERT_TRUE(std::isfinite(v) && std::abs(v) <= 1.0f) << hz;
        }
    }
}

TEST(MLFO, SettingsChangedFromAnotherThreadNeverYieldAForeignValue)
{
    // Every waveform lies within -1..+1 and interpolation keeps it there; a
    // half-switched table or a torn phase would show up as a value outside.
    MLFO lfo;
    lfo.setSampleRate(entryStepTickRate);
    std::atomic<bool> done { false };
    std::thread writer([&] {
        for (int i = 0; !done.load(); ++i)
        {
            lfo.fillTable(i % MLFO::numShapes);
            lfo.setRate(static_cast<float>(i % 200) - 100.0f);
        }
    });
    bool allInRange = true;
    for (int i = 0; i < 2000000; ++i)
    {
        const float v = lfo.tick();
        allInRange = allInRange && std::isfinite(v) && std::abs(v) <= 1.0f;
    }
    done = true;
    writer.join();
    EXPECT_TRUE(allInRange);
}
