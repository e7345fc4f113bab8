#include "kx17/MidiFileSequence.h"

#include <algorithm>
#include <cmath>

namespace kx17
{
namespace
{
juce::String describeTime(double seconds)
{
    const auto whole = static_cast<int64_t>(seconds);
    return juce::String(whole / 3600) + ":" + juce::String((whole / 60) % 60).paddedLeft('0', 2) + ":"
           + juce::String(whole % 60).paddedLeft('0', 2);
}

// Whether the header's division lets ticks become seconds at all: JUCE leaves
// timestamps in ticks for a division of 0 and divides by zero for 0 ticks a frame.
bool hasUsableDivision(short timeFormat)
{
    if (timeFormat > 0)
        return true;
    if (timeFormat == 0)
        return false;
    const int framesPerSecond = -(timeFormat >> 8);
    const int ticksPerFrame = timeFormat & 0xff;
    return framesPerSecond > 0 && ticksPerFrame > 0;
}
} // namespace

juce::Result MidiFileSequence::read(const juce::File& file, double sampleRate, MidiFileSequence& out)
{
    if (!file.existsAsFile())
        return juce::Result::fail("no such file");
    if (file.getSize() > maximumFileBytes)
        return juce::Result::fail("too large for a MIDI file (" + juce::File::descriptionOfSizeInBytes(file.getSize())
                                  + ", at most " + juce::File::descriptionOfSizeInBytes(maximumFileBytes) + ")");

    juce::FileInputStream stream(file);
    if (stream.failedToOpen())
        return juce::Result::fail("cannot open the file: " + stream.getStatus().getErrorMessage());

    juce::MidiFile midiFile;
    int fileType = -1;
    if (!midiFile.readFrom(stream, false, &fileType))
        return juce::Result::fail("not a standard MIDI file, or a damaged one");
    if (fileType != 0 && fileType != 1)
        return juce::Result::fail("MIDI file type " + juce::String(fileType)
                                  + " is not supported (only types 0 and 1: one song, tracks played together)");
    return fromMidiFile(midiFile, sampleRate, out);
}

juce::Result MidiFileSequence::fromMidiFile(const juce::MidiFile& source, double sampleRate, MidiFileSequence& out)
{
    if (!hasUsableDivision(source.getTimeFormat()))
        return juce::Result::fail("the MIDI file's time division is invalid (" + juce::String(source.getTimeFormat()) + ")");

    juce::MidiFile file(source);
    file.convertTimestampTicksToSeconds();

    // Tracks merged; a stable sort keeps track order among events at the same time.
    juce::MidiMessageSequence merged;
    for (int t = 0; t < file.getNumTracks(); ++t)
        merged.addSequence(*file.getTrack(t), 0.0);
    merged.sort();

    MidiFileSequence sequence;
    sequence.rate = sampleRate;
    for (const auto* holder : merged)
    {
        const auto& message = holder->message;
        const double seconds = message.getTimeStamp();
        if (!std::isfinite(seconds) || seconds < 0.0)
            return juce::Result::fail("an event has no usable time");
        if (message.isMetaEvent())
        {
            // Meta events past the limit (a late end-of-track) change nothing that is heard.
            if (seconds <= maximumSeconds)
                sequence.addTempoPoint(seconds, message);
            continue;
        }
        if (seconds > maximumSeconds)
            return juce::Result::fail("events reach " + describeTime(seconds) + ", longer than the "
                                      + describeTime(maximumSeconds) + " a render may last");
        sequence.eventList.push_back({ std::llround(seconds * sampleRate), message });
    }
    out = std::move(sequence);
    return juce::Result::ok();
}

void MidiFileSequence::addTempoPoint(double seconds, const juce::MidiMessage& meta)
{
    TempoPoint point = tempoPoints.back();
    if (meta.isTempoMetaEvent())
    {
        const double secondsPerQuarter = meta.getTempoSecondsPerQuarterNote();
        // A tempo of zero microseconds a quarter has no bpm; the previous one stays.
        if (!(secondsPerQuarter > 0.0))
            return;
        point.bpm = 60.0 / secondsPerQuarter;
    }
    else if (meta.isTimeSignatureMetaEvent())
    {
        // Read by hand: the denominator is stored as a power of two, and a power
        // past 2^7 is damage rather than a metre.
        const auto* data = meta.getMetaEventData();
        const int power = data[1];
        if (data[0] == 0 || power > 7)
            return;
        point.numerator = data[0];
        point.denominator = 1 << power;
    }
    else
        return;

    const TempoPoint& previous = tempoPoints.back();
    point.ppq = previous.ppq + (seconds - previous.seconds) * previous.bpm / 60.0;
    point.seconds = seconds;
    point.sample = std::llround(seconds * rate);
    if (point.sample == previous.sample)
        tempoPoints.back() = point;  // several changes at one moment: the last one holds
    else
        tempoPoints.push_back(point);
}

int64_t MidiFileSequence::endSample() const noexcept
{
    return eventList.empty() ? 0 : eventList.back().sample + 1;
}

const MidiFileSequence::TempoPoint& MidiFileSequence::tempoAt(int64_t sample) const noexcept
{
    const auto after = std::upper_bound(tempoPoints.begin(), tempoPoints.end(), sample,
                                        [](int64_t s, const TempoPoint& point) { return s < point.sample; });
    return after == tempoPoints.begin() ? tempoPoints.front() : *(after - 1);
}
} // namespace kx17
