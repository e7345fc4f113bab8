#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <vector>

namespace kx17
{
// A standard MIDI file (type 0 or 1) as a renderer needs it: every track merged
// into one time-ordered list of the events a plug-in receives, each at its
// sample position, and the tempo map that a host's play head would report.
class MidiFileSequence
{
public:
    struct Event
    {
        int64_t sample;
        juce::MidiMessage message;  // a channel message or a system exclusive
    };

    // The tempo and time signature in effect from `sample` on.
    struct TempoPoint
    {
        int64_t sample = 0;
        double seconds = 0.0;
        double bpm = 120.0;
        int numerator = 4;
        int denominator = 4;
        double ppq = 0.0;           // quarter notes from the start to this point
    };

    // Longer files are refused, not truncated: a render never runs for hours.
    static constexpr double maximumSeconds = 3600.0;
    // MIDI files are small; anything near this is not one we should hold in memory.
    static constexpr int64_t maximumFileBytes = 32 * 1024 * 1024;

    // Reads a file; the failure message is one line saying what is wrong with it.
    static juce::Result read(const juce::File& file, double sampleRate, MidiFileSequence& out);
    // The same from a parsed file whose timestamps are still in ticks.
    static juce::Result fromMidiFile(const juce::MidiFile& file, double sampleRate, MidiFileSequence& out);

    const std::vector<Event>& events() const noexcept { return eventList; }
    const std::vector<TempoPoint>& tempoMap() const noexcept { return tempoPoints; }
    // One past the sample of the last event (0 for a file without events).
    int64_t endSample() const noexcept;
    double sampleRate() const noexcept { return rate; }

    // The tempo point in effect at a sample (the first one before the first change).
    const TempoPoint& tempoAt(int64_t sample) const noexcept;

private:
    void addTempoPoint(double seconds, const juce::MidiMessage& meta);

    std::vector<Event> eventList;
    std::vector<TempoPoint> tempoPoints { TempoPoint {} };
    double rate = 44100.0;
};
} // namespace kx17
