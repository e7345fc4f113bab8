#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <vector>

namespace kx17
{
// A 32-bit float WAVE file written block by block under a temporary name beside
// its destination, and moved into place only by commit(): a failed or abandoned
// render leaves neither a partial file nor a changed one behind.
class WaveFileOutput
{
public:
    WaveFileOutput() = default;
    ~WaveFileOutput();

    juce::Result open(const juce::File& destination, double sampleRate, int numChannels);
    // Appends the first numSamples samples of channels 0 .. numChannels-1.
    bool write(const juce::AudioBuffer<float>& block, int numSamples);
    // Finishes the header and replaces the destination with the written file.
    juce::Result commit();

private:
    std::unique_ptr<juce::TemporaryFile> temporary;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    juce::FileOutputStream* stream = nullptr;  // owned by the writer
    std::vector<const float*> channelPointers;
    int channels = 0;
    int64_t framesWritten = 0;
};
} // namespace kx17
