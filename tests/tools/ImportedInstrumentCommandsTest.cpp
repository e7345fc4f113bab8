// kx17 info, render and snapshot on an SFZ file and a SoundFont, as they take an
// instrument file: the import runs as the plug-in's does, --preset picks a
// SoundFont's preset, and misuse is refused.

#include "../engine/SoundFontFixture.h"
#include "CommandRun.h"
#include "PackFixtures.h"
#include "engine/ZoneRecord.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <utility>

namespace
{
class ImportedInstrumentCommandsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.createDirectory());
        packtest::Bytes tone;
        for (const auto v : sf2test::sine(4410, 100, 0.5))
            packtest::put16(tone, static_cast<uint16_t>(v));
        packtest::writeFile(folder.getChildFile("tone.wav"), packtest::waveBytes({ .channels = 1, .data = tone }));
        // The sample path is relative to the SFZ file, so the SFZ must stay in the same folder as
        // tone.wav.
        ASSERT_TRUE(folder.getChildFile("piano.sfz").replaceWithText("<region> sample=tone.wav\n"));
        const auto font = sf2test::soundFontBytes(sf2test::standardFixture());
        ASSERT_TRUE(folder.getChildFile("bank.sf2").replaceWithData(font.data(), font.size()));

        juce::MidiMessageSequence track;
        // Key 42 at full velocity on channel 1. The note-off at tick 480 falls half a quarter note
        // later at the 960 ticks per quarter set below.
        track.addEvent(juce::MidiMessage::noteOn(1, 42, static_cast<juce::uint8>(127)), 0);
        track.addEvent(juce::MidiMessage::noteOff(1, 42), 480);
        juce::MidiFile midi;
        midi.setTicksPerQuarterNote(960);
        midi.addTrack(track);
        juce::FileOutputStream out(folder.getChildFile("note.mid"));
        // Writes a type 1 MIDI file. The stream closes when out leaves scope at the end of SetUp.
        ASSERT_TRUE(midi.writeTo(out, 1));
    }

    void TearDown() override { folder.deleteRecursively(); }

    // "{name}" in an argument stands for that file of the folder.
    kx17::Arguments arguments(std::initializer_list<std::string> given) const
    {
        kx17::Arguments out;
        for (auto argument : given)
            out.push_back(argument.starts_with("{") ? path(folder.getChildFile(argument.substr(1, argument.size() - 2))) : argument);
        return out;
    }

    float renderedPeak() const
    {
        std::unique_ptr<juce::AudioFormatReader> reader(
            juce::WavAudioFormat().createReaderFor(new juce::FileInputStream(folder.getChildFile("out.wav")), true));
        if (reader == nullptr)
            return 0.0f;
        juce::AudioBuffer<float> audio(static_cast<int>(reader->numChannels), static_cast<int>(reader->lengthInSamples));
        reader->read(&audio, 0, audio.getNumSamples(), 0, true, true);
        // The largest absolute sample over every channel and frame.
        return audio.getMagnitude(0, audio.getNumSamples());
    }

    // createTempFile only names a file that does not exist yet; SetUp makes it a directory.
    juce::File folder = juce::File::createTempFile("kx17-imported-commands");
};
} // namespace

TEST_F(ImportedInstrumentCommandsTest, InfoRenderAndSnapshotTakeSfzFilesAndSoundFontPresets)
{
    struct Case
    {
        const char* command;
        std::initializer_list<std::string> arguments;
        int status;
        // An empty string is found at position 0 of any text, so cases with "" check only the
        // status and the output file.
        const char* says;   // in what the command prints, on either stream
    };
    // A lookup that finds nothing exits with 1; misuse of the options exits with 2. The third
    // render case names no instrument and only a --state file, so its --preset is refused.
    const Case cases[] {
        { "info", { "{piano.sfz}" }, 0, "Name:     piano" },
        { "info", { "{bank.sf2}" }, 0, "Name:     Lead" },
        { "info", { "{bank.sf2}", "--preset", "128:0" }, 0, "Name:     Drums" },
        { "info", { "{bank.sf2}", "--preset", "5:5" }, 1, "no such preset" },
        { "info", { "{piano.sfz}", "--preset", "0:0" }, 2, "--preset is for SoundFont files" },
        { "info", { "{bank.sf2}", "--preset", "zero" }, 2, "--preset takes BANK:PROGRAM" },
        { "render", { "{piano.sfz}", "{note.mid}", "-o", "{out.wav}", "--tail", "0" }, 0, "" },
        { "render", { "{bank.sf2}", "{note.mid}", "-o", "{out.wav}", "--tail", "0", "--preset", "128:0" }, 0, "" },
        { "render", { "{note.mid}", "-o", "{out.wav}", "--state", "{note.mid}", "--preset", "0:0" }, 2, "--preset goes with a SoundFont" },
        { "snapshot", { "{bank.sf2}", "-o", "{out.png}", "--preset", "128:0" }, 0, "" },
        { "snapshot", { "{piano.sfz}", "-o", "{out.png}" }, 0, "" },
    };
    for (const auto& c : cases)
    {
        // Names the command and its first argument in any failure inside this pass.
        SCOPED_TRACE(std::string(c.command) + " " + *c.arguments.begin());
        folder.getChildFile("out.wav").deleteFile();
        // Both outputs are removed first, so a file left by an earlier case cannot satisfy this
        // one.
        folder.getChildFile("out.png").deleteFile();
        const auto run = runCommand(c.command, arguments(c.arguments));
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE((run.out + run.err).find(c.says), std::string::npos) << run.out << run.err;
        // Compares the text through string_view rather than comparing two char pointers.
        if (c.status == 0 && std::string_view(c.command) == "render")
        {
            EXPECT_GT(renderedPeak(), 0.01f);
        }
        if (c.status == 0 && std::string_view(c.command) == "snapshot")
        {
            EXPECT_TRUE(folder.getChildFile("out.png").existsAsFile());
        }
    }
}

// The import kx17 info reads is its own and gone when it ends: the zones name the
// samples as the source does, with paths that outlive the command.
TEST_F(ImportedInstrumentCommandsTest, InfoNamesTheSourcesOwnSamples)
{
    // A FLAC sample is decoded into the import; a WAVE one plays where it is.
    {
        ASSERT_TRUE(folder.getChildFile("samples").createDirectory().wasOk());
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        auto* flac = formats.findFormatForFileExtension(".flac");
        ASSERT_NE(flac, nullptr);
        auto stream = std::make_unique<juce::FileOutputStream>(folder.getChildFile("samples/low.flac"));
        std::unique_ptr<juce::AudioFormatWriter> writer(flac->createWriterFor(stream.get(), 44100, 1, 16, {}, 0));
        ASSERT_NE(writer, nullptr);
        // The writer was created, so it now owns the stream. Releasing it here keeps the
        // unique_ptr from deleting it a second time. Had creation failed, the ASSERT above would
        // return and the unique_ptr would free the stream.
        stream.release();
        juce::AudioBuffer<float> tone(1, 4410);
        for (int i = 0; i < tone.getNumSamples(); ++i)
            tone.setSample(0, i, 0.5f * static_cast<float>(std::sin(i * 0.06)));
        ASSERT_TRUE(writer->writeFromAudioSampleBuffer(tone, 0, tone.getNumSamples()));
    }
    // The FLAC region's path uses a backslash, while the name expected below uses a forward slash.
    ASSERT_TRUE(folder.getChildFile("two.sfz").replaceWithText("<region> key=40 sample=samples\\low.flac\n<region> key=60 sample=tone.wav\n"));

    const auto soundFont = path(folder.getChildFile("bank.sf2"));
    struct Case
    {
        std::initializer_list<std::string> arguments;
        std::set<std::pair<std::string, std::string>> zones;   // name and path of each
    };
    const Case cases[] {
        { { "{two.sfz}" }, { { "samples/low.flac", path(folder.getChildFile("samples/low.flac")) },
                             { "tone.wav", path(folder.getChildFile("tone.wav")) } } },
        { { "{bank.sf2}", "--preset", "128:0" }, { { "Pair L + Pair R", soundFont }, { "Sine Short", soundFont } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(*c.arguments.begin());
        auto given = arguments(c.arguments);
        // --json prints the zones with their sample names and paths, for the comparison below.
        given.push_back("--json");
        const auto run = runCommand("info", given);
        ASSERT_EQ(run.status, 0) << run.err;
        const auto json = juce::JSON::parse(juce::String(run.out));
        std::set<std::pair<std::string, std::string>> zones;
        for (const auto& group : *json["groups"].getArray())
            for (const auto& zone : *group["zones"].getArray())
            {
                zones.emplace(zone["sampleName"].toString().toStdString(), zone["path"].toString().toStdString());
                // Each path must still exist after the command has exited.
                EXPECT_TRUE(juce::File(zone["path"].toString()).existsAsFile()) << zone["path"].toString();
            }
        EXPECT_EQ(zones, c.zones);
        const auto text = runCommand("info", arguments(c.arguments));
        for (const auto& [name, where] : c.zones)
            EXPECT_NE(text.out.find(": " + name + "\n    path = " + where + "\n"), std::string::npos) << text.out;
        // The name of the temporary import must not appear anywhere in the printed text.
        EXPECT_EQ(text.out.find("kx17-info"), std::string::npos) << text.out;
    }
}

// An imported zone's delay, hold and loop until release show beside its other fields.
TEST_F(ImportedInstrumentCommandsTest, InfoShowsTheDelayHoldAndLoopUntilRelease)
{
    // Zone 1 has a 0.5 s delay and a 0.25 s hold, which should print as 500 and 250 ms, and
    // sustain looping. Zone 2 loops continuously and uses the defaults.
    ASSERT_TRUE(folder.getChildFile("held.sfz").replaceWithText("<region> key=60 sample=tone.wav ampeg_delay=0.5 ampeg_hold=0.25 loop_mode=loop_sustain\n"
                                                                 "<region> key=61 sample=tone.wav loop_mode=loop_continuous\n"));
    const auto text = runCommand("info", arguments({ "{held.sfz}" }));
    ASSERT_EQ(text.status, 0) << text.err;
    const auto first = text.out.find("  Zone 1:"), second = text.out.find("  Zone 2:");
    ASSERT_NE(second, std::string::npos) << text.out;
    // zoneOne runs from its header up to Zone 2's header; zoneTwo runs to the end of the output.
    const auto zoneOne = text.out.substr(first, second - first), zoneTwo = text.out.substr(second);
    EXPECT_NE(zoneOne.find("    delayMs = 500.0\n"), std::string::npos) << zoneOne;
    EXPECT_NE(zoneOne.find("    holdMs = 250.0\n"), std::string::npos) << zoneOne;
    EXPECT_NE(zoneOne.find("    loop until release = yes\n"), std::string::npos) << zoneOne;
    EXPECT_NE(zoneTwo.find("    delayMs = 0.0\n"), std::string::npos) << zoneTwo;
    EXPECT_NE(zoneTwo.find("    holdMs = 0.0\n"), std::string::npos) << zoneTwo;
    EXPECT_NE(zoneTwo.find("    loop until release = no\n"), std::string::npos) << zoneTwo;

    const auto run = runCommand("info", arguments({ "{held.sfz}", "--json" }));
    ASSERT_EQ(run.status, 0) << run.err;
    const auto zones = juce::JSON::parse(juce::String(run.out))["groups"][0]["zones"];
    // The JSON form is the record's, as kx17 pack reads it.
    EXPECT_EQ(static_cast<double>(zones[0]["record"]["delayMs"]), 500.0);
    EXPECT_EQ(static_cast<double>(zones[0]["record"]["holdMs"]), 250.0);
    // The flags must equal LoopUntilRelease exactly, so no other flag may be set.
    EXPECT_EQ(static_cast<int>(zones[0]["record"]["flags"]), ZoneRecord::LoopUntilRelease);
    EXPECT_EQ(static_cast<int>(zones[1]["record"]["flags"]), 0);
}

// The import leaves out the regions whose samples are missing; info still names them.
TEST_F(ImportedInstrumentCommandsTest, InfoNamesTheSamplesAnImportLeftOut)
{
    ASSERT_TRUE(folder.getChildFile("gaps.sfz").replaceWithText("<region> key=60 sample=tone.wav\n"
                                                                 "<region> key=61 sample=gone/first.wav\n"
                                                                 "<region> key=62 sample=gone/first.wav\n"));
    // The missing path is looked up relative to the SFZ's folder.
    const auto gone = path(folder.getChildFile("gone/first.wav"));
    const auto text = runCommand("info", arguments({ "{gaps.sfz}" }));
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("Missing samples:\n  gone/first.wav (looked for " + gone + ")\n"), std::string::npos) << text.out;

    const auto run = runCommand("info", arguments({ "{gaps.sfz}", "--json" }));
    ASSERT_EQ(run.status, 0) << run.err;
    const auto missing = juce::JSON::parse(juce::String(run.out))["missingSamples"];
    // The two regions that share the missing file produce only one entry.
    ASSERT_EQ(missing.size(), 1);
    EXPECT_EQ(missing[0].toString().toStdString(), gone);
}
