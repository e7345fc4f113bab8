#pragma once

#include "kx17/MidiFileSequence.h"
#include "kx17/TempoPlayHead.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <functional>

namespace kx17
{
// Plays a MIDI sequence through an audio processor as an offline host would:
// consecutive blocks, each with its events at their sample positions and the
// play head at its first sample, handed one by one to a writer so that a long
// render never sits in memory. After the last event it keeps going until the
// output has stayed silent long enough or the tail time is over.
class OfflineRenderer
{
public:
    struct Settings
    {
        double sampleRate = 44100.0;
        int blockSize = 512;
        double tailSeconds = 2.0;
        // The writer keeps channels 0 .. watchedChannels-1: only they decide
        // whether the tail has fallen silent.
        int watchedChannels = 2;
        // The most events one block may carry (the processor's incoming queue holds
        // no more); a block with more is cut short before the event that overflows.
        int maximumEventsPerBlock = 4096;
        // Asked once the events are over: how long the output must stay silent for
        // the tail to end (an echo may follow a silent gap as long as its delay).
        // Without it, the first silent block ends the tail.
        std::function<double()> silenceHoldSeconds;
    };

    // Blocks below -120 dBFS are silent; silence for longer than the hold time (at
    // least one whole block) ends the tail.
    static constexpr float silenceLevel = 1.0e-6f;

    // Receives each rendered block: the first numSamples samples of every channel.
    // Returns false to stop the render (the output could not be written).
    using BlockWriter = std::function<bool(const juce::AudioBuffer<float>& block, int numSamples)>;
    // Called after each block with the samples rendered so far.
    using BlockDone = std::function<void(int64_t samplesRendered)>;

    OfflineRenderer(juce::AudioProcessor& processor, Settings settings);

    // Prepares the processor, renders, and releases it again. False when the
    // writer gave up.
    bool render(const MidiFileSequence& sequence, const BlockWriter& write, const BlockDone& blockDone = {});

    int64_t samplesRendered() const noexcept { return rendered; }

private:
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, TempoPlayHead& playHead, int64_t start);
    float watchedPeak(const juce::AudioBuffer<float>& buffer, int numSamples) const;
    int64_t holdSamples() const;

    juce::AudioProcessor& processor;
    Settings settings;
    int64_t rendered = 0;
};
} // namespace kx17
