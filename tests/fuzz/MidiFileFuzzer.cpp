// Feeds arbitrary bytes to the MIDI file reader that kx17 render plays from, and
// checks that a sequence it accepts is one the renderer can walk: events in time
// order inside the sequence's length, and a tempo map that only moves forward.

#include "kx17/MidiFileSequence.h"

#include "FuzzSupport.h"

#include <cmath>
#include <cstdint>
#include <string>

namespace
{
constexpr double sampleRate = 44100.0;

void checkEvents(const kx17::MidiFileSequence& sequence)
{
    const int64_t end = sequence.endSample();
    const auto longest = static_cast<int64_t>(std::ceil(kx17::MidiFileSequence::maximumSeconds * sampleRate)) + 1;
    if (end < 0 || end > longest)
        __builtin_trap();
    int64_t previous = 0;
    for (const auto& event : sequence.events())
    {
        if (event.sample < previous || event.sample >= end)
            __builtin_trap();
        previous = event.sample;
        if (event.message.isMetaEvent() || event.message.getRawDataSize() < 1)
            __builtin_trap();
    }
}

void checkTempoMap(const kx17::MidiFileSequence& sequence)
{
    const auto& points = sequence.tempoMap();
    if (points.empty() || points.front().sample != 0)
        __builtin_trap();
    for (std::size_t i = 0; i < points.size(); ++i)
    {
        const auto& point = points[i];
        const bool powerOfTwo = point.denominator > 0 && point.denominator <= 128 && (point.denominator & (point.denominator - 1)) == 0;
        if (!(point.bpm > 0.0) || !std::isfinite(point.bpm) || !std::isfinite(point.ppq) || !std::isfinite(point.seconds)
            || point.numerator < 1 || !powerOfTwo)
            __builtin_trap();
        if (i > 0 && (point.sample <= points[i - 1].sample || point.ppq < points[i - 1].ppq))
            __builtin_trap();
    }
    // The renderer asks for the tempo at every block: before, inside and after the map.
    for (const int64_t sample : { int64_t { -1 }, int64_t { 0 }, points.back().sample, sequence.endSample() })
        if (const auto& point = sequence.tempoAt(sample); sample >= 0 && point.sample > sample)
            __builtin_trap();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = fuzz::scratchFile("input.mid");
    if (!fuzz::writeFile(path, data, size))
        return 0;

    kx17::MidiFileSequence sequence;
    if (kx17::MidiFileSequence::read(juce::File(path), sampleRate, sequence).failed())
        return 0;
    checkEvents(sequence);
    checkTempoMap(sequence);
    return 0;
}
