#include "effects/DiodeClipper.h"
#include "effects/DistortionChannel.h"
#include "effects/DriveFilter.h"
#include "resources/BuiltinImpulseResponse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <limits>
#include <memory>
#include <numbers>
#include <random>
#include <utility>
#include <vector>

namespace
{
constexpr double rate = 44100.0;

// A channel with its drive, gain and mix ramps run to their targets on silence.
std::unique_ptr<DistortionChannel> settledChannel(float drive, float gain, float mix, double sampleRate = rate)
{
    auto channel = std::make_unique<DistortionChannel>();
    for (int i = 0; i < 500; ++i)
        channel->updateDrive(drive, sampleRate);
    channel->setGain(gain);
    channel->setMix(mix);
    for (int i = 0; i < 500; ++i)
        channel->processDistortion(0.0f);
    return channel;
}

std::vector<float> sine(double hz, float amplitude, int length)
{
    std::vector<float> s(static_cast<std::size_t>(length));
    for (int i = 0; i < length; ++i)
        s[static_cast<std::size_t>(i)] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * i / rate));
    return s;
}

std::vector<float> distort(DistortionChannel& channel, const std::vector<float>& input)
{
    std::vector<float> output;
    output.reserve(input.size());
    for (float x : input)
        output.push_back(channel.processDistortion(x));
    return output;
}

// Power of the component at hz; exact for whole numbers of cycles in the block.
double powerAt(const std::vector<float>& s, double hz)
{
    const std::complex<double> step = std::polar(1.0, -2.0 * std::numbers::pi * hz / rate);
    std::complex<double> phasor = 1.0, sum = 0.0;
    for (float v : s)
    {
        sum += static_cast<double>(v) * phasor;
        phasor *= step;
    }
    const double n = static_cast<double>(s.size());
    return (hz == 0.0 ? 1.0 : 2.0) * std::norm(sum) / (n * n);
}

double meanSquare(const std::vector<float>& s)
{
    double sum = 0.0;
    for (float v : s)
        sum += static_cast<double>(v) * v;
    return sum / static_cast<double>(s.size());
}

float peak(const std::vector<float>& s)
{
    float p = 0.0f;
    for (float v : s)
        p = std::max(p, std::abs(v));
    return p;
}

// The largest wet output: the clipper's value at its input limit, made up and scaled.
float wetBound()
{
    return DistortionChannel::wetLevel * DistortionChannel::makeupGain * DiodeClipper::table()[9500];
}
} // namespace

TEST(DiodeClipper, SolvesTheDiodePairEquationAtTheListedPoints)
{
    struct Case { double x; double f; double tolerance; };
    const Case cases[] = {
        { 0.01, 0.0056330, 5e-8 }, { 0.1, 0.045099, 5e-7 }, { 1.0, 0.11652, 5e-6 },
        { 2.0, 0.13593, 5e-6 },    { 5.0, 0.16073, 5e-6 },
    };
    for (const auto& c : cases)
    {
        const double f = DiodeClipper::solve(c.x);
        EXPECT_NEAR(f, c.f, c.tolerance) << c.x;
        EXPECT_NEAR(f + 0.02 * std::sinh(f / 0.026), c.x, 1e-12 * std::max(1.0, c.x)) << c.x;
        EXPECT_EQ(DiodeClipper::solve(-c.x), -f) << c.x;
        // Entry i holds f((i - 5000) / 1000).
        const auto entry = static_cast<std::size_t>(std::lround(5000.0 + 1000.0 * c.x));
        EXPECT_EQ(DiodeClipper::table()[entry], static_cast<float>(f)) << c.x;
    }
    EXPECT_EQ(DiodeClipper::solve(0.0), 0.0);
    // The makeup gain is the reciprocal of the last entry.
    EXPECT_NEAR(DistortionChannel::makeupGain * DiodeClipper::table()[10000], 1.0f, 1e-6f);
}

TEST(DiodeClipper, TableIsOddAndStrictlyIncreasing)
{
    const auto& t = DiodeClipper::table();
    ASSERT_EQ(t.size(), 10001u);
    EXPECT_EQ(t[5000], 0.0f);
    for (std::size_t i = 1; i <= 5000; ++i)
        ASSERT_EQ(t[5000 + i], -t[5000 - i]) << i;
    for (std::size_t i = 1; i < t.size(); ++i)
        ASSERT_GT(t[i], t[i - 1]) << i;
}

TEST(DiodeClipper, LookupFollowsTheCurveAndClampsItsInput)
{
    // Between entries the kernel stays on the curve.
    double worst = 0.0;
    for (double x = -4.5; x <= 4.5; x += 0.000371)
        worst = std::max(worst, std::abs(DiodeClipper::process(static_cast<float>(x)) - DiodeClipper::solve(static_cast<float>(x))));
    EXPECT_LT(worst, 5e-6);
    // On an entry the entry itself.
    EXPECT_EQ(DiodeClipper::process(1.0f), DiodeClipper::table()[6000]);
    // Beyond +-4.5 the input is clamped; NaN lands on a limit rather than outside the table.
    for (float x : { 4.5001f, 7.0f, 1.0e30f, std::numeric_limits<float>::infinity() })
    {
        EXPECT_EQ(DiodeClipper::process(x), DiodeClipper::table()[9500]) << x;
        EXPECT_EQ(DiodeClipper::process(-x), DiodeClipper::table()[500]) << x;
    }
    EXPECT_TRUE(std::isfinite(DiodeClipper::process(std::numeric_limits<float>::quiet_NaN())));
}

TEST(DriveFilter, FollowsTheExactBilinearTransformOfItsPrototype)
{
    // The prototype (1 + G s + P s^2) / (1 + H s + P s^2) with s = k (1 - 1/z) / (1 + 1/z),
    // k = 2 fs, worked out and run in long double straight from the component values.
    constexpr double oversampledRate = DistortionChannel::oversampling * rate;
    struct Reference
    {
        long double b[3], a[3];
        long double x1 = 0, x2 = 0, y1 = 0, y2 = 0;

        explicit Reference(double drive)
        {
            const long double r = 4700.0L + 1.0e6L * (1.0L - drive), c1 = 0.047e-6L, c2 = 10.0e-12L, rf = 1.0e6L;
            const long double k = 2.0L * oversampledRate, p = c1 * c2 * r * rf;
            const long double g = c1 * rf + c1 * r + c2 * rf, h = c1 * r + c2 * rf;
            // (1 + 1/z)^2 + c k (1 - 1/z^2) + P k^2 (1 - 1/z)^2 for c = G and H.
            for (auto [out, c] : { std::pair { b, g }, std::pair { a, h } })
            {
                out[0] = 1 + c * k + p * k * k;
                out[1] = 2 - 2 * p * k * k;
                out[2] = 1 - c * k + p * k * k;
            }
        }
        long double process(long double v)
        {
            const long double y = (b[0] * v + b[1] * x1 + b[2] * x2 - a[1] * y1 - a[2] * y2) / a[0];
            x2 = x1;
            x1 = v;
            y2 = y1;
            y1 = y;
            return y;
        }
    };

    std::mt19937 random(11);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    const auto oversampledSine = [&](double hz, double amplitude, int n) {
        return static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * hz * n / oversampledRate));
    };
    struct Signal { const char* name; std::function<float(int)> at; };
    const Signal signals[] = {
        { "20 Hz", [&](int n) { return oversampledSine(20.0, 1.0, n); } },
        { "100 Hz", [&](int n) { return oversampledSine(100.0, 0.75, n); } },
        { "quiet 1 kHz", [&](int n) { return oversampledSine(1000.0, 0.05, n); } },
        { "noise", [&](int) { return noise(random); } },
    };
    // The error with float coefficients and a division: -66 to -107 dB of the peak.
    for (double drive : { 0.0, 0.5, 0.9, 1.0 })
    {
        for (const auto& signal : signals)
        {
            DriveFilter filter;
            filter.design(drive, oversampledRate);
            Reference reference(drive);
            long double peakOut = 0, worst = 0;
            for (int n = 0; n < static_cast<int>(oversampledRate / 2); ++n)
            {
                const float v = signal.at(n);
                const long double expected = reference.process(v);
                peakOut = std::max(peakOut, std::abs(expected));
                worst = std::max(worst, std::abs(filter.process(v) - expected));
            }
            EXPECT_LT(worst, 2e-7 * peakOut) << signal.name << ", drive " << drive << ": "
                                             << 20.0 * std::log10(static_cast<double>(worst / peakOut)) << " dB";
        }
    }
}

TEST(DistortionChannel, ConstantInputSettlesOnTheClipperCurveForEveryDrive)
{
    // The drive stage passes 0 Hz unchanged, so a constant x ends up as
    // clipper(1.5 x) made up and scaled, whatever the drive. (1.5 x falls on a table
    // entry; what is left is the anti-alias filter's rounding.)
    for (float drive : { 0.0f, 0.5f, 0.9f, 1.0f })
    {
        for (float x : { 0.2f, -1.0f })
        {
            auto channel = settledChannel(drive, 1.0f, 1.0f);
            const auto out = distort(*channel, std::vector<float>(88200, x));
            const double expected = DiodeClipper::solve(1.5 * x) * DistortionChannel::makeupGain * DistortionChannel::wetLevel;
            EXPECT_NEAR(out.back(), expected, 1e-5 * std::abs(expected)) << "drive " << drive << ", x " << x;
        }
    }
}

TEST(DistortionChannel, GainAndMixSetTheBalanceOfDryAndWet)
{
    struct Case { float gain; float mix; bool wetSilent; };
    const Case cases[] = {
        { 0.0f, 0.3f, true },    // no gain: the wet path is silent, the output (1 - mix) x
        { 0.0f, 1.0f, true },    // ... all of it wet: silence
        { 0.0f, 0.0f, true },
        { 1.0f, 0.0f, false },   // mix 0 passes the input whatever the wet path does
    };
    std::mt19937 random(7);
    std::uniform_real_distribution<float> level(-2.0f, 2.0f);
    for (const auto& c : cases)
    {
        auto channel = settledChannel(0.9f, c.gain, c.mix);
        for (int i = 0; i < 2000; ++i)
        {
            const float x = level(random);
            const float expected = c.wetSilent ? (1.0f - c.mix) * x : x;
            ASSERT_EQ(channel->processDistortion(x), expected) << "gain " << c.gain << ", mix " << c.mix << ", sample " << i;
        }
    }
}

TEST(DistortionChannel, GainAndMixMoveInRampsOf441Steps)
{
    auto channel = settledChannel(0.9f, 0.0f, 1.0f);
    channel->setMix(0.0f);
    // The mix moves by 1/441 per sample: with a silent wet path the output is (1 - mix) x.
    for (int i = 1; i <= 441; ++i)
        ASSERT_NEAR(channel->processDistortion(1.0f), static_cast<float>(i) / 441.0f, 1e-5f) << i;
    EXPECT_EQ(channel->processDistortion(1.0f), 1.0f);
}

TEST(DistortionChannel, WetOutputStaysWithinTheClipperBound)
{
    EXPECT_NEAR(wetBound(), 0.3733f, 0.0002f);
    std::mt19937 random(3);
    std::uniform_real_distribution<float> loud(-1000.0f, 1000.0f);
    std::vector<float> noise(20000);
    for (auto& v : noise)
        v = loud(random);
    std::vector<float> square(20000);
    for (std::size_t i = 0; i < square.size(); ++i)
        square[i] = (i / 50) % 2 == 0 ? 10.0f : -10.0f;

    struct Case { const char* name; std::vector<float> input; bool reachesLimit; };
    const Case cases[] = {
        { "square", square, true },
        { "low sine", sine(100.0, 50.0f, 20000), true },
        { "noise", noise, false },
        { "high sine", sine(15000.0, 5.0f, 20000), false },
    };
    for (float drive : { 0.0f, 1.0f })
    {
        for (const auto& c : cases)
        {
            auto channel = settledChannel(drive, 1.0f, 1.0f);
            const float p = peak(distort(*channel, c.input));
            EXPECT_LE(p, wetBound() * 1.0001f) << c.name << ", drive " << drive;
            if (c.reachesLimit)
            {
                EXPECT_GT(p, 0.99f * wetBound()) << c.name << ", drive " << drive;
            }
        }
    }
}

TEST(DistortionChannel, ClippedSineGainsOddHarmonicsWithLittleAliasing)
{
    // Measured: 1 kHz -32 dB, 3 kHz -25 dB of everything but the harmonics (folded
    // harmonics and the drive stage's rounding noise) against the fundamental.
    struct Case { double hz; float amplitude; double limit; };
    for (const Case c : { Case { 1000.0, 0.5f, 2e-3 }, Case { 3000.0, 0.5f, 1e-2 } })
    {
        auto channel = settledChannel(0.9f, 1.0f, 1.0f);
        distort(*channel, sine(c.hz, c.amplitude, 44100));   // settle
        // One second: every harmonic and every alias of one lands on a whole number of cycles.
        const auto out = distort(*channel, sine(c.hz, c.amplitude, 44100));

        const double fundamental = powerAt(out, c.hz);
        double harmonics = powerAt(out, 0.0);
        for (double f = c.hz; f < rate / 2.0; f += c.hz)
            harmonics += powerAt(out, f);
        const double everythingElse = meanSquare(out) - harmonics;

        EXPECT_GT(powerAt(out, 3.0 * c.hz) / fundamental, 1e-2) << c.hz;    // above -20 dB
        EXPECT_LT(powerAt(out, 2.0 * c.hz) / fundamental, 1e-6) << c.hz;    // a symmetric curve
        // Harmonics above Nyquist fold back between the harmonics; oversampling keeps them low.
        EXPECT_LT(everythingElse / fundamental, c.limit) << c.hz;
    }
}

TEST(DistortionChannel, MoreDriveMeansMoreLevelIntoTheClipper)
{
    const auto quiet = sine(1000.0, 0.01f, 44100);
    auto low = settledChannel(0.0f, 1.0f, 1.0f);
    auto high = settledChannel(1.0f, 1.0f, 1.0f);
    const double lowLevel = meanSquare(distort(*low, quiet));
    const double highLevel = meanSquare(distort(*high, quiet));
    // At 1 kHz the drive stage's gain runs from about 2 (drive 0) to about 200 (drive 1).
    EXPECT_GT(highLevel / lowLevel, 100.0);
}

TEST(DistortionChannel, SettledDriveIsRedesignedForANewRate)
{
    // A drive that has long stopped changing still follows the host to a new rate.
    auto moved = settledChannel(0.5f, 1.0f, 1.0f);
    moved->updateDrive(0.5f, 96000.0);
    auto direct = settledChannel(0.5f, 1.0f, 1.0f, 96000.0);
    EXPECT_EQ(moved->sampleRate(), 96000.0);

    const auto input = sine(1000.0, 0.05f, 4000);
    EXPECT_EQ(distort(*moved, input), distort(*direct, input));
}

TEST(DistortionChannel, ImpulseGivesTheBuiltInResponseTimesTheStageGainsFromTheFirstSample)
{
    const auto& ir = builtinImpulseResponse();
    constexpr float stageGain = DistortionChannel::convolverInputGain * DistortionChannel::convolverOutputGain;
    // Impulses early, across a tail period boundary and after one.
    for (int at : { 0, 1000, 4095, 5000 })
    {
        DistortionChannel channel;
        const int length = at + 4352 + 200;
        for (int i = 0; i < length; ++i)
        {
            const float out = channel.processImpulseResponse(i == at ? 1.0f : 0.0f);
            const int n = i - at;
            const float expected = n >= 0 && n < 4352 ? stageGain * ir[static_cast<std::size_t>(n)] : 0.0f;
            ASSERT_NEAR(out, expected, 2e-7f) << "impulse at " << at << ", sample " << i;
        }
    }
}

TEST(DistortionChannel, BypassedImpulseResponseStagePassesTheInputAndResumesAfterwards)
{
    DistortionChannel channel;
    channel.setBypassed(true);
    for (float x : { 0.5f, -1.0f, 1.0e-20f, 3.0f })
        EXPECT_EQ(channel.processImpulseResponse(x), x);

    channel.setBypassed(false);
    const auto& ir = builtinImpulseResponse();
    EXPECT_NEAR(channel.processImpulseResponse(1.0f), 0.054f * ir[0], 2e-7f);
    for (std::size_t n = 1; n < 40; ++n)
        EXPECT_NEAR(channel.processImpulseResponse(0.0f), 0.054f * ir[n], 2e-7f) << n;
}

TEST(DistortionChannel, BlockOfAPairGivesTheSamplesOfEachChannelSampleBySample)
{
    // Different drives, gains and ramps on the two sides, so that a mixed-up lane shows.
    auto left = settledChannel(0.2f, 1.0f, 0.7f), right = settledChannel(0.95f, 0.6f, 1.0f);
    auto leftReference = settledChannel(0.2f, 1.0f, 0.7f), rightReference = settledChannel(0.95f, 0.6f, 1.0f);
    for (auto* channel : { left.get(), leftReference.get() })
        channel->setGain(0.3f);
    for (auto* channel : { right.get(), rightReference.get() })
        channel->setMix(0.4f);

    // Loud noise far past the clipper's limits, a quiet sine, silence (exact table
    // entries) and values off any table entry.
    std::mt19937 random(5);
    std::uniform_real_distribution<float> loud(-50.0f, 50.0f);
    std::vector<float> l = sine(440.0, 0.01f, 6000), r(6000);
    for (std::size_t i = 0; i < 2000; ++i)
        l[i] = loud(random);
    for (std::size_t i = 0; i < r.size(); ++i)
        r[i] = i < 3000 ? 0.0f : 0.3f * std::sin(0.001f * static_cast<float>(i * i % 7919));

    const auto expectedLeft = distort(*leftReference, l);
    const auto expectedRight = distort(*rightReference, r);
    // Uneven blocks, one sample among them.
    for (std::size_t at = 0, size = 1; at < l.size(); at += size, size = size * 3 % 1000 + 1)
    {
        const auto n = std::min(size, l.size() - at);
        DistortionChannel::processDistortion(*left, *right, l.data() + at, r.data() + at, static_cast<int>(n));
    }
    for (std::size_t i = 0; i < l.size(); ++i)
    {
        ASSERT_EQ(l[i], expectedLeft[i]) << "left, sample " << i;
        ASSERT_EQ(r[i], expectedRight[i]) << "right, sample " << i;
    }
}
