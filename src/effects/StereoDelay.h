#pragma once

#include "effects/MBiquad.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <vector>

// Two independent delay lines with feedback, their wet outputs coloured by a
// 12 kHz low-pass and a 150 Hz high-pass, mixed with the dry signal.
class StereoDelay
{
public:
    // Eight seconds at 192 kHz.
    static constexpr std::size_t capacity = 1536000;
    enum Side { left = 0, right = 1 };

    StereoDelay();

    // Redesigns the filters for the rate and starts from silence (reset).
    void prepare(double sampleRate);
    // Starts from silence: lines, filter histories and read positions cleared, the
    // mix on its target; times, feedback and mix stay. Allocates nothing, and clears
    // only as much of each line as has been written since the last reset.
    void reset() noexcept;
    // Sets one side's delay; times beyond eight seconds are ignored.
    void setTime(int side, double seconds, double sampleRate) noexcept;
    void setFeedback(float feedback) noexcept { feedbackAmount = feedback; }
    void setMix(float mix) noexcept { mixAmount.setTargetValue(mix); }

    int lengthInSamples(int side) const noexcept { return static_cast<int>(length[static_cast<std::size_t>(side)]); }

    void process(float& leftSample, float& rightSample) noexcept;
    // A block, in place: process on each stereo sample in turn.
    void process(float* leftSamples, float* rightSamples, int numSamples) noexcept;

private:
    float processSide(int side, float input, float mix) noexcept;

    std::array<std::vector<float>, 2> lines;
    std::array<std::size_t, 2> index {};
    std::array<std::size_t, 2> length { 1, 1 };
    // One past the furthest sample written into each line since it was last cleared.
    std::array<std::size_t, 2> written {};
    float feedbackAmount = 0.0f;
    juce::SmoothedValue<float> mixAmount;
    std::array<MBiquad, 2> lowPass {};
    std::array<MBiquad, 2> highPass {};
};
