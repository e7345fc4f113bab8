#pragma once

#include "kx17/MidiFileSequence.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace kx17
{
// A host's transport for an offline render: playing from the start of a MIDI
// file, reporting the tempo and time signature in effect at the current block.
class TempoPlayHead : public juce::AudioPlayHead
{
public:
    explicit TempoPlayHead(const MidiFileSequence& song) noexcept : sequence(song) {}

    // The renderer moves the transport to each block's first sample before the block.
    void setBlockStart(int64_t sample) noexcept { blockStart = sample; }

    juce::Optional<PositionInfo> getPosition() const override;

private:
    const MidiFileSequence& sequence;
    int64_t blockStart = 0;
};
} // namespace kx17
