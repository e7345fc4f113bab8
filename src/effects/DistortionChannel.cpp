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

// The drive filter's division by a0, rounded to float exactly as a single-precision
// division: the double product with the reciprocal lies within 2^-52 of the true
// quotient, and a quotient of two floats is never that close to a rounding
// boundary of float (at least 2^-49 away), so both round the same way. On the
// path each sub-sample waits for, it is a little shorter than a division.
__m128 divide(__m128 numerator, __m128d reciprocal) noexcept
{
    return _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtps_pd(numerator), reciprocal));
}

// DiodeClipper::process on four lanes (two sub-samples of both channels), through
// the kernel rows.
__m128 clip(__m128 y, const DiodeClipper::KernelRow* rows, const float* table) noexcept
{
    using namespace DiodeClipper;
    // minps gives its second operand for NaN: a NaN lands on the upper limit, as in the scalar clamp.
    const __m128 clamped = _mm_max_ps(_mm_min_ps(y, splat(inputLimit)), splat(-inputLimit));
    const __m128 position = _mm_add_ps(_mm_mul_ps(clamped, splat(tableStepsPerUnit)), splat(static_cast<float>(tableCentre)));
    // Positions are 500 and up: truncation is the floor.
    const __m128i index = _mm_cvttps_epi32(position);
    const __m128 fraction = _mm_sub_ps(position, _mm_cvtepi32_ps(index));
    alignas(16) int entries[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(entries), index);

    // Rows to coefficients: c0 of the four lanes, c1, c2, c3.
    __m128 c0 = _mm_load_ps(&rows[entries[0]].c0), c1 = _mm_load_ps(&rows[entries[1]].c0);
    __m128 c2 = _mm_load_ps(&rows[entries[2]].c0), c3 = _mm_load_ps(&rows[entries[3]].c0);
    _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
    const __m128 z = _mm_sub_ps(fraction, splat(0.5f));
    __m128 s = _mm_mul_ps(_mm_add_ps(_mm_mul_ps(c3, z), c2), z);
    s = _mm_add_ps(_mm_mul_ps(_mm_add_ps(s, c1), z), c0);

    // Exact entries are taken as they are (silence among them).
    if (const int exact = _mm_movemask_ps(_mm_cmpeq_ps(fraction, _mm_setzero_ps())); exact != 0)
    {
        alignas(16) float lanes[4];
        _mm_store_ps(lanes, s);
        for (int lane = 0; lane < 4; ++lane)
            if ((exact >> lane) & 1)
                lanes[lane] = table[entries[lane]];
        s = _mm_load_ps(lanes);
    }
    return s;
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

    antiAlias.design(sampleRate, oversampling * sampleRate);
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
    sampleRate = rate;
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
    antiAlias.design(sampleRate, oversampling * sampleRate);
    driveFilter.x1 = 0.0f;
    driveFilter.y1 = 0.0f;
}

void DistortionChannel::reset() noexcept
{
    previousInput = 0.0f;
    driveFilter.x1 = driveFilter.x2 = driveFilter.y1 = driveFilter.y2 = 0.0f;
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
        const float clipped = DiodeClipper::process(driveFilter.process(v));
        subSamples[static_cast<std::size_t>(k - 1)] = antiAlias.process(clipped);
    }
    previousInput = x;

    // Decimation keeps the last sub-sample.
    const float wet = subSamples[oversampling - 1] * makeupGain * wetLevel;
    const float mix = mixAmount.getNextValue();
    return (1.0f - mix) * x + mix * wet;
}

void DistortionChannel::processDistortion(DistortionChannel& left, DistortionChannel& right, float* leftSamples,
                                          float* rightSamples, int numSamples) noexcept
{
    auto& leftDrive = left.driveFilter;
    auto& rightDrive = right.driveFilter;
    const __m128 b0 = lanePair(leftDrive.b0, rightDrive.b0), b1 = lanePair(leftDrive.b1, rightDrive.b1);
    const __m128 b2 = lanePair(leftDrive.b2, rightDrive.b2);
    const __m128 a1 = lanePair(leftDrive.a1, rightDrive.a1), a2 = lanePair(leftDrive.a2, rightDrive.a2);
    const __m128d reciprocal = _mm_setr_pd(1.0 / leftDrive.a0, 1.0 / rightDrive.a0);
    __m128 x1 = lanePair(leftDrive.x1, rightDrive.x1), x2 = lanePair(leftDrive.x2, rightDrive.x2);
    __m128 y1 = lanePair(leftDrive.y1, rightDrive.y1), y2 = lanePair(leftDrive.y2, rightDrive.y2);

    auto& leftAlias = left.antiAlias;
    auto& rightAlias = right.antiAlias;
    const __m128 aliasB0 = lanePair(leftAlias.b0, rightAlias.b0), aliasB1 = lanePair(leftAlias.b1, rightAlias.b1);
    const __m128 aliasA1 = lanePair(leftAlias.a1, rightAlias.a1);
    __m128 s1 = lanePair(leftAlias.s1, rightAlias.s1), w1 = lanePair(leftAlias.w1, rightAlias.w1);

    __m128 previous = lanePair(left.previousInput, right.previousInput);
    const DiodeClipper::KernelRow* rows = DiodeClipper::kernelRows().data();
    const float* table = DiodeClipper::table().data();

    // Software pipelined: while the drive filter of one sample runs (each sub-sample
    // waits for the last), the clipper and the anti-alias filter finish the sample
    // before it, whose drive output waits here.
    alignas(16) float driven[2][2 * oversampling];
    __m128 waitingInput = previous;
    for (int i = 0; i <= numSamples; ++i)
    {
        float* const current = driven[i & 1];
        const float* const waiting = driven[(i & 1) ^ 1];
        __m128 x = previous;
        if (i < numSamples)
        {
            x = lanePair(leftSamples[i], rightSamples[i]);
            // Multiplying by 1/8 rounds the same exact value as dividing by 8.
            const __m128 step = _mm_mul_ps(_mm_sub_ps(x, previous), splat(1.0f / static_cast<float>(oversampling)));
            // A settled gain gives its target each time without stepping.
            const bool ramping = left.gainAmount.isSmoothing() || right.gainAmount.isSmoothing();
            __m128 gain = _mm_mul_ps(lanePair(left.gainAmount.getTargetValue(), right.gainAmount.getTargetValue()), splat(inputGain));
            for (int k = 1; k <= oversampling; ++k)
            {
                if (ramping)
                    gain = _mm_mul_ps(lanePair(left.gainAmount.getNextValue(), right.gainAmount.getNextValue()), splat(inputGain));
                const __m128 u = _mm_add_ps(previous, _mm_mul_ps(splat(static_cast<float>(k)), step));
                const __m128 v = _mm_mul_ps(gain, u);
                const __m128 feedForward = _mm_add_ps(_mm_add_ps(_mm_mul_ps(b0, v), _mm_mul_ps(b1, x1)), _mm_mul_ps(b2, x2));
                const __m128 y = divide(_mm_sub_ps(_mm_sub_ps(feedForward, _mm_mul_ps(a1, y1)), _mm_mul_ps(a2, y2)), reciprocal);
                x2 = x1;
                x1 = v;
                y2 = y1;
                y1 = y;
                _mm_storel_pi(reinterpret_cast<__m64*>(current + 2 * (k - 1)), y);
            }
        }
        if (i > 0)
        {
            const auto antiAliasStep = [&](__m128 s) {
                w1 = _mm_sub_ps(_mm_add_ps(_mm_mul_ps(aliasB0, s), _mm_mul_ps(aliasB1, s1)), _mm_mul_ps(aliasA1, w1));
                s1 = s;
            };
            for (int k = 0; k < oversampling; k += 2)
            {
                const __m128 clipped = clip(_mm_load_ps(waiting + 2 * k), rows, table);
                antiAliasStep(clipped);
                antiAliasStep(_mm_movehl_ps(clipped, clipped));
            }
            // Decimation keeps the last sub-sample.
            const __m128 wet = _mm_mul_ps(_mm_mul_ps(w1, splat(makeupGain)), splat(wetLevel));
            const __m128 mix = lanePair(left.mixAmount.getNextValue(), right.mixAmount.getNextValue());
            const __m128 out = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(splat(1.0f), mix), waitingInput), _mm_mul_ps(mix, wet));
            leftSamples[i - 1] = _mm_cvtss_f32(out);
            rightSamples[i - 1] = _mm_cvtss_f32(_mm_shuffle_ps(out, out, 1));
        }
        waitingInput = x;
        previous = x;
    }

    alignas(16) float lanes[4];
    const auto storeLanes = [&lanes](__m128 pair, float& leftValue, float& rightValue) {
        _mm_store_ps(lanes, pair);
        leftValue = lanes[0];
        rightValue = lanes[1];
    };
    storeLanes(x1, leftDrive.x1, rightDrive.x1);
    storeLanes(x2, leftDrive.x2, rightDrive.x2);
    storeLanes(y1, leftDrive.y1, rightDrive.y1);
    storeLanes(y2, leftDrive.y2, rightDrive.y2);
    storeLanes(s1, leftAlias.s1, rightAlias.s1);
    storeLanes(w1, leftAlias.w1, rightAlias.w1);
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

void DistortionChannel::DriveFilter::design(double drive, double oversampledRate) noexcept
{
    const double r = 4700.0 + 1.0e6 * (1.0 - drive);
    const double c1 = 0.047e-6, c2 = 10.0e-12, rf = 1.0e6;
    const double k = 2.0 * oversampledRate;
    const double p = c1 * c2 * r * rf;
    const double g = c1 * rf + c1 * r + c2 * rf;
    const double h = c1 * r + c2 * rf;
    const double pk2 = p * k * k;

    b0 = static_cast<float>(1.0 + k * g + pk2);
    b1 = static_cast<float>(2.0 - 2.0 * pk2);
    b2 = static_cast<float>(1.0 - k * g + pk2);
    a0 = static_cast<float>(1.0 + k * h + pk2);
    a1 = b1;
    a2 = static_cast<float>(1.0 - k * h + pk2);
}

float DistortionChannel::DriveFilter::process(float v) noexcept
{
    const float y = (b0 * v + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2) / a0;
    x2 = x1;
    x1 = v;
    y2 = y1;
    y1 = y;
    return y;
}

void DistortionChannel::AntiAliasFilter::design(double baseRate, double oversampledRate) noexcept
{
    const double k = 1.0 / std::tan(juce::MathConstants<double>::pi * (baseRate / 2.0) / oversampledRate);
    b0 = static_cast<float>(1.0 / (1.0 + k));
    b1 = b0;
    a1 = static_cast<float>((1.0 - k) / (1.0 + k));
}

float DistortionChannel::AntiAliasFilter::process(float s) noexcept
{
    const float w = b0 * s + b1 * s1 - a1 * w1;
    s1 = s;
    w1 = w;
    return w;
}
