// The real FFT against a direct DFT, and both convolvers against direct
// time-domain convolution, sample for sample from the first output sample.

#include "effects/DistortionChannel.h"
#include "effects/convolution/Convolver.h"
#include "effects/convolution/ImprovConv.h"
#include "effects/convolution/R4Fft.h"
#include "resources/BuiltinImpulseResponse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace
{

using fftconvolver::Convolver;
using fftconvolver::ImprovConv;

std::vector<float> randomSignal(size_t length, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::vector<float> signal(length);
    for (float& v : signal)
        v = uniform(rng);
    return signal;
}

// Input by input, so that silent stretches cost nothing.
std::vector<double> directConvolution(const std::vector<float>& x, const std::vector<float>& ir)
{
    std::vector<double> y(x.size(), 0.0);
    for (size_t i = 0; i < x.size(); ++i)
    {
        if (x[i] == 0.0f)
            continue;
        const size_t taps = std::min(ir.size(), x.size() - i);
        for (size_t j = 0; j < taps; ++j)
            y[i + j] += static_cast<double>(x[i]) * ir[j];
    }
    return y;
}

double peak(const std::vector<double>& v)
{
    double largest = 0.0;
    for (double x : v)
        largest = std::max(largest, std::fabs(x));
    return largest;
}

// Float spectra and products: errors grow with the signal's scale, not per sample.
void expectMatches(const std::vector<double>& expected, const std::vector<float>& actual, const char* what)
{
    ASSERT_EQ(expected.size(), actual.size());
    const double tolerance = 1e-4 * std::max(1.0, peak(expected));
    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_NEAR(expected[i], actual[i], tolerance) << what << ", sample " << i;
}

// ---------------------------------------------------------------------------

TEST(R4FftTest, MatchesDirectDftAndRoundTripsAtEverySize)
{
    // One object for all sizes, in mixed order: re-initialising must rebuild the tables.
    audiofft::R4Fft fft;
    for (size_t n : { 16u, 8192u, 2u, 4u, 8u, 32u, 64u, 128u, 256u, 512u, 1024u, 2048u, 4096u, 16u })
    {
        SCOPED_TRACE(n);
        fft.init(n);
        const std::vector<float> x = randomSignal(n, static_cast<unsigned>(n));
        std::vector<float> re(n / 2 + 1, 99.0f), im(n / 2 + 1, 99.0f), back(n);
        fft.fft(x.data(), re.data(), im.data());

        const double tolerance = 1e-6 * std::sqrt(static_cast<double>(n)) * 4.0;
        for (size_t k = 0; k <= n / 2; ++k)
        {
            double sumRe = 0.0, sumIm = 0.0;
            for (size_t t = 0; t < n; ++t)
            {
                const double phase = -2.0 * M_PI * static_cast<double>((k * t) % n) / static_cast<double>(n);
                sumRe += x[t] * std::cos(phase);
                sumIm += x[t] * std::sin(phase);
            }
            ASSERT_NEAR(sumRe, re[k], tolerance) << "bin " << k;
            ASSERT_NEAR(sumIm, im[k], tolerance) << "bin " << k;
        }
        EXPECT_EQ(0.0f, im[0]);
        EXPECT_EQ(0.0f, im[n / 2]);

        fft.ifft(back.data(), re.data(), im.data());
        for (size_t t = 0; t < n; ++t)
            ASSERT_NEAR(x[t], back[t], 1e-6) << "sample " << t;
    }
}

TEST(R4FftTest, PacksEightPointSpectrumWithNegativeExponentSign)
{
    audiofft::R4Fft fft;
    fft.init(8);
    const float x[8] = { 1, 2, 3, 4, 5, 6, 7, 8 };
    float re[5], im[5], back[8];
    fft.fft(x, re, im);

    // X[k] = -4 + 4i·cot(pi·k/8) for k = 1..3, X[0] = 36, X[4] = -4.
    const float expectedRe[5] = { 36, -4, -4, -4, -4 };
    const float expectedIm[5] = { 0, 9.6568542f, 4, 1.6568542f, 0 };
    for (int k = 0; k < 5; ++k)
    {
        EXPECT_NEAR(expectedRe[k], re[k], 1e-5) << k;
        EXPECT_NEAR(expectedIm[k], im[k], 1e-5) << k;
    }

    fft.ifft(back, re, im);
    for (int t = 0; t < 8; ++t)
        EXPECT_NEAR(x[t], back[t], 1e-6) << t;
}

TEST(R4FftTest, SizesThatAreNotPowersOfTwoLeaveItEmpty)
{
    audiofft::R4Fft fft;
    fft.init(16);
    for (size_t n : { 0u, 1u, 12u, 100u })
    {
        fft.init(n);
        EXPECT_EQ(0u, fft.size()) << n;
        float data[4] = { 1, 2, 3, 4 }, re[3] = { 7, 7, 7 }, im[3] = { 7, 7, 7 };
        fft.fft(data, re, im);  // writes nothing
        EXPECT_EQ(7.0f, re[0]) << n;
    }
}

// ---------------------------------------------------------------------------

TEST(ConvolverTest, MatchesDirectConvolutionInAnyChunking)
{
    struct Case
    {
        size_t blockSize;
        size_t irLength;
    };
    // Block sizes that are not powers of two round up; the last partition may be short.
    const Case cases[] = { { 1, 1 }, { 1, 7 }, { 16, 16 }, { 16, 17 }, { 12, 100 }, { 128, 1000 }, { 64, 2500 } };

    Convolver convolver;  // reused: init must discard the previous response and history
    std::mt19937 rng(7);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "block " << c.blockSize << ", ir " << c.irLength);
        const std::vector<float> ir = randomSignal(c.irLength, 100 + static_cast<unsigned>(c.irLength));
        const std::vector<float> x = randomSignal(c.irLength + 700, 200 + static_cast<unsigned>(c.irLength));
        ASSERT_TRUE(convolver.init(c.blockSize, ir.data(), ir.size()));

        std::vector<float> y(x.size(), 123.0f);
        std::uniform_int_distribution<size_t> chunk(1, 300);
        for (size_t done = 0; done < x.size();)
        {
            const size_t count = std::min(chunk(rng), x.size() - done);
            convolver.process(x.data() + done, y.data() + done, count);
            done += count;
        }
        expectMatches(directConvolution(x, ir), y, "chunked");
    }
}

// ---------------------------------------------------------------------------

// The impulse-response stage's configuration first, then sizes that round up,
// a head as large as the tail (one stage), a head lowered to the tail size, and
// partitions that grow to the tail size in every step.
struct Layout
{
    size_t head;
    size_t tail;
};
constexpr Layout stageLayout { DistortionChannel::convolverHeadBlock, DistortionChannel::convolverTailBlock };

// Output of conv over x, one sample per call.
std::vector<float> processSingly(ImprovConv& conv, const std::vector<float>& x)
{
    std::vector<float> y(x.size(), 123.0f);
    for (size_t i = 0; i < x.size(); ++i)
        conv.process(&x[i], &y[i], 1);
    return y;
}

// Output of conv over x, in place, in blocks of 1 to 4096 samples.
std::vector<float> processInBlocks(ImprovConv& conv, const std::vector<float>& x, unsigned seed)
{
    std::vector<float> buffer = x;
    std::mt19937 rng(seed);
    std::uniform_int_distribution<size_t> blockSize(1, 4096);
    for (size_t done = 0; done < buffer.size();)
    {
        // Now and then one sample, so that blocks start at every offset.
        const size_t count = std::min(rng() % 4 == 0 ? size_t { 1 } : blockSize(rng), buffer.size() - done);
        conv.process(buffer.data() + done, buffer.data() + done, count);
        done += count;
    }
    return buffer;
}

// Within a millionth of the output's peak, and not one sample early or late: an
// impulse at any time gives the response's first tap at that same sample.
void expectWithinAMillionthOfPeak(const std::vector<double>& expected, const std::vector<float>& actual)
{
    ASSERT_EQ(expected.size(), actual.size());
    const double tolerance = 1e-6 * peak(expected);
    ASSERT_GT(tolerance, 0.0);
    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_NEAR(expected[i], actual[i], tolerance) << "sample " << i;
}

TEST(ImprovConvTest, EqualsDirectConvolutionWithoutLatencyInAnyCallPattern)
{
    struct Case
    {
        Layout layout;
        size_t irLength;  // 0: the built-in response
    };
    std::vector<Case> cases;
    // Around every stage boundary of the stage's layout (head, 8 and 16 heads: blocks
    // of 1, 4 and 8 heads), the built-in response, and one far into the largest blocks.
    const size_t h = stageLayout.head;
    for (size_t length : { size_t { 1 }, h / 2 + 5, h - 1, h, h + 1, 8 * h - 1, 8 * h, 8 * h + 1, 16 * h - 1, 16 * h,
                           16 * h + 1, size_t { 0 }, size_t { 20000 } })
        cases.push_back({ stageLayout, length });
    for (const Case c : { Case { { 1, 8 }, 100 }, Case { { 3, 12 }, 300 }, Case { { 16, 16 }, 200 },
                          Case { { 64, 32 }, 500 }, Case { { 128, 4096 }, 5000 } })
        cases.push_back(c);

    const auto& builtin = builtinImpulseResponse();
    for (const Case& c : cases)
    {
        const std::vector<float> ir = c.irLength > 0
                                          ? randomSignal(c.irLength, 300 + static_cast<unsigned>(c.irLength))
                                          : std::vector<float>(builtin.begin(), builtin.begin() + static_cast<long>(
                                                                   Convolver::significantLength(builtin.data(), builtin.size())));
        SCOPED_TRACE(testing::Message() << "head " << c.layout.head << ", tail " << c.layout.tail << ", ir "
                                        << ir.size());
        // Past the response's end by more than the largest stage's two periods.
        const size_t signalLength = ir.size() + 3 * c.layout.tail + 333;
        std::vector<float> impulse(signalLength, 0.0f);
        impulse[777 % signalLength] = 1.0f;
        // Noise long enough to keep every stage busy at once, then its tail through them.
        std::vector<float> noise = randomSignal(signalLength, 400 + static_cast<unsigned>(ir.size()));
        std::fill(noise.begin() + static_cast<long>(std::min<size_t>(signalLength, 4096)), noise.end(), 0.0f);

        for (const auto& x : { impulse, noise })
        {
            ImprovConv conv;
            ASSERT_TRUE(conv.init(c.layout.head, c.layout.tail, ir.data(), ir.size()));
            const std::vector<float> single = processSingly(conv, x);
            expectWithinAMillionthOfPeak(directConvolution(x, ir), single);

            // The same samples, bit for bit, whatever the calls' sizes.
            ImprovConv blocks;
            ASSERT_TRUE(blocks.init(c.layout.head, c.layout.tail, ir.data(), ir.size()));
            ASSERT_EQ(single, processInBlocks(blocks, x, static_cast<unsigned>(ir.size())));
        }
    }
}

// Trailing taps below 1e-6 go; 1e-6 itself and small taps before the last kept
// one stay. A kept tap appears at its delay, a dropped one leaves silence there.
template <typename Init>
void checkTrimming(Init init, const char* what)
{
    SCOPED_TRACE(what);
    std::vector<float> ir(60, 0.0f);
    ir[35] = 5e-7f;   // below the threshold but not trailing: kept
    ir[40] = 1e-6f;   // the last kept tap
    ir[50] = 9.9e-7f; // trailing: dropped
    const auto process = init(ir);

    std::vector<float> impulse(80, 0.0f), y(80, 1.0f);
    impulse[0] = 1.0f;
    for (size_t i = 0; i < impulse.size(); ++i)
        process(&impulse[i], &y[i]);
    EXPECT_NEAR(5e-7, y[35], 1e-9);
    EXPECT_NEAR(1e-6, y[40], 1e-9);
    EXPECT_NEAR(0.0, y[50], 1e-9);
}

TEST(ConvolutionTrimmingTest, DropsOnlyTrailingTapsBelowOneMillionth)
{
    Convolver convolver;
    checkTrimming(
        [&](const std::vector<float>& ir) {
            EXPECT_TRUE(convolver.init(4, ir.data(), ir.size()));
            return [&](const float* in, float* out) { convolver.process(in, out, 1); };
        },
        "Convolver");

    // Head 4, tail 16: taps 35 and 40 lie in the largest partitions, tap 50 would too.
    ImprovConv conv;
    checkTrimming(
        [&](const std::vector<float>& ir) {
            EXPECT_TRUE(conv.init(4, 16, ir.data(), ir.size()));
            return [&](const float* in, float* out) { conv.process(in, out, 1); };
        },
        "ImprovConv");
}

TEST(ConvolutionSilenceTest, EmptyOrFailedSetupsWriteZeros)
{
    const std::vector<float> tiny(5000, 9e-7f);
    const std::vector<float> ir = randomSignal(5000, 14);
    struct Case
    {
        const char* what;
        size_t head;
        size_t tail;
        const float* ir;
        size_t irLength;
        bool succeeds;
    };
    const Case cases[] = {
        { "all below 1e-6", 128, 4096, tiny.data(), tiny.size(), true },
        { "empty response", 128, 4096, ir.data(), 0, true },
        { "null response", 128, 4096, nullptr, 100, true },
        { "zero head block", 0, 4096, ir.data(), ir.size(), false },
        { "zero tail block", 128, 0, ir.data(), ir.size(), false },
    };

    const std::vector<float> x = randomSignal(9000, 15);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ImprovConv conv;
        EXPECT_EQ(c.succeeds, conv.init(c.head, c.tail, c.ir, c.irLength));
        std::vector<float> y(x.size(), 5.0f);  // process writes, it does not add
        conv.process(x.data(), y.data(), y.size());
        EXPECT_EQ(y.end(), std::find_if(y.begin(), y.end(), [](float v) { return v != 0.0f; }));

        if (c.head == 0 || c.tail == 0)
            continue;
        Convolver convolver;
        EXPECT_EQ(c.succeeds, convolver.init(c.head, c.ir, c.irLength));
        std::fill(y.begin(), y.end(), 5.0f);
        convolver.process(x.data(), y.data(), y.size());
        EXPECT_EQ(y.end(), std::find_if(y.begin(), y.end(), [](float v) { return v != 0.0f; }));
    }

    Convolver zeroBlock;
    EXPECT_FALSE(zeroBlock.init(0, ir.data(), ir.size()));
    float out = 5.0f;
    zeroBlock.process(ir.data(), &out, 1);
    EXPECT_EQ(0.0f, out);
}

TEST(ImprovConvTest, ClearHistoryReplaysLikeNewAndResetSilences)
{
    const std::vector<float> ir = randomSignal(9000, 16);
    const std::vector<float> x = randomSignal(12000, 17);
    ImprovConv fresh;
    ASSERT_TRUE(fresh.init(stageLayout.head, stageLayout.tail, ir.data(), ir.size()));
    const std::vector<float> expected = processSingly(fresh, x);

    // Stopped mid-period, with work of every stage half done and output scheduled ahead.
    ImprovConv conv;
    ASSERT_TRUE(conv.init(stageLayout.head, stageLayout.tail, ir.data(), ir.size()));
    std::vector<float> y(x.size());
    conv.process(x.data(), y.data(), 5001);
    conv.clearHistory();
    EXPECT_EQ(expected, processSingly(conv, x));

    conv.reset();
    std::fill(y.begin(), y.end(), 5.0f);
    conv.process(x.data(), y.data(), 100);
    EXPECT_EQ(y.begin() + 100, std::find_if(y.begin(), y.begin() + 100, [](float v) { return v != 0.0f; }));

    // A second init must not hear the first run's history.
    conv.process(x.data(), y.data(), 3000);
    ASSERT_TRUE(conv.init(stageLayout.head, stageLayout.tail, ir.data(), ir.size()));
    EXPECT_EQ(expected, processSingly(conv, x));
}

} // namespace
