// The effects over blocks against the effects one stereo sample at a time: the
// same samples, whatever the block size and the rate, with settings, tempo and
// switches changing between blocks.

#include "effects/EffectChain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace
{
// Every scenario's changes fall below this count, so each change is applied inside the run; the
// signal's loud, quiet and silent stretches also end before it.
constexpr int length = 10000;
// 4096 is longer than the gaps between most changes, so with these sizes blocks get cut short by a
// change as well as by their size.
constexpr int blockSizes[] = { 1, 17, 64, 512, 4096 };
constexpr double rates[] = { 44100.0, 48000.0, 96000.0 };

struct Stereo
{
    std::vector<float> left, right;
};

// Loud and quiet sines and noise, different on each side, with a stretch of
// silence in the middle (the clipper's exact table entries).
Stereo testSignal()
{
    // Both sides start zeroed, so the samples skipped in the loop below stay exactly 0.
    Stereo s { std::vector<float>(length), std::vector<float>(length) };
    std::mt19937 random(11);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    for (int i = 0; i < length; ++i)
    {
        const auto n = static_cast<std::size_t>(i);
        if (i >= 5500 && i < 6500)
            continue;
        // Time is always measured at 44100 Hz, so every rate in rates receives the same sample
        // values rather than the same frequencies.
        const double t = i / 44100.0;
        const float loudness = i < 3000 ? 0.9f : 0.05f;
        s.left[n] = loudness * static_cast<float>(std::sin(2.0 * std::numbers::pi * 220.0 * t)) + 0.1f * noise(random);
        s.right[n] = loudness * static_cast<float>(std::sin(2.0 * std::numbers::pi * 1234.5 * t)) + 0.2f * noise(random);
    }
    return s;
}

// What the host and the engine hand the chain: its settings and the tempo.
struct Control
{
    InstrumentSettings settings = InstrumentSettings::makeNew();
    float bpm = 120.0f;
    int denominator = 4;

    // Both the tempo and the whole settings are handed over each time, so a change to either
    // reaches the chain in one call pair.
    void applyTo(EffectChain& chain) const
    {
        chain.setTempo(bpm, denominator);
        chain.updateSettings(settings);
    }
};

// A change is applied just before the sample at index at is processed, so it takes effect from
// that sample on.
struct Change
{
    int at;
    std::function<void(Control&)> apply;
};

// start sets the first settings before any sample; changes must be listed in ascending order of
// at, since run only ever looks at the next one.
struct Scenario
{
    const char* name;
    std::function<void(Control&)> start;
    std::vector<Change> changes;
};

void distortionOn(Control& c)
{
    c.settings.distortionEnable = 1;
    c.settings.distortionDrive = 0.6f;
    c.settings.distortionGain = 0.7f;
    c.settings.distortionMix = 0.8f;
}

void delayOn(Control& c)
{
    c.settings.delayEnable = 1;
    c.settings.delayTime = 0.013f;
    c.settings.delayFeedback = 0.6f;
    c.settings.delayMix = 0.5f;
}

void chorusOn(Control& c)
{
    c.settings.chorusEnable = 1;
    c.settings.chorusFrequency = 1.3f;
    c.settings.chorusMod = 0.7f;
    c.settings.chorusMix = 0.5f;
}

void reverbOn(Control& c)
{
    c.settings.reverbEnable = 1;
    c.settings.reverbSize = 0.7f;
    c.settings.reverbDamping = 0.3f;
    c.settings.reverbWidth = 1.0f;
    c.settings.reverbMix = 0.4f;
}

void everythingOn(Control& c)
{
    distortionOn(c);
    c.settings.irEnable = 1;
    delayOn(c);
    chorusOn(c);
    reverbOn(c);
}

std::vector<Scenario> scenarios()
{
    return {
        { "distortion", distortionOn,
          { { 2500, [](Control& c) { c.settings.distortionGain = 0.3f; c.settings.distortionMix = 0.5f; } },
            { 4099, [](Control& c) { c.settings.distortionDrive = 0.95f; } } } },
        { "impulse response", [](Control& c) { c.settings.irEnable = 1; }, {} },
        { "delay", delayOn,
          { { 2500, [](Control& c) { c.settings.delayTime = 0.0021f; c.settings.delayMix = 0.9f; } } } },
        { "chorus", chorusOn, { { 2500, [](Control& c) { c.settings.chorusMod = 0.2f; c.settings.chorusFrequency = 4.0f; } } } },
        { "reverb", reverbOn, { { 2500, [](Control& c) { c.settings.reverbMix = 0.8f; c.settings.reverbSize = 0.2f; } } } },
        { "whole chain", everythingOn,
          { { 2500, [](Control& c) { c.settings.distortionDrive = 0.2f; c.settings.delayFeedback = 0.9f; } } } },
        { "tempo-synced delay",
          [](Control& c) {
              everythingOn(c);
              c.settings.delaySyncLeft = 5;    // 1/16
              c.settings.delaySyncRight = 9;   // 1/4 triplet
          },
          { { 1000, [](Control& c) { c.bpm = 140.0f; } },
            { 4099, [](Control& c) { c.bpm = 97.0f; c.denominator = 8; } },
            { 8000, [](Control& c) { c.bpm = 180.0f; } } } },
        { "switching", everythingOn,
          { { 1000, [](Control& c) { c.settings.distortionEnable = 0; c.settings.delayEnable = 0; } },
            { 2500, [](Control& c) { c.settings.distortionEnable = 1; c.settings.chorusEnable = 0; } },
            { 4099, [](Control& c) { c.settings.delayEnable = 1; c.settings.reverbEnable = 0; c.settings.irEnable = 0; } },
            { 4100, [](Control& c) { c.settings.irEnable = 1; c.settings.chorusEnable = 1; } },
            { 8000, everythingOn } } },
    };
}

// Runs the scenario with the chain fed blocks of blockSize (cut where a setting
// changes), or one stereo sample at a time through processFrame for blockSize 0.
Stereo run(const Scenario& scenario, double rate, int blockSize, const Stereo& input)
{
    // A new chain for every run, so no state from an earlier rate or block size carries into this
    // one.
    auto chain = std::make_unique<EffectChain>();
    chain->prepare(rate);
    Control control;
    scenario.start(control);
    control.applyTo(*chain);

    // The output starts as a copy of the input and the chain overwrites it in place.
    Stereo out = input;
    std::size_t next = 0;
    int done = 0;
    while (done < length)
    {
        // One change is applied per loop pass; if two changes shared an index, the pass after the
        // first would process zero samples and then apply the second.
        if (next < scenario.changes.size() && scenario.changes[next].at == done)
        {
            scenario.changes[next++].apply(control);
            control.applyTo(*chain);
        }
        // A block never spans a change. For example, in "switching" with blocks of 4096 the cuts
        // are at 1000, 2500, 4099, 4100 and 8000, giving blocks of 1000, 1500, 1599, 1, 3900 and
        // 2000 samples.
        int end = next < scenario.changes.size() ? scenario.changes[next].at : length;
        // Block size 0 is the reference: one processFrame call per stereo sample, so it is the
        // baseline against which every real block size is compared.
        if (blockSize == 0)
        {
            for (int i = done; i < end; ++i)
                chain->processFrame(out.left[static_cast<std::size_t>(i)], out.right[static_cast<std::size_t>(i)]);
        }
        else
        {
            // Both limits apply, so with blocks of 512 starting at 2500 the next cut is at 3012.
            end = std::min(end, done + blockSize);
            chain->process(out.left.data() + done, out.right.data() + done, end - done);
        }
        done = end;
    }
    return out;
}

// This is the worst absolute difference over both sides. It assumes both inputs have the same
// length, which holds here because every run copies the same input.
float largestDifference(const Stereo& a, const Stereo& b)
{
    float worst = 0.0f;
    for (std::size_t i = 0; i < a.left.size(); ++i)
        worst = std::max({ worst, std::fabs(a.left[i] - b.left[i]), std::fabs(a.right[i] - b.right[i]) });
    return worst;
}
} // namespace

TEST(EffectChainBlocks, GiveTheSamplesOfTheChainRunSampleBySample)
{
    const Stereo input = testSignal();
    for (const auto& scenario : scenarios())
    {
        for (double rate : rates)
        {
            const Stereo reference = run(scenario, rate, 0, input);
            // The effects did something: a comparison of two untouched inputs proves nothing.
            ASSERT_GT(largestDifference(reference, input), 1e-3f) << scenario.name;
            for (int blockSize : blockSizes)
            {
                // Each block run must match the sample-by-sample reference at the same rate to
                // within 1e-6, for every scenario.
                const Stereo blocks = run(scenario, rate, blockSize, input);
                EXPECT_LE(largestDifference(blocks, reference), 1e-6f)
                    << scenario.name << " at " << rate << " Hz in blocks of " << blockSize;
            }
        }
    }
}
