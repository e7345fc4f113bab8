// The effect chain measured with impulses and sines: delay times, chorus taps,
// reverb levels and the master filter's response.

#include "effects/EffectChain.h"
#include "effects/MBiquad.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace
{
// Returns InstrumentSettings::makeNew() unchanged, so each case differs from freshly made settings
// only in the fields it sets itself.
InstrumentSettings effectsOff()
{
    auto settings = InstrumentSettings::makeNew();
    return settings;
}

// Runs n stereo samples through the chain: an impulse of 1 on the left at sample 0.
std::pair<std::vector<float>, std::vector<float>> impulseResponse(EffectChain& chain, int n, bool rightToo = false)
{
    std::vector<float> left(static_cast<std::size_t>(n)), right(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
    {
        float l = i == 0 ? 1.0f : 0.0f;
        // Without rightToo the right input stays silent, so anything on the right output comes
        // from inside the chain rather than from a right impulse.
        float r = (i == 0 && rightToo) ? 1.0f : 0.0f;
        // processFrame works on l and r in place: after the call they hold this sample's output,
        // which is what the two vectors record.
        chain.processFrame(l, r);
        left[static_cast<std::size_t>(i)] = l;
        right[static_cast<std::size_t>(i)] = r;
    }
    return { left, right };
}

// Feeds zeros and discards the output; tests use it to let parameter ramps reach their targets, or
// old tails die out, before they measure.
void runSilence(EffectChain& chain, int n)
{
    for (int i = 0; i < n; ++i)
    {
        float l = 0.0f, r = 0.0f;
        chain.processFrame(l, r);
    }
}

// The loudest output of n silent stereo samples.
float loudestOnSilence(EffectChain& chain, int n)
{
    // m starts at exactly 0, so a chain that puts out nothing but zeros returns 0.0f and can be
    // compared with EXPECT_EQ.
    float m = 0.0f;
    for (int i = 0; i < n; ++i)
    {
        float l = 0.0f, r = 0.0f;
        chain.processFrame(l, r);
        m = std::max({ m, std::fabs(l), std::fabs(r) });
    }
    return m;
}

std::size_t loudest(const std::vector<float>& samples, std::size_t from)
{
    // The comparison is strict, so among equal magnitudes the earliest index wins; a from at or
    // past the end comes back unchanged.
    std::size_t at = from;
    for (std::size_t i = from; i < samples.size(); ++i)
        if (std::fabs(samples[i]) > std::fabs(samples[at]))
            at = i;
    return at;
}
} // namespace

TEST(EffectChain, DelayEchoLandsOnTheTempoSyncedTime)
{
    // Each expectedSeconds is the synced note length, e.g. 1/4 at 120 bpm in quarters is 60 / 120
    // = 0.5 s, and 1/16 at 90 bpm is 60 / 90 / 4 ≈ 0.1667 s.
    struct Case { int division; float bpm; int denominator; double expectedSeconds; };
    const Case cases[] = {
        { 3, 120.0f, 4, 0.5 },            // 1/4
        { 3, 120.0f, 8, 1.0 },            // 1/4 of a bar in 8ths is twice as long
        { 8, 120.0f, 4, 2.0 / 3.0 },      // 1/2 triplet
        { 5, 90.0f, 4, 60.0 / 90.0 / 4 }, // 1/16 at 90 bpm
    };
    for (const auto& c : cases)
    {
        EffectChain chain;
        chain.prepare(44100.0);
        chain.setTempo(c.bpm, c.denominator);
        auto settings = effectsOff();
        settings.delayEnable = 1;
        settings.delaySyncLeft = c.division;
        // Sync 0 leaves the right side on delayTime, 0.1 s or 4410 samples at 44.1 kHz, which is
        // the position the right-hand check expects.
        settings.delaySyncRight = 0;
        settings.delayTime = 0.1f;
        settings.delayMix = 1.0f;
        settings.delayFeedback = 0.0f;
        chain.updateSettings(settings);
        runSilence(chain, 1000); // the mix ramps to its target

        // Truncated to whole samples, 2/3 s comes to about 29400; the render runs 2000 samples
        // past that, so the echo's peak falls inside the buffer.
        const auto expected = static_cast<std::size_t>(std::trunc(44100.0 * c.expectedSeconds));
        const auto [left, right] = impulseResponse(chain, static_cast<int>(expected) + 2000, true);
        // The wet path is band-limited: the echo's peak sits a sample or two after its start.
        EXPECT_NEAR(static_cast<double>(loudest(left, 0)), static_cast<double>(expected), 3.0) << "division " << c.division;
        EXPECT_NEAR(static_cast<double>(loudest(right, 0)), 4410.0, 3.0) << "the right side uses the delay time";
        EXPECT_NEAR(left[0], 0.0f, 1e-6f) << "mix 1: no dry signal";
    }
}

TEST(EffectChain, DelayLimitsAndTheOneSampleDelay)
{
    EffectChain chain;
    // At 384 kHz, 8 s would need 3,072,000 samples; the test expects lengthInSamples to stop at
    // StereoDelay::capacity.
    chain.prepare(384000.0);
    auto settings = effectsOff();
    settings.delayEnable = 1;
    settings.delayTime = 8.0f;
    chain.updateSettings(settings);
    EXPECT_EQ(chain.delay().lengthInSamples(0), static_cast<int>(StereoDelay::capacity)) << "limited to the line";

    settings.delayTime = 9.0f;
    chain.updateSettings(settings);
    EXPECT_EQ(chain.delay().lengthInSamples(0), static_cast<int>(StereoDelay::capacity)) << "above 8 s is ignored";

    chain.prepare(44100.0);
    // A delayTime of 0 still leaves one sample of delay: mix 1 mutes the dry path, so left[0] is
    // silent and the first echo arrives at left[1].
    settings.delayTime = 0.0f;
    settings.delayMix = 1.0f;
    settings.delayFeedback = 0.5f;
    chain.updateSettings(settings);
    runSilence(chain, 1000);
    const auto [left, right] = impulseResponse(chain, 200);
    // A one-sample line that feeds back: a train of echoes every sample, halving,
    // coloured by the wet filters (which pass this slowly decaying train mostly).
    EXPECT_NEAR(left[0], 0.0f, 1e-6f);
    EXPECT_GT(std::fabs(left[1]), 0.3f);
}

TEST(EffectChain, ChorusAtZeroDepthReadsFixedTaps)
{
    EffectChain chain;
    chain.prepare(44100.0);
    auto settings = effectsOff();
    settings.chorusEnable = 1;
    // With chorusMod at 0 the taps never move, so the read positions stay fixed and the expected
    // levels are plain interpolation weights: 100.002 samples back splits the impulse into 1 -
    // 0.002 = 0.998 and 0.002.
    settings.chorusMod = 0.0f;
    settings.chorusMix = 1.0f;
    settings.chorusFrequency = 1.0f;
    chain.updateSettings(settings);
    runSilence(chain, 1000); // depth and mix ramps settle

    // 400 samples reach the right side's echo at 100 + 110 = 210; its expected level is 0.45 times
    // the left tap's weight 0.998 and the right tap's weight 1 - 0.0015 = 0.9985.
    const auto [left, right] = impulseResponse(chain, 400);
    // Left reads 100.002 samples back: the impulse shows at 100, a trace at 101.
    EXPECT_NEAR(left[100], 0.998f, 1e-3f);
    EXPECT_NEAR(left[101], 0.002f, 1e-3f);
    // Right hears the left line through the cross feedback, 110.0015 samples later.
    EXPECT_NEAR(right[210], 0.45f * 0.998f * 0.9985f, 2e-3f);
}

TEST(EffectChain, ReverbFollowsItsMix)
{
    EffectChain chain;
    chain.prepare(44100.0);
    auto settings = effectsOff();
    settings.reverbEnable = 1;
    settings.reverbMix = 1.0f;
    chain.updateSettings(settings);
    // 4410 samples, a tenth of a second, give the mix ramp time to reach 1 before the impulse.
    runSilence(chain, 4410);
    auto [wet, unusedWet] = impulseResponse(chain, 44100);
    EXPECT_NEAR(wet[0], 0.0f, 1e-3f) << "mix 1: no dry signal";
    float tail = 0.0f;
    // The tail is sought from sample 1000 on, so only output well after the impulse counts as
    // reverberation.
    for (std::size_t i = 1000; i < wet.size(); ++i)
        tail = std::max(tail, std::fabs(wet[i]));
    EXPECT_GT(tail, 0.001f) << "a reverberant tail";

    settings.reverbMix = 0.0f;
    chain.updateSettings(settings);
    // Three seconds of silence let the mix ramp down to 0 and let the first impulse's tail die
    // away, so the next render hears nothing of it.
    runSilence(chain, 44100 * 3);
    auto [dry, unusedDry] = impulseResponse(chain, 4410);
    // The dry level only has to exceed 0.5, not equal 1, while every later sample must stay within
    // 1e-4 of zero.
    const float level = dry[0];
    EXPECT_GT(level, 0.5f) << "mix 0: the dry signal passes";
    for (std::size_t i = 1; i < dry.size(); ++i)
        EXPECT_NEAR(dry[i], 0.0f, 1e-4f) << "and nothing else, at " << i;
}

TEST(MasterFilter, MatchesTheCookbookResponseAtItsCutoff)
{
    // Takes the filter by value, so each probe runs on its own copy of the designed state; it
    // plays one second of sine at 44.1 kHz and keeps the peak of the second half only, after the
    // start-up transient, in decibels.
    auto gainAt = [](MBiquad filter, double frequency) {
        double peak = 0.0;
        for (int i = 0; i < 44100; ++i)
        {
            const auto y = filter.process(static_cast<float>(std::sin(2.0 * std::numbers::pi * frequency * i / 44100.0)));
            if (i > 22050)
                peak = std::max(peak, static_cast<double>(std::fabs(y)));
        }
        return 20.0 * std::log10(peak);
    };
    struct Case { int type; double probe; double expectedDb; double tolerance; };
    const Case cases[] = {
        { InstrumentSettings::LowPass, 1000.0, 0.0, 0.1 },      // Q = 1: 0 dB at the cutoff
        { InstrumentSettings::LowPass, 100.0, 0.0, 0.1 },
        { InstrumentSettings::LowPass, 10000.0, -43.26, 0.1 },  // the bilinear-warped second-order slope
        { InstrumentSettings::HighPass, 1000.0, 0.0, 0.1 },
        { InstrumentSettings::HighPass, 100.0, -40.0, 1.0 },
        { InstrumentSettings::BandPassPeak, 1000.0, 0.0, 0.1 },
        { InstrumentSettings::Notch, 1000.0, -100.0, 40.0 },    // a deep notch
        { InstrumentSettings::AllPass, 3000.0, 0.0, 0.1 },
        { 8, 3000.0, 0.0, 0.01 },                     // shelves at 0 dB are flat
    };
    for (const auto& c : cases)
    {
        MBiquad filter;
        // Every case designs a cutoff of 1000 Hz at 44.1 kHz with a Q of 1; 10000 Hz lies a decade
        // above, where a plain second-order slope would give -40 dB, and the notch's wide
        // tolerance accepts anything from -140 to -60 dB.
        filter.design(c.type, 1000.0f, 44100.0f, 1.0f);
        EXPECT_NEAR(gainAt(filter, c.probe), c.expectedDb, c.tolerance) << "type " << c.type << " at " << c.probe << " Hz";
    }
}

namespace
{
// A loud, busy signal that leaves something in every line, tail and history.
float noise(int i)
{
    // Two sines at 0.37 and 2.1 radians a sample reach at most 1.5 together; every seventh sample
    // is multiplied by 4, reaching up to 6.
    return static_cast<float>(std::sin(0.37 * i) + 0.5 * std::sin(2.1 * i + 1.0)) * (i % 7 == 0 ? 4.0f : 1.0f);
}

void runNoise(EffectChain& chain, int n)
{
    for (int i = 0; i < n; ++i)
    {
        // The right side is the same signal, negated and 11 samples ahead, so the two sides
        // differ.
        float l = noise(i), r = -noise(i + 11);
        chain.processFrame(l, r);
    }
}

// Every effect on, each at settings that keep its state long.
InstrumentSettings everyEffectOn()
{
    // Delay feedback 0.8, a large reverb at damping 0.2 and mixes of 0.5 are the values the
    // lifetime tests below start from.
    auto settings = effectsOff();
    settings.distortionEnable = 1;
    settings.distortionDrive = 0.7f;
    settings.distortionGain = 0.8f;
    settings.distortionMix = 0.5f;
    settings.irEnable = 1;
    settings.delayEnable = 1;
    settings.delayTime = 0.05f;
    settings.delayFeedback = 0.8f;
    settings.delayMix = 0.5f;
    settings.chorusEnable = 1;
    settings.chorusFrequency = 2.0f;
    settings.chorusMod = 0.6f;
    settings.chorusMix = 0.5f;
    settings.reverbEnable = 1;
    settings.reverbSize = 0.9f;
    settings.reverbDamping = 0.2f;
    settings.reverbMix = 0.5f;
    settings.reverbWidth = 1.0f;
    return settings;
}
} // namespace

TEST(EffectChain, AnEffectSwitchedBackOnStartsFromSilence)
{
    // A pointer to member lets one loop switch any effect's enable field on or off.
    struct Case { const char* what; int32_t InstrumentSettings::*enable; };
    const Case cases[] = {
        { "distortion", &InstrumentSettings::distortionEnable },
        { "impulse-response stage", &InstrumentSettings::irEnable },
        { "delay", &InstrumentSettings::delayEnable },
        { "chorus", &InstrumentSettings::chorusEnable },
        { "reverb", &InstrumentSettings::reverbEnable },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        EffectChain chain;
        chain.prepare(44100.0);
        // The effect's own settings, with the others off.
        auto settings = everyEffectOn();
        // Only the case's own switch stays on, so any output after it returns comes from that
        // effect alone.
        for (const auto& other : cases)
            settings.*other.enable = &other == &c ? 1 : 0;
        chain.updateSettings(settings);
        // 3000 samples of noise leave state in the effect's lines and histories.
        runNoise(chain, 3000);

        settings.*c.enable = 0;
        chain.updateSettings(settings);
        runSilence(chain, 100);
        settings.*c.enable = 1;
        chain.updateSettings(settings);
        // The check is exact over 4410 samples, so any remnant of the noise heard before the
        // switch, however small, fails it.
        EXPECT_EQ(loudestOnSilence(chain, 4410), 0.0f) << "nothing from before it went off";
    }
}

// A host may prepare an instance before or after its instrument's settings arrive,
// and an effect may have been on with other settings before: an effect that comes
// on sounds at its settings from its first sample either way, so the same notes
// give the same output.
TEST(EffectChain, AnEffectSoundsTheSameWhicheverCameFirstTheRateOrItsSettings)
{
    struct Case { const char* what; int32_t InstrumentSettings::*enable; };
    const Case cases[] = {
        { "distortion", &InstrumentSettings::distortionEnable },
        { "delay", &InstrumentSettings::delayEnable },
        { "chorus", &InstrumentSettings::chorusEnable },
        { "reverb", &InstrumentSettings::reverbEnable },
        { "every effect", nullptr },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto settings = everyEffectOn();
        // In the combined case, whose enable is null, nothing changes and every effect stays on;
        // irEnable is not listed here, so it stays on in every case.
        for (const auto& other : cases)
            if (c.enable != nullptr && other.enable != nullptr)
                settings.*other.enable = &other == &c ? 1 : 0;
        // otherMixes differs only in its four mixes, all set to 0.9, so onBefore first runs with
        // the effects on at other settings.
        auto otherMixes = settings;
        otherMixes.distortionMix = otherMixes.delayMix = otherMixes.chorusMix = otherMixes.reverbMix = 0.9f;
        auto switchedOff = effectsOff();

        EffectChain rateFirst, settingsFirst, onBefore;
        rateFirst.prepare(48000.0);
        rateFirst.updateSettings(settings);
        // The engine applies its settings again after every rate change.
        settingsFirst.updateSettings(settings);
        settingsFirst.prepare(48000.0);
        settingsFirst.updateSettings(settings);
        onBefore.prepare(48000.0);
        onBefore.updateSettings(otherMixes);
        runNoise(onBefore, 500);
        // Between the two updates every effect goes off; onBefore must then match the other chains
        // sample for sample, so neither its old mixes nor the noise it heard may reach the output.
        onBefore.updateSettings(switchedOff);
        onBefore.updateSettings(settings);

        for (int i = 0; i < 2000; ++i)
        {
            float first[2] = { noise(i), noise(i + 3) };
            float second[2] = { first[0], first[1] };
            float third[2] = { first[0], first[1] };
            rateFirst.processFrame(first[0], first[1]);
            settingsFirst.processFrame(second[0], second[1]);
            onBefore.processFrame(third[0], third[1]);
            // ASSERT_EQ on floats demands bit-identical output and ends the case at the first
            // mismatch.
            ASSERT_EQ(first[0], second[0]) << "at " << i;
            ASSERT_EQ(first[1], second[1]) << "at " << i;
            ASSERT_EQ(first[0], third[0]) << "at " << i;
            ASSERT_EQ(first[1], third[1]) << "at " << i;
        }
    }
}

TEST(EffectChain, ResetLeavesTheChainAsAFreshOneWithTheSameSettings)
{
    const auto settings = everyEffectOn();
    EffectChain used, fresh;
    for (auto* chain : { &used, &fresh })
    {
        chain->prepare(48000.0);
        chain->updateSettings(settings);
    }
    // 6000 noise samples fill every line and tail before the reset.
    runNoise(used, 6000);
    used.reset();

    // Both settle their ramps on silence, then hear the same signal.
    for (auto* chain : { &used, &fresh })
        runSilence(*chain, 2000);
    // The comparison is exact over 6000 samples, so after reset and the silent run, the used chain
    // must hold no state that differs from the fresh one's.
    for (int i = 0; i < 6000; ++i)
    {
        float usedLeft = noise(i), usedRight = noise(i + 3);
        float freshLeft = usedLeft, freshRight = usedRight;
        used.processFrame(usedLeft, usedRight);
        fresh.processFrame(freshLeft, freshRight);
        ASSERT_EQ(usedLeft, freshLeft) << "at " << i;
        ASSERT_EQ(usedRight, freshRight) << "at " << i;
    }
}

TEST(EffectChain, DistortionAndImpulseStageRunInOrder)
{
    EffectChain chain;
    chain.prepare(44100.0);
    auto settings = effectsOff();
    settings.distortionEnable = 1;
    settings.distortionGain = 0.0f;
    settings.distortionMix = 1.0f;
    chain.updateSettings(settings);
    // The settle samples matter here: the check below is exact, so any dry signal leaking through
    // while the mix is still ramping would fail it.
    runSilence(chain, 2000); // gain and mix ramps settle
    const auto [silent, unused] = impulseResponse(chain, 100, true);
    for (float sample : silent)
        EXPECT_EQ(sample, 0.0f) << "gain 0 and all wet: silence";

    settings.distortionEnable = 0;
    settings.irEnable = 1;
    chain.updateSettings(settings);
    // The impulse-response stage gets no settle samples: its value at sample 16 must hold from the
    // first render, and both sides, fed the same impulse, must come out identical.
    const auto [left, right] = impulseResponse(chain, 64, true);
    // The stage convolves at once, scaled by its input and output factors.
    EXPECT_NEAR(left[16], 0.98767f * 0.02f * 2.7f, 1e-4f);
    EXPECT_EQ(left, right);
}

namespace
{
// How long an impulse on both sides rings before the output stays below -90 dBFS,
// listening for at most the given time.
double measuredTailSeconds(EffectChain& chain, double listenSeconds)
{
    // 10^(-90/20) ≈ 3.1623e-5, the linear level of -90 dBFS with 1.0 as full scale.
    constexpr float silence = 3.1622776e-5f; // -90 dBFS
    const double rate = chain.sampleRate();
    const auto frames = static_cast<int64_t>(listenSeconds * rate);
    // Starting at -1 makes a chain that never reaches the threshold return 0 s; otherwise the
    // count includes the last loud sample, so a last hit at 44099 at 44.1 kHz gives 1.0 s.
    int64_t lastHeard = -1;
    for (int64_t i = 0; i < frames; ++i)
    {
        float l = i == 0 ? 1.0f : 0.0f, r = l;
        chain.processFrame(l, r);
        if (std::max(std::fabs(l), std::fabs(r)) >= silence)
            lastHeard = i;
    }
    return static_cast<double>(lastHeard + 1) / rate;
}

// One tail case: the defaults leave delay and reverb off, and longestDelay is the value
// longestDelaySeconds should report.
struct TailCase
{
    const char* what;
    float delayTime = 0.0f; // 0: delay off
    int division = 0;
    float feedback = 0.0f, delayMix = 0.0f;
    float reverbSize = -1.0f; // below 0: reverb off
    float damping = 0.0f, reverbMix = 0.0f;
    double longestDelay = 0.0;
};
} // namespace

TEST(EffectChainTail, EstimateCoversTheMeasuredRingWithoutOverstatingIt)
{
    // The synced case follows the tempo set below, 90 bpm in eighths: a quarter lasts 60 / 90 s
    // and counting in eighths doubles it, 8 × 60 / 90 / 4 ≈ 1.333 s.
    const TailCase cases[] = {
        { .what = "all off" },
        { .what = "delay 0.3 s, feedback 0.5", .delayTime = 0.3f, .feedback = 0.5f, .delayMix = 1.0f, .longestDelay = 0.3 },
        { .what = "delay 1/4 in 6/8 at 90 bpm, feedback 0.2", .delayTime = 0.1f, .division = 3, .feedback = 0.2f, .delayMix = 0.5f,
          .longestDelay = 8 * 60.0 / 90.0 / 4 },
        { .what = "short delay fed back hard", .delayTime = 0.05f, .feedback = 0.9f, .delayMix = 1.0f, .longestDelay = 0.05 },
        { .what = "reverb size 0.5, damping 0.5, mix 0.3", .reverbSize = 0.5f, .damping = 0.5f, .reverbMix = 0.3f },
        { .what = "largest reverb, undamped", .reverbSize = 1.0f, .damping = 0.0f, .reverbMix = 1.0f },
        { .what = "smallest reverb, fully damped", .reverbSize = 0.0f, .damping = 1.0f, .reverbMix = 1.0f },
        { .what = "long echoes into a small reverb", .delayTime = 0.5f, .feedback = 0.6f, .delayMix = 0.7f, .reverbSize = 0.3f,
          .damping = 0.5f, .reverbMix = 0.4f, .longestDelay = 0.5 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        EffectChain chain;
        chain.prepare(44100.0);
        chain.setTempo(90.0f, 8);
        auto settings = effectsOff();
        settings.delayEnable = c.delayTime > 0.0f ? 1 : 0;
        settings.delayTime = c.delayTime;
        settings.delaySyncLeft = c.division;
        settings.delayFeedback = c.feedback;
        settings.delayMix = c.delayMix;
        settings.reverbEnable = c.reverbSize >= 0.0f ? 1 : 0;
        settings.reverbSize = c.reverbSize;
        settings.reverbDamping = c.damping;
        settings.reverbMix = c.reverbMix;
        settings.reverbWidth = 1.0f;
        chain.updateSettings(settings);
        runSilence(chain, 4410); // mix ramps settle

        // The tolerance is one sample at 44.1 kHz.
        EXPECT_NEAR(chain.longestDelaySeconds(), c.longestDelay, 1.0 / 44100.0);
        const double estimate = chain.tailLengthSeconds();
        // Listening for 1.5 times the estimate plus a second leaves room to hear a ring that
        // outlasts the estimate, so an estimate that is too short fails the lower bound.
        const double measured = measuredTailSeconds(chain, estimate * 1.5 + 1.0);
        if (settings.delayEnable == 0 && settings.reverbEnable == 0)
        {
            EXPECT_EQ(estimate, 0.0);
            continue;
        }
        // The estimate must cover the measured ring but may exceed it by at most half again plus a
        // quarter second: a measured 2 s ring allows up to 3.25 s.
        EXPECT_GE(estimate, measured);
        EXPECT_LE(estimate, 1.5 * measured + 0.25);
    }
}

TEST(EffectChainTail, FullFeedbackRingsForeverAndSwitchedOffEffectsNotAtAll)
{
    EffectChain chain;
    chain.prepare(48000.0);
    auto settings = effectsOff();
    settings.delayEnable = 1;
    settings.delayTime = 2.0f;
    settings.delayFeedback = 1.0f;
    settings.delayMix = 0.5f;
    settings.reverbEnable = 1;
    settings.reverbSize = 0.5f;
    settings.reverbMix = 0.5f;
    chain.updateSettings(settings);
    // Feedback 1 never decays, so the estimate is infinite, while the longest delay still reports
    // the 2 s line.
    EXPECT_EQ(chain.tailLengthSeconds(), std::numeric_limits<double>::infinity());
    EXPECT_DOUBLE_EQ(chain.longestDelaySeconds(), 2.0);

    settings.delayMix = 0.0f; // the echoes are not heard
    chain.updateSettings(settings);
    // With the echoes muted, only the reverb's finite tail remains in the estimate.
    const double reverbOnly = chain.tailLengthSeconds();
    EXPECT_GT(reverbOnly, 1.0);
    EXPECT_LT(reverbOnly, 10.0);

    settings.delayEnable = 0;
    settings.reverbEnable = 0;
    chain.updateSettings(settings);
    // With both effects switched off, both figures drop to exactly 0 even though the effects'
    // other settings remain.
    EXPECT_EQ(chain.tailLengthSeconds(), 0.0);
    EXPECT_EQ(chain.longestDelaySeconds(), 0.0);
}
