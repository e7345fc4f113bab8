#pragma once

#include "engine/InstrumentSettings.h"
#include "effects/DistortionChannel.h"
#include "effects/StereoChorus.h"
#include "effects/StereoDelay.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>

// The effects of the main output pair, in a fixed order: distortion,
// impulse-response stage, delay, chorus, reverb. Each has its own switch; an
// effect switched back on starts from silence, so no echo or tail from before it
// was switched off comes back. A block runs each effect over all its samples in
// turn and gives the samples of the chain run one stereo sample at a time; a
// setting changed between two blocks applies from the second one's first sample.
class EffectChain
{
public:
    EffectChain();

    // The host's rate; every effect starts from silence (reset).
    void prepare(double sampleRate);
    // Every effect starts from silence: lines, tails, filter histories and the
    // convolvers' past input cleared, ramps landed on their targets, settings kept. Allocates nothing: the audio
    // thread's to call (or any thread while no block runs).
    void reset() noexcept;
    // Takes the switches and the settings of every switched-on effect; an effect
    // that was off is reset as it comes on, its ramps landed on the new settings.
    // Same threads as reset.
    void updateSettings(const InstrumentSettings& settings);
    // Delay times, feedback and mix alone (after a rate or tempo change).
    void updateDelay(const InstrumentSettings& settings);
    // Audio thread: one stereo sample, in place.
    void processFrame(float& left, float& right) noexcept;
    // Audio thread: a block of stereo samples, in place; the same samples as
    // processFrame on each in turn.
    void process(float* left, float* right, int numSamples) noexcept;

    // The host's tempo and time-signature denominator, for tempo-synced delay times.
    void setTempo(float bpm, int denominator) noexcept;
    float tempo() const noexcept { return tempoBpm.load(std::memory_order_relaxed); }
    int timeSignatureDenominator() const noexcept { return tempoBeatUnit.load(std::memory_order_relaxed); }
    double sampleRate() const noexcept { return chainRate; }

    // Delay time of a division (1..13) at the current tempo, in seconds; 0 for none.
    double divisionSeconds(int division) const noexcept;

    const StereoDelay& delay() const noexcept { return stereoDelay; }

    // Seconds until a full-scale output falls below -90 dBFS once the input stops,
    // with the current delay and reverb settings: 0 when both are off, infinite
    // for a delay fed back at full level. Any thread.
    double tailLengthSeconds() const noexcept;
    // The longer of the two delay times while the delay is on, else 0: an echo may
    // follow that long a silence. Any thread.
    double longestDelaySeconds() const noexcept;

private:
    double chainRate = 48000.0;
    std::atomic<float> tempoBpm { 120.0f };
    std::atomic<int> tempoBeatUnit { 4 };
    std::atomic<bool> distortionOn { false }, impulseResponseOn { false }, delayOn { false }, chorusOn { false }, reverbOn { false };

    // Every channel carries both a drive stage and a convolver; two serve as the
    // distortion, two as the impulse-response stage.
    std::array<DistortionChannel, 2> distortion;
    std::array<DistortionChannel, 2> impulseStage;
    StereoDelay stereoDelay;
    StereoChorus chorus;
    juce::Reverb reverb;

    // What the tail depends on, as last applied, for readers on other threads.
    std::array<std::atomic<double>, 2> delaySeconds { 0.0, 0.0 };
    std::atomic<float> delayFeedback { 0.0f }, delayMix { 0.0f };
    std::atomic<float> reverbSize { 0.0f }, reverbDamping { 0.0f }, reverbMix { 0.0f };
    void storeDelaySeconds() noexcept;
    void resetDistortion() noexcept;
    void resetImpulseStage() noexcept;
    void resetReverb() noexcept;
};
