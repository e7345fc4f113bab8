/*
 * Writes the held notes to a MIDI file, runs the render command on the instrument with that file,
 * and reads the resulting WAVE back into a float buffer with its sample rate. A missing or
 * unreadable WAVE is reported as a test failure and gives an empty buffer with rate 0.
 */
#pragma once

// Plays notes through an instrument with kx17 render, in-process, and reads the
// WAVE file back.

#include "CommandRun.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <vector>

struct HeldNote
{
    int key;
    double on, off;  // seconds
    int velocity = 127;
};

struct RenderedAudio
{
    juce::AudioBuffer<float> audio;
    double rate = 0;
};

// The notes go into folder/notes.mid at 960 ticks a quarter (the default 120 bpm),
// the sound into folder/out.wav with a second's tail.
inline RenderedAudio renderNotes(const juce::File& instrument, const std::vector<HeldNote>& notes, const juce::File& folder)
{
    // 960 ticks a quarter at two quarters a second makes 1920 ticks a second, so a note starting
    // at 0.5 s lands on tick 960.
    constexpr double ticksPerSecond = 1920.0;
    juce::MidiMessageSequence track;
    for (const auto& n : notes)
    {
        track.addEvent(juce::MidiMessage::noteOn(1, n.key, static_cast<juce::uint8>(n.velocity)), n.on * ticksPerSecond);
        track.addEvent(juce::MidiMessage::noteOff(1, n.key), n.off * ticksPerSecond);
    }
    track.updateMatchedPairs();
    juce::MidiFile midi;
    midi.setTicksPerQuarterNote(960);
    midi.addTrack(track);
    const auto mid = folder.getChildFile("notes.mid");
    // FileOutputStream appends to an existing file, so an old notes.mid is removed first.
    mid.deleteFile();
    {
        juce::FileOutputStream out(mid);
        EXPECT_TRUE(midi.writeTo(out, 1));
    }
    const auto wav = folder.getChildFile("out.wav");
    wav.deleteFile();
    const auto run = runCommand("render", { path(instrument), path(mid), "-o", path(wav), "--tail", "1" });
    EXPECT_EQ(run.status, 0) << run.err;

    RenderedAudio rendered;
    std::unique_ptr<juce::AudioFormatReader> reader(juce::WavAudioFormat().createReaderFor(new juce::FileInputStream(wav), true));
    if (reader == nullptr)
    {
        ADD_FAILURE() << "no rendered WAVE file";
        return rendered;
    }
    rendered.rate = reader->sampleRate;
    rendered.audio.setSize(static_cast<int>(reader->numChannels), static_cast<int>(reader->lengthInSamples));
    reader->read(&rendered.audio, 0, static_cast<int>(reader->lengthInSamples), 0, true, true);
    return rendered;
}
