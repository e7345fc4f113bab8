/*
 * Runs a stereo distortion with left and right in the two low lanes of SSE registers. Each input
 * sample is interpolated into oversampling sub-samples, scaled by smoothed gain, passed through a
 * second-order drive filter, clipped by a cubic table kernel and smoothed by a one-pole anti-alias
 * filter whose last output becomes the wet sample, then mixed with the dry input. Within a call
 * the loop is pipelined by one step: iteration i drives sample i while sample i - 1 is clipped and
 * written. Filter memories, the last input and the smoothers persist between calls.
 */
#pragma once

// The distortion's block path as it was before its drive filter ran in double: the
// filter's coefficients rounded to float before the division by a0, which the
// block path did as a double product. Kept only to measure against, in time and in
// output: its samples differ from today's by that filter's rounding error.

#include "effects/DiodeClipper.h"
#include "effects/DistortionChannel.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

#include <emmintrin.h>

class PreviousDistortion
{
public:
    // Settings as EffectChain applies them when the distortion comes on: gain and
    // mix start on theirs.
    PreviousDistortion(float drive, float gain, float mix, double rate)
    {
        constexpr int oversampling = DistortionChannel::oversampling;
        // r runs from 4700 at drive 1 to 1004700 at drive 0.
        const double r = 4700.0 + 1.0e6 * (1.0 - drive);
        const double c1 = 0.047e-6, c2 = 10.0e-12, rf = 1.0e6;
        // k is twice the oversampled rate, the bilinear transform's constant; the b and a terms
        // below are the bilinear images of numerator 1 + g s + p s² and denominator 1 + h s + p
        // s².
        const double k = 2.0 * oversampling * rate;
        const double p = c1 * c2 * r * rf, g = c1 * rf + c1 * r + c2 * rf, h = c1 * r + c2 * rf, pk2 = p * k * k;
        const auto f = [](double value) { return static_cast<float>(value); };
        const float fb0 = f(1.0 + k * g + pk2), fb1 = f(2.0 - 2.0 * pk2), fb2 = f(1.0 - k * g + pk2);
        const float fa0 = f(1.0 + k * h + pk2), fa2 = f(1.0 - k * h + pk2);
        // a1 equals b1 because both are 2 - 2pk²; every coefficient is rounded to float first, and
        // 1 / a0 is then taken in double from the rounded a0.
        b0 = splat(fb0), b1 = splat(fb1), b2 = splat(fb2), a1 = b1, a2 = splat(fa2);
        reciprocal = _mm_set1_pd(1.0 / fa0);

        // Rate cancels, so the value depends only on oversampling: the prewarp places the
        // one-pole's cutoff at the input rate's Nyquist frequency.
        const double aliasK = 1.0 / std::tan(juce::MathConstants<double>::pi * (rate / 2.0) / (oversampling * rate));
        aliasB0 = splat(f(1.0 / (1.0 + aliasK)));
        aliasB1 = aliasB0;
        aliasA1 = splat(f((1.0 - aliasK) / (1.0 + aliasK)));

        for (auto* channels : { &gains, &mixes })
            for (auto& value : *channels)
            {
                // A ramp takes 441 steps once a new target is set; setCurrentAndTargetValue starts
                // each smoother on its value with no ramp.
                value.reset(441);
                value.setCurrentAndTargetValue(channels == &gains ? gain : mix);
            }
    }

    void process(float* leftSamples, float* rightSamples, int numSamples) noexcept
    {
        constexpr int oversampling = DistortionChannel::oversampling;
        const DiodeClipper::KernelRow* rows = DiodeClipper::kernelRows().data();
        const float* table = DiodeClipper::table().data();
        alignas(16) float driven[2][2 * oversampling];
        __m128 waitingInput = previous;
        // The extra iteration at i == numSamples reads no input; it only clips and writes the
        // sample driven on the iteration before.
        for (int i = 0; i <= numSamples; ++i)
        {
            float* const current = driven[i & 1];
            const float* const waiting = driven[(i & 1) ^ 1];
            __m128 x = previous;
            if (i < numSamples)
            {
                x = pair(leftSamples[i], rightSamples[i]);
                // Sub-sample k lies k / oversampling of the way from the previous input to this
                // one, so the last lands exactly on x.
                const __m128 step = _mm_mul_ps(_mm_sub_ps(x, previous), splat(1.0f / static_cast<float>(oversampling)));
                // While neither gain smoother ramps, the targets are used and the smoothers are
                // not advanced; while one ramps, both advance once per sub-sample, so a 441-step
                // ramp spans 441 / oversampling input samples.
                const bool ramping = gains[0].isSmoothing() || gains[1].isSmoothing();
                __m128 gain = _mm_mul_ps(pair(gains[0].getTargetValue(), gains[1].getTargetValue()), splat(inputGain));
                for (int k = 1; k <= oversampling; ++k)
                {
                    if (ramping)
                        gain = _mm_mul_ps(pair(gains[0].getNextValue(), gains[1].getNextValue()), splat(inputGain));
                    const __m128 u = _mm_add_ps(previous, _mm_mul_ps(splat(static_cast<float>(k)), step));
                    const __m128 v = _mm_mul_ps(gain, u);
                    const __m128 feedForward = _mm_add_ps(_mm_add_ps(_mm_mul_ps(b0, v), _mm_mul_ps(b1, x1)), _mm_mul_ps(b2, x2));
                    const __m128 difference = _mm_sub_ps(_mm_sub_ps(feedForward, _mm_mul_ps(a1, y1)), _mm_mul_ps(a2, y2));
                    const __m128 y = _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtps_pd(difference), reciprocal));
                    x2 = x1;
                    x1 = v;
                    y2 = y1;
                    y1 = y;
                    // Stores the left and right lanes as an interleaved pair, so current holds 2 ×
                    // oversampling floats for this input sample.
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
                    // Each load holds two sub-samples' left and right; the first is filtered from
                    // the low lanes, then movehl brings the second down.
                    const __m128 clipped = clip(_mm_load_ps(waiting + 2 * k), rows, table);
                    antiAliasStep(clipped);
                    antiAliasStep(_mm_movehl_ps(clipped, clipped));
                }
                // Decimation keeps only the anti-alias output after the last sub-sample.
                const __m128 wet = _mm_mul_ps(_mm_mul_ps(w1, splat(DistortionChannel::makeupGain)), splat(DistortionChannel::wetLevel));
                // Mix advances once per output sample, unlike gain, which advances per sub-sample
                // while ramping.
                const __m128 mix = pair(mixes[0].getNextValue(), mixes[1].getNextValue());
                // Mix 0 gives the dry input alone, mix 1 the wet signal alone.
                const __m128 out = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(splat(1.0f), mix), waitingInput), _mm_mul_ps(mix, wet));
                leftSamples[i - 1] = _mm_cvtss_f32(out);
                rightSamples[i - 1] = _mm_cvtss_f32(_mm_shuffle_ps(out, out, 1));
            }
            waitingInput = x;
            previous = x;
        }
    }

private:
    static constexpr float inputGain = 1.5f;

    static __m128 pair(float left, float right) noexcept { return _mm_setr_ps(left, right, 0.0f, 0.0f); }
    static __m128 splat(float value) noexcept { return _mm_set1_ps(value); }

    // Clamps each lane, splits its table position into index and fraction, transposes the four
    // indexed rows so each register holds one coefficient for all lanes, and evaluates a cubic in
    // z = fraction - 0.5 by Horner's rule.
    static __m128 clip(__m128 y, const DiodeClipper::KernelRow* rows, const float* table) noexcept
    {
        using namespace DiodeClipper;
        const __m128 clamped = _mm_max_ps(_mm_min_ps(y, splat(inputLimit)), splat(-inputLimit));
        const __m128 position = _mm_add_ps(_mm_mul_ps(clamped, splat(tableStepsPerUnit)), splat(static_cast<float>(tableCentre)));
        const __m128i index = _mm_cvttps_epi32(position);
        const __m128 fraction = _mm_sub_ps(position, _mm_cvtepi32_ps(index));
        alignas(16) int entries[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(entries), index);
        __m128 c0 = _mm_load_ps(&rows[entries[0]].c0), c1 = _mm_load_ps(&rows[entries[1]].c0);
        __m128 c2 = _mm_load_ps(&rows[entries[2]].c0), c3 = _mm_load_ps(&rows[entries[3]].c0);
        _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
        const __m128 z = _mm_sub_ps(fraction, splat(0.5f));
        __m128 s = _mm_mul_ps(_mm_add_ps(_mm_mul_ps(c3, z), c2), z);
        s = _mm_add_ps(_mm_mul_ps(_mm_add_ps(s, c1), z), c0);
        // Where a position lands exactly on a table point, the stored table value replaces the
        // polynomial.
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

    __m128 b0, b1, b2, a1, a2;
    __m128d reciprocal;
    // Input and output memories of the drive filter, one pair of lanes per channel.
    __m128 x1 = _mm_setzero_ps(), x2 = _mm_setzero_ps(), y1 = _mm_setzero_ps(), y2 = _mm_setzero_ps();
    __m128 aliasB0, aliasB1, aliasA1;
    __m128 s1 = _mm_setzero_ps(), w1 = _mm_setzero_ps();
    __m128 previous = _mm_setzero_ps();
    juce::SmoothedValue<float> gains[2], mixes[2];
};
