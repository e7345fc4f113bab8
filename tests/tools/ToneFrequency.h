#pragma once

// The frequency of a rendered tone, measured from its waveform.

#include <juce_audio_basics/juce_audio_basics.h>

// Positive-going zero crossings of one channel in [from, to) seconds, interpolated.
inline double frequency(const juce::AudioBuffer<float>& audio, int channel, double rate, double from, double to)
{
    const float* x = audio.getReadPointer(channel);
    double first = -1, last = -1;
    int crossings = 0;
    for (int i = static_cast<int>(from * rate); i + 1 < static_cast<int>(to * rate) && i + 1 < audio.getNumSamples(); ++i)
        if (x[i] <= 0.0f && x[i + 1] > 0.0f)
        {
            const double at = i + x[i] / (x[i] - x[i + 1]);
            if (first < 0)
                first = at;
            last = at;
            ++crossings;
        }
    return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0.0;
}
