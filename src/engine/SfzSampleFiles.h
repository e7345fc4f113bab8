#pragma once

#include "engine/SfzMapping.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>

// The sample files an SFZ instrument names: WAVE, FLAC or Ogg Vorbis. A WAVE file
// that the player's own reader takes (integer PCM, mono or stereo) is played as it
// is; any other readable file is decoded and written out as a WAVE file.
class SfzSampleFiles
{
public:
    // A decoded sample longer than this (about 50 minutes at 44.1 kHz) is refused:
    // a header may claim any length.
    static constexpr int64_t maximumFrames = int64_t { 1 } << 27;

    SfzSampleFiles();

    SfzMapping::SampleInfo probe(const juce::File& file) const;

    // True when the player reads the file as it is.
    static bool playsAsItIs(const juce::File& file);

    // Decodes source into a 16-bit (24-bit for deeper sources) PCM WAVE file, block
    // by block; on failure no file is left at destination.
    juce::Result convert(const juce::File& source, const juce::File& destination) const;

private:
    std::unique_ptr<juce::AudioFormatReader> open(const juce::File& file) const;

    mutable juce::AudioFormatManager formats;
};
