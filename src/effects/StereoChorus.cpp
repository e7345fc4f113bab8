/*
 * Implements the stereo chorus. For each sample, two sine oscillators set each side's delay in
 * samples, and read() fetches a linearly interpolated sample from that side's ring buffer. Each
 * ring is then written with its own input plus the opposite side's wet sample at the fixed
 * feedback. prepare() sizes the rings and must run before process() at a new rate, while reset()
 * only clears state; the depth and mix ramps smooth setter changes sample by sample.
 */
#include "effects/StereoChorus.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace
{
constexpr double twoPi = 2.0 * std::numbers::pi;
}

void StereoChorus::Oscillator::setFrequency(double hz) noexcept
{
    // Radians per sample: at 0.7 Hz and 48000 Hz the step is about 0.0000916.
    increment = twoPi * hz / sampleRate;
}

float StereoChorus::Oscillator::next() noexcept
{
    // The sine is taken before the phase advances, so the first call after reset() returns 0. The
    // loops below keep the phase in [0, 2π) for negative increments too.
    const auto value = static_cast<float>(std::sin(phase));
    phase += increment;
    while (phase >= twoPi)
        phase -= twoPi;
    while (phase < 0.0)
        phase += twoPi;
    return value;
}

StereoChorus::StereoChorus()
{
    // The ramps span 441 samples at any rate, since prepare() does not change them.
    depthAmount.reset(441);
    depthAmount.setCurrentAndTargetValue(0.5f);
    mixAmount.reset(441);
    mixAmount.setCurrentAndTargetValue(0.5f);
    prepare(48000.0);
}

void StereoChorus::prepare(double sampleRate)
{
    // At 48000 Hz each line holds 4800 samples; a rate below 10 Hz would floor to 0, hence the
    // minimum of one.
    const auto samples = static_cast<std::size_t>(std::floor(0.1 * sampleRate));
    for (auto& line : lines)
        line.assign(std::max<std::size_t>(samples, 1), 0.0f);
    for (auto& oscillator : oscillators)
        oscillator.sampleRate = sampleRate;
    oscillators[0].setFrequency(0.7);
    oscillators[1].setFrequency(0.9);
    reset();
}

void StereoChorus::reset() noexcept
{
    for (auto& line : lines)
        std::fill(line.begin(), line.end(), 0.0f);
    writeIndex = {};
    for (auto& oscillator : oscillators)
        oscillator.phase = 0.0;
    depthAmount.setCurrentAndTargetValue(depthAmount.getTargetValue());
    mixAmount.setCurrentAndTargetValue(mixAmount.getTargetValue());
}

void StereoChorus::setFrequency(float hz) noexcept
{
    oscillators[0].setFrequency(hz);
    oscillators[1].setFrequency(1.2 * hz);
}

float StereoChorus::read(const std::vector<float>& line, std::size_t index, float delay) const noexcept
{
    // Example: index 10, delay 100.25 and length 4800 give r = -90.25, wrapped to 4709.75, so i =
    // 4709 and fraction 0.75; the min guards float rounding up to the length.
    const auto length = static_cast<float>(line.size());
    float r = static_cast<float>(index) - delay;
    while (r < 0.0f)
        r += length;
    while (r >= length)
        r -= length;
    const auto i = std::min<std::size_t>(static_cast<std::size_t>(r), line.size() - 1);
    const float fraction = r - static_cast<float>(i);
    // A fraction below 2^-23 reads the sample directly, skipping interpolation.
    if (std::fabs(fraction) < 1.0f / 8388608.0f)
        return line[i];
    const std::size_t next = i + 1 < line.size() ? i + 1 : 0;
    return line[i] + (line[next] - line[i]) * fraction;
}

void StereoChorus::process(float& leftSample, float& rightSample) noexcept
{
    const float depth = depthAmount.getNextValue();
    const float s1 = oscillators[0].next();
    const float s2 = oscillators[1].next();
    // Delays are in samples. With depth 0.5 the left one sweeps from about 100.5 to 200.5 and the
    // right from 110.5 to 210.5; the 1.01 keeps the swept part above zero.
    const float delayLeft = baseDelay * 200.0f + (s1 + 1.01f) * depth * 100.0f + 0.002f;
    const float delayRight = baseDelay * 220.0f + (s2 + 1.01f) * depth * 100.0f + 0.0015f;

    // Both reads come before the writes, so the cross feedback below uses this sample's wet
    // values.
    const float wetLeft = read(lines[0], writeIndex[0], delayLeft);
    const float wetRight = read(lines[1], writeIndex[1], delayRight);

    for (int side = 0; side < 2; ++side)
    {
        auto& line = lines[static_cast<std::size_t>(side)];
        auto& index = writeIndex[static_cast<std::size_t>(side)];
        // Kept below the length without a division per sample.
        if (index >= line.size())
            index %= line.size();
        // The left line gets the right wet sample times 0.45 plus the left input, and the right
        // line the reverse.
        line[index] = feedback * (side == 0 ? wetRight : wetLeft) + (side == 0 ? leftSample : rightSample);
        if (++index == line.size())
            index = 0;
    }

    const float mix = mixAmount.getNextValue();
    leftSample = (1.0f - mix) * leftSample + mix * wetLeft;
    rightSample = (1.0f - mix) * rightSample + mix * wetRight;
}

void StereoChorus::process(float* left, float* right, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
        process(left[i], right[i]);
}
