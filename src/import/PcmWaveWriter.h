#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace kx17
{
// Writes integer PCM WAVE files (16 or 24 bits, one or two channels) with a "smpl"
// chunk for the unity note and an optional forward loop, as kx17 import gives the
// samples it takes out of other formats.
class PcmWaveWriter
{
public:
    struct Loop
    {
        uint32_t first = 0;
        uint32_t last = 0;      // the loop's last frame, played (the "smpl" convention)
    };

    // frames holds 24-bit values, interleaved when there are two channels; for 16
    // bits their low byte is dropped.
    static juce::Result write(const juce::File& destination, const std::vector<int32_t>& frames, int channels,
                              int bitsPerSample, uint32_t sampleRate, int unityNote, std::optional<Loop> loop);
};
} // namespace kx17
