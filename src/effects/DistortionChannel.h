#pragma once

#include "effects/DriveFilter.h"
#include "effects/convolution/ImprovConv.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>

// One mono channel of the effect chain's two nonlinear-ish stages. The chain uses
// one pair of these as the distortion (processDistortion: an op-amp drive stage and
// a diode-pair clipper, run at eight times the sample rate) and another pair as the
// impulse-response stage (processImpulseResponse: zero-latency convolution with the
// built-in response). Every channel carries both; each is used in one role only.
class DistortionChannel
{
public:
    static constexpr int oversampling = 8;
    // Brings the clipper's output at its largest table input (5.0) back to 1.
    static constexpr float makeupGain = 6.2215986f;
    // Level of the wet signal after the makeup gain.
    static constexpr float wetLevel = 0.38f;
    // The impulse-response stage's input and output gains around the convolver.
    static constexpr float convolverInputGain = 0.02f;
    static constexpr float convolverOutputGain = 2.7f;
    // Taps applied directly (and the work's tick), and the largest partition: the
    // largest transform fits a 64-sample block without making it the heaviest by far.
    static constexpr int convolverHeadBlock = 64;
    static constexpr int convolverTailBlock = 512;

    // Starts at drive 0.9 for 44.1 kHz, gain and mix at 1, and loads the built-in
    // response into the convolver (allocates: not for the audio thread).
    DistortionChannel();

    DistortionChannel(const DistortionChannel&) = delete;
    DistortionChannel& operator=(const DistortionChannel&) = delete;

    // Drive 0..1 and the chain's rate. Redesigns the drive filter when the setting
    // (seen through a 441-step ramp) or the rate has changed.
    void updateDrive(float drive, double sampleRate) noexcept;
    // Gain into the clipper, ramped over 441 sub-samples.
    void setGain(float gain) noexcept { gainAmount.setTargetValue(gain); }
    // Dry/wet, ramped over 441 samples.
    void setMix(float mix) noexcept { mixAmount.setTargetValue(mix); }
    // Host preparation: recomputes the anti-alias filter and clears the drive
    // filter's latest input and output.
    void prepare() noexcept;
    // Starts both roles from silence: filter histories, the interpolation's last
    // input and the convolver's past input go, ramps land on their targets, the
    // settings stay. Allocates nothing.
    void reset() noexcept;

    // One sample through the distortion.
    float processDistortion(float x) noexcept;
    // A block through a left and a right distortion channel, in place. The two run
    // side by side in vector lanes with the arithmetic of processDistortion, in its
    // order, so the samples are the same as one call per sample and channel.
    static void processDistortion(DistortionChannel& left, DistortionChannel& right, float* leftSamples,
                                  float* rightSamples, int numSamples) noexcept;
    // One sample through the impulse-response stage; the input as it is when bypassed.
    float processImpulseResponse(float x) noexcept;
    // A block through the impulse-response stage, in place; the same samples as one
    // call per sample.
    void processImpulseResponse(float* samples, int numSamples) noexcept;

    void setBypassed(bool shouldBypass) noexcept { bypassed = shouldBypass; }
    bool isBypassed() const noexcept { return bypassed; }

    double sampleRate() const noexcept { return channelRate; }

private:
    // First-order low-pass at the base rate's Nyquist frequency, run at the
    // oversampled rate ahead of the decimation. Decimation keeps every eighth of its
    // outputs, so that one is computed directly: weights on the sub-samples, the one
    // before them and the previous kept output, with no wait from one sub-sample to
    // the next.
    struct AntiAliasFilter
    {
        // weights[0] for the sub-sample before the eight, weights[j] for sub-sample j.
        std::array<float, oversampling + 1> weights {};
        float decay = 0.0f;   // (-a1)^8
        float s1 = 0.0f, w1 = 0.0f;

        void design(double baseRate, double oversampledRate) noexcept;
        // The block path sums in this order, odd and even sub-samples in separate lanes.
        float decimate(const std::array<float, oversampling>& s) noexcept;
    };

    float previousInput = 0.0f;
    DriveFilter driveFilter;
    AntiAliasFilter antiAlias;
    std::array<float, oversampling> subSamples {};

    juce::SmoothedValue<float> driveAmount;
    float driveUsed = 0.0f;
    double driveRate = 0.0;   // the rate the drive filter was designed for
    juce::SmoothedValue<float> gainAmount;
    juce::SmoothedValue<float> mixAmount;
    double channelRate = 44100.0;

    fftconvolver::ImprovConv convolver;
    bool bypassed = false;
};
