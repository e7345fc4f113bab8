#include "effects/TailEstimate.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
constexpr double infinite = std::numeric_limits<double>::infinity();

// juce::Reverb's model: eight parallel combs whose feedback runs through a one-pole
// low-pass, then four all-passes in series. Comb feedback is roomSize * 0.28 + 0.7,
// the low-pass coefficient damping * 0.4; lengths are tuned at 44.1 kHz, the right
// channel's 23 samples longer.
constexpr double reverbRoomScale = 0.28, reverbRoomOffset = 0.7, reverbDampingScale = 0.4;
constexpr int reverbTuningRate = 44100;
constexpr int reverbLongestComb = 1617 + 23;
constexpr int reverbAllPasses = 556 + 441 + 341 + 225 + 4 * 23;

// The delay's wet output goes through a 150 Hz high-pass (Q 0.707): its own ring
// falls 90 dB within about 16 ms of the last echo.
constexpr double delayWetFilterRingSeconds = 0.016;

// How far a full-scale signal heard at this mix (the wet output scales with it) must
// fall to be silent, in decibels.
double fallToSilenceDb(float mix) noexcept
{
    return std::max(0.0, 20.0 * std::log10(std::min(1.0f, mix)) - TailEstimate::silenceDb);
}

// Passes through a loop of this gain until a fall of fallDb.
double passesToSilence(double gain, double fallDb) noexcept
{
    return std::ceil(fallDb / (-20.0 * std::log10(gain)));
}
} // namespace

double TailEstimate::limited(double seconds) noexcept
{
    return seconds > longestFiniteSeconds ? infinite : seconds;
}

double TailEstimate::delaySeconds(double lineSeconds, float feedback, float mix) noexcept
{
    if (!(mix > 0.0f) || !(lineSeconds > 0.0) || std::isnan(feedback))
        return 0.0;
    // What the line holds comes out once, then again each pass at the feedback's gain;
    // the filters on the wet output lower it, and ring briefly after it.
    const double gain = std::fabs(feedback);
    if (gain >= 1.0)
        return infinite;
    const double passes = gain > 0.0 ? passesToSilence(gain, fallToSilenceDb(mix)) : 1.0;
    return limited(lineSeconds * std::max(1.0, passes) + delayWetFilterRingSeconds);
}

double TailEstimate::reverbSeconds(float roomSize, float damping, float mix, double sampleRate) noexcept
{
    if (!(mix > 0.0f) || !(sampleRate > 0.0) || !std::isfinite(roomSize) || !std::isfinite(damping))
        return 0.0;
    // The slowest mode is the longest comb's at DC, where the low-pass passes all:
    // each round trip loses the comb feedback, and takes the comb's length plus the
    // low-pass's delay at DC, d / (1 - d) samples.
    const double gain = std::min(1.0, std::fabs(roomSize * reverbRoomScale + reverbRoomOffset));
    if (gain >= 1.0)
        return infinite;
    const double d = std::clamp(damping * reverbDampingScale, 0.0, 0.99);
    const int rate = static_cast<int>(sampleRate);
    const double combSamples = static_cast<double>(rate * static_cast<long long>(reverbLongestComb) / reverbTuningRate);
    const double roundTrip = (combSamples + d / (1.0 - d)) / sampleRate;
    const double allPasses = static_cast<double>(rate * static_cast<long long>(reverbAllPasses) / reverbTuningRate) / sampleRate;
    return limited(passesToSilence(gain, fallToSilenceDb(mix)) * roundTrip + allPasses);
}
