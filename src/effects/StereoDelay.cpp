/*
 * Implements the stereo delay. Each sample, processSide() reads the sample at a side's position
 * and writes back that sample times the feedback plus the input. It then passes the read sample
 * through the low-pass and then the high-pass as the wet signal, crossfaded with the dry input by
 * the ramped mix. Lines are allocated at full capacity in the constructor, so setTime() only moves
 * where each side's position wraps.
 */
#include "effects/StereoDelay.h"

#include <algorithm>
#include <cmath>

StereoDelay::StereoDelay()
{
    for (auto& line : lines)
        line.assign(capacity, 0.0f);
    mixAmount.reset(441);
    mixAmount.setCurrentAndTargetValue(1.0f);
}

void StereoDelay::prepare(double sampleRate)
{
    // The mix ramp spans 10 ms: 480 samples at 48000 Hz.
    mixAmount.reset(static_cast<int>(std::floor(0.01 * sampleRate)));
    for (int side = 0; side < 2; ++side)
    {
        lowPass[static_cast<std::size_t>(side)].design(InstrumentSettings::LowPass, 12000.0f, static_cast<float>(sampleRate), 0.70710677f);
        highPass[static_cast<std::size_t>(side)].design(InstrumentSettings::HighPass, 150.0f, static_cast<float>(sampleRate), 0.70710677f);
    }
    reset();
}

void StereoDelay::reset() noexcept
{
    for (std::size_t side = 0; side < 2; ++side)
    {
        // Only the written prefix needs zeroing, so resetting after a short delay touches few
        // samples.
        std::fill_n(lines[side].begin(), std::min(written[side], capacity), 0.0f);
        written[side] = 0;
        for (auto* filter : { &lowPass[side], &highPass[side] })
            filter->x1 = filter->x2 = filter->y1 = filter->y2 = 0.0f;
    }
    index = {};
    mixAmount.setCurrentAndTargetValue(mixAmount.getTargetValue());
}

void StereoDelay::setTime(int side, double seconds, double sampleRate) noexcept
{
    // The negated test also rejects NaN times.
    if (!(seconds <= 8.0) || side < 0 || side > 1)
        return;
    // The line holds eight seconds at 192 kHz; faster rates get what fits.
    const double samples = std::max(0.0, std::trunc(sampleRate * seconds));
    // Example: 0.25 s at 48000 Hz gives 12000 samples; negative times give 0.
    length[static_cast<std::size_t>(side)] = static_cast<std::size_t>(std::min<double>(samples, capacity));
}

float StereoDelay::processSide(int side, float input, float mix) noexcept
{
    const auto s = static_cast<std::size_t>(side);
    auto& line = lines[s];
    auto& n = index[s];
    // A length of 0 behaves as one sample.
    const std::size_t l = std::max<std::size_t>(1, length[s]);
    if (n >= capacity)
        n = 0;

    const float delayed = line[n];
    line[n] = delayed * feedbackAmount + input;
    ++n;
    // Records the furthest write so reset() knows how much to clear.
    written[s] = std::max(written[s], n);
    const float wet = highPass[s].process(lowPass[s].process(delayed));
    // Wrapping after the write makes each line a ring of l samples, so a sample comes out l
    // samples after it went in; with l = 1 the wet signal is the previous input.
    if (n >= l)
        n = 0;
    return (1.0f - mix) * input + mix * wet;
}

void StereoDelay::process(float& leftSample, float& rightSample) noexcept
{
    const float mix = mixAmount.getNextValue();
    leftSample = processSide(left, leftSample, mix);
    rightSample = processSide(right, rightSample, mix);
}

void StereoDelay::process(float* leftSamples, float* rightSamples, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
        process(leftSamples[i], rightSamples[i]);
}
