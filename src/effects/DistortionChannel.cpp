#include "effects/DistortionChannel.h"

#include "effects/DiodeClipper.h"
#include "resources/BuiltinImpulseResponse.h"

#include <cmath>

#include <emmintrin.h>

namespace
{
constexpr int rampLength = 441;
constexpr float initialDrive = 0.99f;
constexpr float defaultDrive = 0.9f;
constexpr double defaultRate = 44100.0;
// Gain ahead of the drive stage.
constexpr float inputGain = 1.5f;

// The block path runs left and right side by side in the two low lanes of SSE2
// registers (the x86-64 baseline); each lane does the single-precision operation
// the scalar path does, in the same order, so the samples are the same.
__m128 lanePair(float left, float right) noexcept
{
    return _mm_setr_ps(left, right, 0.0f, 0.0f);
}

__m128 splat(float value) noexcept
{
    return _mm_set1_ps(value);
}

// DiodeClipper::process on four lanes (two sub-samples of both channels), through
// the kernel rows; a lane on an exact entry reads that entry's own row.
__m128 clip(__m128 y, const DiodeClipper::KernelRow* rows) noexcept
{
    using namespace DiodeClipper;
    // minps gives its second operand for NaN: a NaN lands on the upper limit, as in the scalar clamp.
    const __m128 clamped = _mm_max_ps(_mm_min_ps(y, splat(inputLimit)), splat(-inputLimit));
    const __m128 position = _mm_add_ps(_mm_mul_ps(clamped, splat(tableStepsPerUnit)), splat(static_cast<float>(tableCentre)));
    // Positions are 500 and up: truncation is the floor.
    const __m128i index = _mm_cvttps_epi32(position);
    const __m128 fraction = _mm_sub_ps(position, _mm_cvtepi32_ps(index));
    const __m128i exact = _mm_castps_si128(_mm_cmpeq_ps(fraction, _mm_setzero_ps()));
    alignas(16) int entries[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(entries), _mm_add_epi32(index, _mm_and_si128(exact, _mm_set1_epi32(exactRowsStart))));

    // Rows to coefficients: c0 of the four lanes, c1, c2, c3.
    __m128 c0 = _mm_load_ps(&rows[entries[0]].c0), c1 = _mm_load_ps(&rows[entries[1]].c0);
    __m128 c2 = _mm_load_ps(&rows[entries[2]].c0), c3 = _mm_load_ps(&rows[entries[3]].c0);
    _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
    const __m128 z = _mm_sub_ps(fraction, splat(0.5f));
    __m128 s = _mm_mul_ps(_mm_add_ps(_mm_mul_ps(c3, z), c2), z);
    return _mm_add_ps(_mm_mul_ps(_mm_add_ps(s, c1), z), c0);
}
} // namespace

DistortionChannel::DistortionChannel()
{
    driveAmount.reset(rampLength);
    driveAmount.setCurrentAndTargetValue(initialDrive);
    driveUsed = initialDrive;
    driveFilter.design(initialDrive, oversampling * defaultRate);
    driveRate = defaultRate;
    updateDrive(defaultDrive, defaultRate);

    gainAmount.reset(rampLength);
    gainAmount.setCurrentAndTargetValue(1.0f);
    mixAmount.reset(rampLength);
    mixAmount.setCurrentAndTargetValue(1.0f);

    antiAlias.design(channelRate, oversampling * channelRate);
    // Built here so that the audio thread never fills them.
    DiodeClipper::table();
    DiodeClipper::kernelRows();

    const auto& response = builtinImpulseResponse();
    convolver.init(convolverHeadBlock, convolverTailBlock, response.data(), response.size());
}

void DistortionChannel::updateDrive(float drive, double rate) noexcept
{
    if (!(rate > 0.0))
        return;
    channelRate = rate;
    driveAmount.setTargetValue(drive);
    const float advanced = driveAmount.getNextValue();
    // The rate matters too: a settled drive must still follow a new host rate.
    if (advanced != driveUsed || rate != driveRate)
    {
        driveFilter.design(drive, oversampling * rate);
        driveUsed = advanced;
        driveRate = rate;
    }
}

void DistortionChannel::prepare() noexcept
{
    antiAlias.design(channelRate, oversampling * channelRate);
    driveFilter.clear();
}

void DistortionChannel::reset() noexcept
{
    previousInput = 0.0f;
    driveFilter.clear();
    antiAlias.s1 = antiAlias.w1 = 0.0f;
    subSamples.fill(0.0f);
    gainAmount.setCurrentAndTargetValue(gainAmount.getTargetValue());
    mixAmount.setCurrentAndTargetValue(mixAmount.getTargetValue());
    convolver.clearHistory();
}

float DistortionChannel::processDistortion(float x) noexcept
{
    const float step = (x - previousInput) / static_cast<float>(oversampling);
    for (int k = 1; k <= oversampling; ++k)
    {
        const float u = previousInput + static_cast<float>(k) * step;
        const float v = gainAmount.getNextValue() * inputGain * u;
        subSamples[static_cast<std::size_t>(k - 1)] = DiodeClipper::process(driveFilter.process(v));
    }
    previousInput = x;

    const float wet = antiAlias.decimate(subSamples) * makeupGain * wetLevel;
    const float mix = mixAmount.getNextValue();
    return (1.0f - mix) * x + mix * wet;
}

void DistortionChannel::processDistortion(DistortionChannel& left, DistortionChannel& right, float* leftSamples,
                                          float* rightSamples, int numSamples) noexcept
{
    // Four lanes hold left and right of two sub-samples: (k, k) and (k + 1, k + 1).
    const auto twoSubSamples = [](float leftValue, float rightValue, float nextLeft, float nextRight) {
        return _mm_setr_ps(leftValue, rightValue, nextLeft, nextRight);
    };
    const auto both = [](__m128 pair) { return _mm_movelh_ps(pair, pair); };
    // The drive filter in double, left and right in the two lanes.
    const auto pair = [](double leftValue, double rightValue) { return _mm_setr_pd(leftValue, rightValue); };

    auto& leftDrive = left.driveFilter;
    auto& rightDrive = right.driveFilter;
    const __m128d beta = pair(leftDrive.beta, rightDrive.beta);
    const __m128d a1 = pair(leftDrive.a1, rightDrive.a1), a2 = pair(leftDrive.a2, rightDrive.a2);
    __m128d v1 = pair(leftDrive.v1, rightDrive.v1), v2 = pair(leftDrive.v2, rightDrive.v2);
    __m128d w1 = pair(leftDrive.w1, rightDrive.w1), w2 = pair(leftDrive.w2, rightDrive.w2);
    const auto drive = [&](__m128d in) {
        const __m128d w = _mm_sub_pd(_mm_sub_pd(_mm_mul_pd(beta, _mm_sub_pd(in, v2)), _mm_mul_pd(a2, w2)), _mm_mul_pd(a1, w1));
        v2 = v1;
        v1 = in;
        w2 = w1;
        w1 = w;
        return _mm_cvtpd_ps(_mm_add_pd(in, w));
    };

    auto& leftAlias = left.antiAlias;
    auto& rightAlias = right.antiAlias;
    __m128 weights[oversampling / 2];
    for (std::size_t m = 0; m < oversampling / 2; ++m)
        weights[m] = twoSubSamples(leftAlias.weights[2 * m + 1], rightAlias.weights[2 * m + 1], leftAlias.weights[2 * m + 2],
                                   rightAlias.weights[2 * m + 2]);
    const __m128 lastWeight = lanePair(leftAlias.weights[0], rightAlias.weights[0]);
    const __m128 decay = lanePair(leftAlias.decay, rightAlias.decay);
    __m128 aliasS1 = lanePair(leftAlias.s1, rightAlias.s1), aliasW1 = lanePair(leftAlias.w1, rightAlias.w1);

    __m128 previous = lanePair(left.previousInput, right.previousInput);
    const DiodeClipper::KernelRow* rows = DiodeClipper::kernelRows().data();
    const __m128 wetGain = splat(makeupGain);

    for (int i = 0; i < numSamples; ++i)
    {
        const __m128 x = lanePair(leftSamples[i], rightSamples[i]);
        // Multiplying by 1/8 rounds the same exact value as dividing by 8.
        const __m128 step = both(_mm_mul_ps(_mm_sub_ps(x, previous), splat(1.0f / static_cast<float>(oversampling))));
        const __m128 start = both(previous);
        // A settled gain gives its target each time without stepping.
        __m128 gains[oversampling / 2];
        if (left.gainAmount.isSmoothing() || right.gainAmount.isSmoothing())
        {
            for (auto& gain : gains)
            {
                const float leftGain = left.gainAmount.getNextValue(), rightGain = right.gainAmount.getNextValue();
                const float nextLeft = left.gainAmount.getNextValue(), nextRight = right.gainAmount.getNextValue();
                gain = _mm_mul_ps(twoSubSamples(leftGain, rightGain, nextLeft, nextRight), splat(inputGain));
            }
        }
        else
        {
            const __m128 gain = both(_mm_mul_ps(lanePair(left.gainAmount.getTargetValue(), right.gainAmount.getTargetValue()), splat(inputGain)));
            for (auto& each : gains)
                each = gain;
        }

        __m128 weighted = _mm_setzero_ps();
        __m128 clipped = _mm_setzero_ps();
#pragma GCC unroll 4
        for (int m = 0; m < oversampling / 2; ++m)
        {
            const auto k = static_cast<float>(2 * m + 1);
            const __m128 u = _mm_add_ps(start, _mm_mul_ps(twoSubSamples(k, k, k + 1.0f, k + 1.0f), step));
            const __m128 v = _mm_mul_ps(gains[m], u);
            const __m128 driven0 = drive(_mm_cvtps_pd(v));
            const __m128 driven1 = drive(_mm_cvtps_pd(_mm_movehl_ps(v, v)));
            clipped = clip(_mm_movelh_ps(driven0, driven1), rows);
            const __m128 term = _mm_mul_ps(clipped, weights[m]);
            weighted = m == 0 ? term : _mm_add_ps(weighted, term);
        }
        // Odd sub-samples in the low lanes, even in the high ones.
        __m128 w = _mm_add_ps(_mm_add_ps(weighted, _mm_movehl_ps(weighted, weighted)), _mm_mul_ps(lastWeight, aliasS1));
        w = _mm_add_ps(w, _mm_mul_ps(decay, aliasW1));
        aliasS1 = _mm_movehl_ps(clipped, clipped);
        aliasW1 = w;

        const __m128 wet = _mm_mul_ps(_mm_mul_ps(w, wetGain), splat(wetLevel));
        const __m128 mix = lanePair(left.mixAmount.getNextValue(), right.mixAmount.getNextValue());
        const __m128 out = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(splat(1.0f), mix), x), _mm_mul_ps(mix, wet));
        leftSamples[i] = _mm_cvtss_f32(out);
        rightSamples[i] = _mm_cvtss_f32(_mm_shuffle_ps(out, out, 1));
        previous = x;
    }

    const auto storePair = [](__m128d values, double& leftValue, double& rightValue) {
        _mm_storel_pd(&leftValue, values);
        _mm_storeh_pd(&rightValue, values);
    };
    storePair(v1, leftDrive.v1, rightDrive.v1);
    storePair(v2, leftDrive.v2, rightDrive.v2);
    storePair(w1, leftDrive.w1, rightDrive.w1);
    storePair(w2, leftDrive.w2, rightDrive.w2);
    const auto storeLanes = [](__m128 values, float& leftValue, float& rightValue) {
        leftValue = _mm_cvtss_f32(values);
        rightValue = _mm_cvtss_f32(_mm_shuffle_ps(values, values, 1));
    };
    storeLanes(aliasS1, leftAlias.s1, rightAlias.s1);
    storeLanes(aliasW1, leftAlias.w1, rightAlias.w1);
    storeLanes(previous, left.previousInput, right.previousInput);
}

float DistortionChannel::processImpulseResponse(float x) noexcept
{
    if (bypassed)
        return x;
    float sample = convolverInputGain * x;
    convolver.process(&sample, &sample, 1);
    return convolverOutputGain * sample;
}

void DistortionChannel::processImpulseResponse(float* samples, int numSamples) noexcept
{
    if (bypassed || numSamples <= 0)
        return;
    const auto n = static_cast<std::size_t>(numSamples);
    for (std::size_t i = 0; i < n; ++i)
        samples[i] *= convolverInputGain;
    convolver.process(samples, samples, n);
    for (std::size_t i = 0; i < n; ++i)
        samples[i] *= convolverOutputGain;
}

void DistortionChannel::AntiAliasFilter::design(double baseRate, double oversampledRate) noexcept
{
    const double k = 1.0 / std::tan(juce::MathConstants<double>::pi * (baseRate / 2.0) / oversampledRate);
    const double b = 1.0 / (1.0 + k);        // both feed-forward coefficients
    const double pole = (k - 1.0) / (k + 1.0);  // -a1
    // Unrolled over the eight steps w_j = pole w_{j-1} + b (s_j + s_{j-1}): sub-sample j
    // enters through steps j and j + 1 (the last only through its own), the one
    // before the eight through step 1.
    std::array<double, oversampling + 1> powers {};
    powers[0] = 1.0;
    for (std::size_t n = 1; n < powers.size(); ++n)
        powers[n] = powers[n - 1] * pole;
    weights[oversampling] = static_cast<float>(b);
    for (std::size_t j = 1; j < oversampling; ++j)
        weights[j] = static_cast<float>(b * (powers[oversampling - j] + powers[oversampling - 1 - j]));
    weights[0] = static_cast<float>(b * powers[oversampling - 1]);
    decay = static_cast<float>(powers[oversampling]);
}

float DistortionChannel::AntiAliasFilter::decimate(const std::array<float, oversampling>& s) noexcept
{
    float odd = weights[1] * s[0];
    float even = weights[2] * s[1];
    for (std::size_t j = 2; j < oversampling; j += 2)
    {
        odd = odd + weights[j + 1] * s[j];
        even = even + weights[j + 2] * s[j + 1];
    }
    const float w = odd + even + weights[0] * s1 + decay * w1;
    s1 = s[oversampling - 1];
    w1 = w;
    return w;
}
