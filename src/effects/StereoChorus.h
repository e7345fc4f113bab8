#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <vector>

// A two-voice chorus: each side reads its own short line at a delay swept by its
// own sine, and feeds the other side's line (cross feedback).
class StereoChorus
{
public:
    StereoChorus();

    // Reallocates the lines for the rate (0.1 s each) and sets the sweep rates to
    // 0.7 and 0.9 Hz until the next update.
    void prepare(double sampleRate);
    // Starts from silence: lines cleared, write positions and sweeps back at their
    // start, ramps on their targets; the rates and targets stay. Allocates nothing.
    void reset() noexcept;
    // The second sweep runs 1.2 times faster than the first.
    void setFrequency(float hz) noexcept;
    void setDepth(float depth) noexcept { depthAmount.setTargetValue(depth); }
    void setMix(float mix) noexcept { mixAmount.setTargetValue(mix); }

    void process(float& leftSample, float& rightSample) noexcept;
    // A block, in place: process on each stereo sample in turn.
    void process(float* left, float* right, int numSamples) noexcept;

    static constexpr float baseDelay = 0.5f;
    static constexpr float feedback = 0.45f;

private:
    struct Oscillator
    {
        double phase = 0.0;
        double increment = 0.0;
        double sampleRate = 44100.0;
        void setFrequency(double hz) noexcept;
        float next() noexcept;
    };

    float read(const std::vector<float>& line, std::size_t writeIndex, float delay) const noexcept;

    std::array<std::vector<float>, 2> lines;
    std::array<std::size_t, 2> writeIndex {};
    std::array<Oscillator, 2> oscillators;
    juce::SmoothedValue<float> depthAmount;
    juce::SmoothedValue<float> mixAmount;
};
