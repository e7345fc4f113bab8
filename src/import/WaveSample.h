#pragma once

#include "engine/ZoneRecord.h"
#include "samples/MWaveFile.h"

#include <juce_core/juce_core.h>

#include <cstdint>

namespace kx17
{
// A WAVE file as kx17 pack takes it in, read by the player's own reader: what a
// zone gets from it and its data in the embedded form. A "data" chunk that claims
// more than the file holds is refused here, where the player would play what is
// there: an instrument is not built on a damaged recording.
class WaveSample
{
public:
    juce::Result open(const juce::File& file);

    int sampleRate() const { return wave.sampleRate(); }
    int channelCount() const { return wave.channelCount(); }
    uint64_t frameCount() const { return wave.frameCount(); }

    // What a zone gets when it opens this sample, except that key and velocity
    // ranges cover everything (0..127) so that the zone plays; without a "smpl"
    // unity note the root key is 60.
    ZoneRecord newZoneRecord() const;

    // The frames in the embedded form, interleaved by frame: signed 16-bit
    // integers (bytesPerSample 2) or float32 (bytesPerSample 4), little-endian,
    // converted as the player converts them.
    juce::Result writeData(juce::OutputStream& out, int bytesPerSample);

private:
    juce::File source;
    MWaveFile wave;
};
} // namespace kx17
