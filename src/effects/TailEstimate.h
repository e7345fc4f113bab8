#pragma once

// How long the delay and the reverb ring once their input stops: the time for a
// full-scale output to fall below silenceDb, so that hosts bounce and freeze whole
// tails.
struct TailEstimate
{
    static constexpr double silenceDb = -90.0;
    // Longer tails are reported as infinite: hosts count tails in 32-bit sample counts.
    static constexpr double longestFiniteSeconds = 3600.0;

    // A line of lineSeconds whose output is fed back at feedback, heard at mix.
    static double delaySeconds(double lineSeconds, float feedback, float mix) noexcept;
    // juce::Reverb (freeze off) with these settings at this rate.
    static double reverbSeconds(float roomSize, float damping, float mix, double sampleRate) noexcept;
    // Tails over longestFiniteSeconds become infinite.
    static double limited(double seconds) noexcept;
};
