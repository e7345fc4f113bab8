#pragma once

#include "engine/ZoneRecord.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <memory>

namespace kx17
{
// A WAVE file as kx17 pack takes it in: integer PCM of 8, 16, 24 or 32 bits, mono
// or stereo, read through JUCE's own WAVE reader (a second opinion beside the
// player's reader). Before JUCE sees the file, its chunk sizes are checked against
// the file's size, so a damaged header cannot make anyone read or allocate beyond
// the file.
class WaveSample
{
public:
    juce::Result open(const juce::File& file);

    int sampleRate() const { return rate; }
    int channelCount() const { return channels; }
    int bitsPerSample() const { return bits; }
    uint64_t frameCount() const { return frames; }
    bool hasRootKey() const { return unityNote >= 0; }
    bool hasLoop() const { return loopFound; }

    // What a zone gets when it opens this sample, except that key and velocity
    // ranges cover everything (0..127) so that the zone plays; without a "smpl"
    // unity note the root key is 60.
    ZoneRecord newZoneRecord() const;

    // The frames in the embedded form, interleaved by frame: signed 16-bit
    // integers (bytesPerSample 2) or float32 (bytesPerSample 4), little-endian.
    juce::Result writeData(juce::OutputStream& out, int bytesPerSample) const;

private:
    juce::File source;
    std::unique_ptr<juce::AudioFormatReader> reader;
    int rate = 0;
    int channels = 0;
    int bits = 0;
    uint64_t frames = 0;
    int unityNote = -1;
    bool loopFound = false;
    uint64_t loopStart = 0;
    uint64_t loopEnd = 0;
};
} // namespace kx17
