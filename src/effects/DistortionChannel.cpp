#include "effects/DistortionChannel.h"

#include "effects/DiodeClipper.h"
#include "resources/BuiltinImpulseResponse.h"

#include <cmath>

namespace
{
constexpr int rampLength = 441;
constexpr float initialDrive = 0.99f;
constexpr float defaultDrive = 0.9f;
constexpr double defaultRate = 44100.0;
// Gain ahead of the drive stage.
constexpr float inputGain = 1.5f;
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
    // Built here so that the audio thread never fills it.
    DiodeClipper::table();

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

float DistortionChannel::processImpulseResponse(float x) noexcept
{
    if (bypassed)
        return x;
    float sample = convolverInputGain * x;
    convolver.process(&sample, &sample, 1);
    return convolverOutputGain * sample;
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
