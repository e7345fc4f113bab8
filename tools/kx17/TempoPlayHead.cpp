/*
 * Answers the plug-in's position queries for the block set by setBlockStart, from the tempo point
 * in effect there.
 */
#include "kx17/TempoPlayHead.h"

namespace kx17
{
juce::Optional<juce::AudioPlayHead::PositionInfo> TempoPlayHead::getPosition() const
{
    const auto& point = sequence.tempoAt(blockStart);
    const double seconds = static_cast<double>(blockStart) / sequence.sampleRate();

    PositionInfo info;
    info.setIsPlaying(true);
    info.setTimeInSamples(blockStart);
    info.setTimeInSeconds(seconds);
    info.setBpm(point.bpm);
    info.setTimeSignature(TimeSignature { point.numerator, point.denominator });
    // Beats since the tempo point: 2 s past a point at ppq 8, 120 bpm gives 8 + 2 * 120 / 60 = 12.
    info.setPpqPosition(point.ppq + (seconds - point.seconds) * point.bpm / 60.0);
    return info;
}
} // namespace kx17
