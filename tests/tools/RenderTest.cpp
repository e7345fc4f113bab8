// kx17 render: instruments packed in-process, MIDI files written with JUCE, the
// command run in-process and its WAVE file measured.

#include "PackFixtures.h"
#include "../PrivateHome.h"

#include "kx17/Commands.h"
#include "import/InstrumentDescription.h"
#include "import/InstrumentWriter.h"
#include "kx17/MidiFileSequence.h"
#include "kx17/OfflineRenderer.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <optional>

using namespace packtest;

namespace
{
// Every file midiFile writes uses this division, so the tick values in the tests follow from it:
// tick 960 is 0.5 s (22050 samples at 44.1 kHz) and tick 1920 is 1 s, as long as no tempo event
// changes the default.
constexpr int ticksPerQuarter = 960;  // at the default 120 bpm a tick is 1/1920 s

// One note-on on MIDI channel 1. Key 60 matches the root key that SetUp writes into half.wav's
// smpl chunk, so a default note plays the sample unshifted.
struct Note
{
    // A double, so a test can place a note at a fraction of a tick or at a tick beyond the int
    // range.
    double tick;
    int key = 60;
    int velocity = 127;
    // With no offTick the note is never released, so the render's last event is its note-on.
    std::optional<double> offTick {};
};

// Each note adds its note-on and, only when offTick is set, a note-off for the same key. The sort
// then puts every event in timestamp order, however the notes were listed.
juce::MidiMessageSequence noteTrack(const std::vector<Note>& notes)
{
    juce::MidiMessageSequence track;
    for (const auto& note : notes)
    {
        // The cast to juce::uint8 keeps the default of 127 as is. JUCE takes a velocity byte here.
        track.addEvent(juce::MidiMessage::noteOn(1, note.key, static_cast<juce::uint8>(note.velocity)), note.tick);
        if (note.offTick)
            track.addEvent(juce::MidiMessage::noteOff(1, note.key), *note.offTick);
    }
    track.sort();
    return track;
}

// Each sequence becomes one track, in the order given. Callers therefore pass a conductor track
// first and the note track after it.
juce::MidiFile midiFile(const std::vector<juce::MidiMessageSequence>& tracks)
{
    juce::MidiFile file;
    // Set before any track is added so that every timestamp, which counts ticks, is read against
    // 960 per quarter.
    file.setTicksPerQuarterNote(ticksPerQuarter);
    for (const auto& track : tracks)
        file.addTrack(track);
    return file;
}

// The tempo meta event holds microseconds per quarter note. For example, 120 bpm gives 500000, and
// 90 bpm gives 666666.67, which rounds to 666667.
juce::MidiMessage tempo(double bpm, double tick)
{
    auto message = juce::MidiMessage::tempoMetaEvent(static_cast<int>(std::lround(60.0e6 / bpm)));
    // Like the note events, the timestamp is in ticks, so the change lands at that tick in the
    // track.
    message.setTimeStamp(tick);
    return message;
}

// Holds what readWave found. formatTag comes from the raw fmt chunk, and the rate and audio come
// from JUCE's reader. If no reader could be made, the rate stays 0 and the audio has no samples.
struct Wave
{
    // The WAVE format code from the fmt chunk. The tests expect 3, the IEEE float code.
    int formatTag = 0;
    double sampleRate = 0;
    juce::AudioBuffer<float> audio;

    int length() const { return audio.getNumSamples(); }

    // The first sample of any channel whose magnitude exceeds the threshold, or -1.
    int firstSound(float threshold = 1.0e-6f) const
    {
        // The channels are checked inside each sample, so the result is the earliest index at
        // which any channel rises above the threshold.
        for (int i = 0; i < audio.getNumSamples(); ++i)
            for (int c = 0; c < audio.getNumChannels(); ++c)
                if (std::fabs(audio.getSample(c, i)) > threshold)
                    return i;
        // An all-silent or empty buffer gives -1. The tests compare this against event samples.
        return -1;
    }

    // The mirror of firstSound: it gives the latest sample index at which any channel is above the
    // threshold, or -1 if none is.
    int lastSound(float threshold = 1.0e-6f) const
    {
        // The pre-decrement starts the scan at getNumSamples() - 1 and stops after index 0.
        for (int i = audio.getNumSamples(); --i >= 0;)
            for (int c = 0; c < audio.getNumChannels(); ++c)
                if (std::fabs(audio.getSample(c, i)) > threshold)
                    return i;
        return -1;
    }
};

// Reads the whole file into memory once. It scans the RIFF chunks for the format tag by hand, then
// lets JUCE decode the same bytes into float audio.
Wave readWave(const juce::File& file)
{
    Wave wave;
    juce::MemoryBlock bytes;
    file.loadFileAsData(bytes);
    // The loop below starts at offset 12, past the 4-byte "RIFF" tag, its 4-byte size and the
    // 4-byte "WAVE" tag. The bound at + 10 makes sure a chunk's 8-byte header and the first 2 body
    // bytes, where the format tag sits, can be read.
    const auto* data = static_cast<const uint8_t*>(bytes.getData());
    // Walk the chunks for "fmt ": JUCE puts a padding chunk in front of it.
    for (std::size_t at = 12; at + 10 <= bytes.getSize();)
    {
        // The chunk size is a little-endian 32-bit value in bytes 4 to 7 of the chunk header. It
        // does not include the header itself.
        const uint32_t size = uint32_t(data[at + 4]) | uint32_t(data[at + 5]) << 8 | uint32_t(data[at + 6]) << 16 | uint32_t(data[at + 7]) << 24;
        if (std::memcmp(data + at, "fmt ", 4) == 0)
        {
            // The format tag is the first little-endian 16-bit field of the fmt chunk's body.
            wave.formatTag = data[at + 8] | data[at + 9] << 8;
            break;
        }
        // Skips the 8-byte header, the body and a pad byte when the size is odd. For example, a
        // 27-byte body moves the offset by 8 + 27 + 1 = 36.
        at += 8 + size + (size & 1);
    }

    juce::WavAudioFormat format;
    // The stream reads from bytes without copying them, and bytes outlives the reader in this
    // function. The final true passes ownership of the stream to JUCE if opening fails.
    std::unique_ptr<juce::AudioFormatReader> reader(format.createReaderFor(new juce::MemoryInputStream(bytes, false), true));
    if (reader == nullptr)
        return wave;
    wave.sampleRate = reader->sampleRate;
    // The buffer is sized to the file's channel count and frame count, so length() reports exactly
    // the rendered frames.
    wave.audio.setSize(static_cast<int>(reader->numChannels), static_cast<int>(reader->lengthInSamples));
    // Reads every frame from the start, and both flags ask for the left and right channels.
    reader->read(&wave.audio, 0, static_cast<int>(reader->lengthInSamples), 0, true, true);
    return wave;
}

// Each test gets a fresh temporary folder containing half.wav. The helpers write an instrument and
// MIDI files into it, run the render command in-process and read back out.wav.
class RenderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The unique temporary name becomes a directory, so tests never share files. TearDown
        // removes it along with every output.
        folder = juce::File::createTempFile("kx17-render");
        folder.createDirectory();
        // Half scale throughout, looped over all but the last frame (the loop end is exclusive).
        Bytes half;
        // 1001 frames at 16384, half of 16-bit full scale (32768), so the sample plays at 0.5.
        for (int i = 0; i < 1001; ++i)
            put16(half, 16384);
        // Root key 60 with loop frames 0 to 1000. Because of the loop, the renders can last far
        // beyond the sample's 1001 frames and still sound at 0.5.
        writeFile(folder.getChildFile("half.wav"), waveBytes({ .data = half, .smpl = SmplChunk { 60, { { 0, 1000 } } } }));
    }

    void TearDown() override { folder.deleteRecursively(); }

    // A one-zone instrument over half.wav; extra fields go into the zone and group
    // records and the instrument's settings.
    juce::File instrument(const juce::String& zoneRecord = "\"releaseMs\": 50", const juce::String& groupRecord = "",
                          const juce::String& settings = "")
    {
        // The extra settings are joined with a leading comma only when non-empty, so the JSON
        // stays valid either way. The default zone record gives a 50 ms release.
        const juce::String json = R"({ "settings": { "streaming": 0 )" + (settings.isEmpty() ? juce::String() : ", " + settings) + R"( },
            "groups": [ { "name": "G", "record": { )" + groupRecord + R"( },
                          "zones": [ { "sampleName": "half.wav", "record": { )" + zoneRecord + " } } ] } ] }";
        kx17::InstrumentDescription description;
        // The description is given a path inside the test folder, beside half.wav, which the zone
        // names without a folder.
        const auto parsed = kx17::InstrumentDescription::fromText(json, folder.getChildFile("d.json"), description);
        // EXPECT rather than ASSERT, because this helper returns a value. A failure is recorded
        // and the test goes on with whatever file was written.
        EXPECT_TRUE(parsed.wasOk()) << parsed.getErrorMessage();
        // Every call writes the same test.ose. A caller that needs two instruments at once must
        // copy one away, as the library test does with copyFileTo.
        const auto file = folder.getChildFile("test.ose");
        const auto written = kx17::InstrumentWriter::write(description, file);
        EXPECT_TRUE(written.wasOk()) << written.getErrorMessage();
        return file;
    }

    // type is the standard MIDI file format passed to writeTo. Format 1 is the default, and the
    // tests also write format 0 and format 2.
    juce::File writeMidi(const juce::MidiFile& midi, int type = 1, const juce::String& name = "in.mid")
    {
        const auto file = folder.getChildFile(name);
        // JUCE's FileOutputStream appends to an existing file. Without this delete, a second write
        // of in.mid would leave the old bytes in front of the new ones.
        file.deleteFile();
        juce::FileOutputStream out(file);
        EXPECT_TRUE(midi.writeTo(out, type));
        return file;
    }

    // Finds the command named "render" in kx17::commands() and runs it in this process. Its stderr
    // is captured into errors, and its exit status is returned.
    int render(kx17::Arguments arguments)
    {
        for (const auto& command : kx17::commands())
            if (std::string_view(command.name) == "render")
            {
                ::testing::internal::CaptureStderr();
                const int status = command.run(arguments);
                errors = ::testing::internal::GetCapturedStderr();
                return status;
            }
        // If the command list has no render entry, the test fails and gets -1, which matches none
        // of the expected statuses 0, 1 or 2.
        ADD_FAILURE() << "no render command";
        return -1;
    }

    // Renders and reads the result back; options come after the three files.
    Wave renderWave(const juce::File& instrumentFile, const juce::File& midi, kx17::Arguments options = {})
    {
        // The order is instrument, MIDI file, then -o and the output. The options are appended
        // after these three.
        kx17::Arguments arguments { path(instrumentFile), path(midi), "-o", path(output()) };
        arguments.insert(arguments.end(), options.begin(), options.end());
        // A successful render must exit 0 and print nothing on stderr. Both checks hold for every
        // renderWave call.
        EXPECT_EQ(render(arguments), 0) << errors;
        EXPECT_EQ(errors, "");
        return readWave(output());
    }

    // Every render writes out.wav, replacing the previous output. Each test therefore reads the
    // result back before it renders again.
    juce::File output() const { return folder.getChildFile("out.wav"); }
    static std::string path(const juce::File& file) { return file.getFullPathName().toStdString(); }

    // Created in SetUp and removed with all its contents in TearDown.
    juce::File folder;
    // The stderr text of the most recent render call only. Each call overwrites it.
    std::string errors;
};
} // namespace

// Tick 960 is half a second, so the onset must be exactly rate / 2 whatever the block size. For
// example, with block 333 sample 22050 falls 72 samples into the 67th block (66 × 333 = 21978),
// and with block 1 every sample is its own block.
TEST_F(RenderTest, NoteStartsAtItsSampleWhateverTheRateAndBlock)
{
    const auto ose = instrument();
    const auto mid = writeMidi(midiFile({ noteTrack({ { .tick = 960 } }) }));  // 0.5 s

    struct Case { const char* rate; const char* block; int expected; };
    // Block 8192 is included because the usage test shows that 8193 is rejected.
    for (const Case c : { Case { "44100", "512", 22050 }, Case { "48000", "512", 24000 }, Case { "44100", "1", 22050 },
                          Case { "48000", "8192", 24000 }, Case { "44100", "333", 22050 } })
    {
        SCOPED_TRACE(std::string(c.rate) + " Hz, block " + c.block);
        const auto wave = renderWave(ose, mid, { "--rate", c.rate, "--block", c.block, "--tail", "0.1" });
        EXPECT_EQ(wave.formatTag, 3) << "IEEE float";
        EXPECT_EQ(wave.sampleRate, std::stod(c.rate));
        // Without --buses only the main stereo pair is written.
        EXPECT_EQ(wave.audio.getNumChannels(), 2);
        EXPECT_EQ(wave.firstSound(), c.expected);
    }
}

TEST_F(RenderTest, ConstantSampleComesOutAtItsLevel)
{
    // Held from 0 s until tick 1920, 1 s (44100 samples). All three sampled points, 2000, 10000
    // and 40000, lie past the sample's 1001 frames, so the loop must be sustaining the level.
    const auto mid = writeMidi(midiFile({ noteTrack({ { .tick = 0, .offTick = 1920 } }) }));

    struct Case { const char* zone; float expected; };
    // -6.0206 dB is 20·log10(0.5), so the zone gain halves the 0.5 level to 0.25.
    for (const Case c : { Case { "\"releaseMs\": 50", 0.5f }, Case { "\"releaseMs\": 50, \"gainDb\": -6.0206", 0.25f } })
    {
        SCOPED_TRACE(c.zone);
        const auto wave = renderWave(instrument(c.zone), mid);
        // Well after the attack and before the note-off at 1 s, on both sides.
        for (int channel : { 0, 1 })
            for (int i : { 2000, 10000, 40000 })
                EXPECT_NEAR(wave.audio.getSample(channel, i), c.expected, 1.0e-4f) << "channel " << channel << " sample " << i;
    }
}

TEST_F(RenderTest, TailEndsAfterTheReleaseOrTheTailTime)
{
    // Note-off at 0.5 s: the last event is at sample 22050.
    const auto mid = writeMidi(midiFile({ noteTrack({ { .tick = 0, .offTick = 960 } }) }));
    // The release and tail bounds below are measured from this sample.
    constexpr int lastEvent = 22050;

    {
        SCOPED_TRACE("a 50 ms release ends well within the tail");
        const auto wave = renderWave(instrument("\"releaseMs\": 50"), mid, { "--tail", "2", "--block", "256" });
        const int lastSound = wave.lastSound();
        // The 441 samples are 10 ms at 44.1 kHz. The 50 ms release must still be audible at least
        // that long after the note-off.
        EXPECT_GT(lastSound, lastEvent + 441) << "the release is heard";
        EXPECT_LT(lastSound, lastEvent + 44100 / 2) << "and ends";
        // The first silent block ends the render.
        EXPECT_GT(wave.length(), lastSound);
        // The render stops at the end of the first wholly silent block. That allows at most the
        // partly sounding block plus one silent block, 2 × 256 samples, past the last sound.
        EXPECT_LE(wave.length(), lastSound + 2 * 256);
    }
    {
        SCOPED_TRACE("a 10 s release is cut at the tail time");
        const auto wave = renderWave(instrument("\"releaseMs\": 10000"), mid, { "--tail", "1.5", "--block", "512" });
        // 66150 is 1.5 s × 44100. The tail is counted from the sample after the last event, so the
        // file holds 22051 + 66150 frames.
        EXPECT_EQ(wave.length(), lastEvent + 1 + 66150);
        // A 10 s release is nowhere near silent when the tail cuts it off.
        EXPECT_GT(std::fabs(wave.audio.getSample(0, wave.length() - 1)), 0.01f) << "still sounding";
    }
    {
        SCOPED_TRACE("no tail");
        const auto wave = renderWave(instrument("\"releaseMs\": 10000"), mid, { "--tail", "0" });
        // With a zero tail the file ends right after the last event's sample.
        EXPECT_EQ(wave.length(), lastEvent + 1);
    }
}

TEST_F(RenderTest, TailWaitsForAnEchoAfterASilentGap)
{
    // 90 bpm in 6/8: a "1/4" delay is 8 * 60 / 90 / 4 = 1.333 s. A short note ends
    // at 1/6 s; its echo comes back after more than a second of silence.
    juce::MidiMessageSequence conductor;
    // At 90 bpm a quarter lasts 2/3 s, so the note-off at tick 240 (a quarter of a quarter) is 1/6
    // s, or 7350 samples.
    conductor.addEvent(tempo(90.0, 0));
    auto signature = juce::MidiMessage::timeSignatureMetaEvent(6, 8);
    signature.setTimeStamp(0);
    conductor.addEvent(signature);
    // Two tracks: the conductor carries the tempo and signature, and the note track carries the
    // note.
    const auto mid = writeMidi(midiFile({ conductor, noteTrack({ { .tick = 0, .offTick = 240 } }) }));
    const auto ose = instrument("\"releaseMs\": 50", "",
                                R"("delayEnable": 1, "delaySyncLeft": 3, "delaySyncRight": 3, "delayFeedback": 0, "delayMix": 0.5)");
    // 1.333 s × 44100 = 58800 samples after the note-on at sample 0.
    constexpr int echo = 58800; // 1.333 s

    for (const char* block : { "512", "64" })
    {
        SCOPED_TRACE(block);
        const auto wave = renderWave(ose, mid, { "--tail", "3", "--block", block });
        const int heard = wave.lastSound();
        ASSERT_GT(heard, echo) << "the echo is rendered";
        // The search starts at sample 20000, past the note-off at 7350 and its 50 ms release
        // (about 2205 samples). The first sample found above 0.01 is therefore the echo, not the
        // note.
        int echoStart = 20000;
        while (echoStart < wave.length() && std::fabs(wave.audio.getSample(0, echoStart)) < 0.01f)
            ++echoStart;
        EXPECT_NEAR(echoStart, echo, 3);
        // Then the render waits one more delay's worth of silence, and stops.
        EXPECT_GT(wave.length(), heard + echo);
        EXPECT_LE(wave.length(), heard + echo + 2 * std::atoi(block));
    }

    // The tail time still bounds it.
    const auto cut = renderWave(ose, mid, { "--tail", "1" });
    // With a 1 s tail the cut falls at the last event, the note-off at 7350, plus one sample and
    // 44100 more. The pending echo does not extend it.
    EXPECT_EQ(cut.length(), 7350 + 1 + 44100);
}

TEST_F(RenderTest, TempoChangesMoveWhereTicksLand)
{
    // A conductor track: 120 bpm, then 60 bpm from tick 960 (0.5 s). The note at
    // tick 1920 is one slow quarter later, at 1.5 s.
    juce::MidiMessageSequence conductor;
    // 120 bpm up to tick 960 makes the first 960 ticks 0.5 s, or 22050 samples.
    conductor.addEvent(tempo(120.0, 0));
    // From tick 960 a quarter lasts 1 s. The note at 1920 comes 44100 samples later, at 22050 +
    // 44100 = 66150.
    conductor.addEvent(tempo(60.0, 960));
    const auto ose = instrument();
    const auto wave = renderWave(ose, writeMidi(midiFile({ conductor, noteTrack({ { .tick = 1920 } }) })), { "--tail", "0.1" });
    EXPECT_EQ(wave.firstSound(), 66150);

    // Without the change the same tick is at 1.0 s.
    const auto steady = renderWave(ose, writeMidi(midiFile({ noteTrack({ { .tick = 1920 } }) }), 0), { "--tail", "0.1" });
    EXPECT_EQ(steady.firstSound(), 44100);
}

TEST_F(RenderTest, AllBusesPutAGroupOnItsOutputPair)
{
    // The group record puts the group on output pair 3. Counting pairs from 0, that is channels 6
    // and 7 in the all-bus file.
    const auto ose = instrument("\"releaseMs\": 50", "\"outputPair\": 3");
    const auto mid = writeMidi(midiFile({ noteTrack({ { .tick = 0, .offTick = 960 } }) }));

    const auto all = renderWave(ose, mid, { "--buses", "all", "--tail", "0.2" });
    EXPECT_EQ(all.formatTag, 3);
    // 32 channels, that is, 16 stereo pairs.
    ASSERT_EQ(all.audio.getNumChannels(), 32);
    for (int c = 0; c < 32; ++c)
    {
        const float peak = all.audio.getMagnitude(c, 0, all.length());
        // Only the group's pair carries the 0.5 sample level. Every other channel must be exactly
        // zero.
        if (c == 6 || c == 7)
            EXPECT_NEAR(peak, 0.5f, 1.0e-3f) << "channel " << c;
        else
            EXPECT_EQ(peak, 0.0f) << "channel " << c;
    }

    // Bus 1 alone hears nothing of it, and its tail stops at the first silent block.
    const auto main = renderWave(ose, mid, { "--block", "512" });
    ASSERT_EQ(main.audio.getNumChannels(), 2);
    EXPECT_EQ(main.audio.getMagnitude(0, main.length()), 0.0f);
    // The last event is the note-off at 22050, and a silent render stops after one block. The
    // length is therefore at most 22051 + 512.
    EXPECT_LE(main.length(), 22051 + 512);
}

// Each case is a usage error: exit status 2, a message starting with "kx17 render: ", and no
// out.wav written.
TEST_F(RenderTest, UsageErrorsExitTwoAndWriteNothing)
{
    const auto ose = path(instrument());
    const auto mid = path(writeMidi(midiFile({ noteTrack({ { .tick = 0, .offTick = 960 } }) })));
    const auto out = path(output());

    struct Case { kx17::Arguments arguments; const char* says; };
    // 7999 and 384001 are the rejected rates just outside the accepted ones, and 0 and 8193 the
    // rejected block sizes. A fractional rate, a negative or nan tail and a --buses value other
    // than all are also rejected. The --rate=VALUE form is parsed like --rate VALUE.
    const std::vector<Case> cases {
        { { ose, mid }, "needs an output file" },
        { { ose, "-o", out }, "needs an instrument file and a MIDI file" },
        { { ose, mid, mid, "-o", out }, "unexpected argument" },
        { { ose, mid, "-o", out, "--loud" }, "unknown option --loud" },
        { { ose, mid, "-o", out, "--rate" }, "--rate needs a value" },
        { { ose, mid, "-o", out, "--rate", "7999" }, "bad value '7999' for --rate" },
        { { ose, mid, "-o", out, "--rate=384001" }, "bad value '384001' for --rate" },
        { { ose, mid, "-o", out, "--rate", "44100.5" }, "bad value" },
        { { ose, mid, "-o", out, "--block", "0" }, "bad value '0' for --block" },
        { { ose, mid, "-o", out, "--block", "8193" }, "bad value" },
        { { ose, mid, "-o", out, "--tail", "-1" }, "bad value '-1' for --tail" },
        { { ose, mid, "-o", out, "--tail", "nan" }, "bad value" },
        { { ose, mid, "-o", out, "--buses", "2" }, "bad value '2' for --buses" },
        { { ose, mid, "-o", out, "--param", "Gain" }, "NAME=VALUE" },
        { { ose, mid, "-o", out, "--param", "Gain=loud" }, "NAME=VALUE" },
        { { ose, mid, "-o", out, "--param", "No Such Knob=1" }, "no parameter named 'No Such Knob'" },
        { { ose, mid, "-o", mid }, "would replace an input" },
    };
    for (const auto& c : cases)
    {
        // Joins the case's arguments into one string so that a failing case is named in the trace.
        SCOPED_TRACE(juce::StringArray([&] { juce::StringArray a; for (auto& s : c.arguments) a.add(s); return a; }()).joinIntoString(" "));
        EXPECT_EQ(render(c.arguments), 2);
        EXPECT_NE(errors.find(c.says), std::string::npos) << errors;
        // rfind with position 0 matches only at the start, so this checks the prefix of the
        // message.
        EXPECT_EQ(errors.rfind("kx17 render: ", 0), 0u) << errors;
        EXPECT_FALSE(output().exists());
    }
    // Only half.wav counts: no case left behind an out.wav or any other WAVE file.
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFiles, "*.wav"), 1) << "only half.wav";
}

// Each unreadable input must exit 1 with a single-line message naming the problem, and must leave
// an existing output file as it was.
TEST_F(RenderTest, UnreadableInputsExitOneAndLeaveTheOutputAlone)
{
    const auto ose = instrument();
    const auto goodMidi = writeMidi(midiFile({ noteTrack({ { .tick = 0, .offTick = 960 } }) }));

    auto written = [&](const char* name, const Bytes& bytes) {
        const auto file = folder.getChildFile(name);
        writeFile(file, bytes);
        return file;
    };
    // A standard MIDI header: "MThd", length 6, format 1, one track. The two division bytes are
    // left for withDivision to add.
    const Bytes header { 'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 1 };
    auto withDivision = [&](uint8_t high, uint8_t low) {
        Bytes b = header;
        b.push_back(high);
        b.push_back(low);
        // The smallest valid track: delta time 0 and the end-of-track meta event FF 2F 00, four
        // bytes in all.
        for (int v : std::initializer_list<int> { 'M', 'T', 'r', 'k', 0, 0, 0, 4, 0, 0xFF, 0x2F, 0 })
            b.push_back(uint8_t(v));
        return b;
    };
    // The second note sits at 3601 s at 120 bpm, one second past an hour, which triggers the
    // length limit the message names.
    const auto farAway = writeMidi(midiFile({ noteTrack({ { .tick = 0 }, { .tick = 1920.0 * 3601 } }) }), 1, "far.mid");
    juce::MidiFile type2 = midiFile({ noteTrack({ { .tick = 0 } }) });

    struct Case { juce::File instrument, midi; const char* says; };
    const std::vector<Case> cases {
        { folder.getChildFile("none.ose"), goodMidi, "no such file" },
        { written("text.ose", { 'h', 'e', 'l', 'l', 'o' }), goodMidi, "not an instrument file" },
        { written("old.ose", { 'O', 'S', 'E', ' ', 100, 0, 0, 0, 1 }), goodMidi, "could not be read" },
        { ose, folder.getChildFile("none.mid"), "no such file" },
        { ose, written("text.mid", { 'h', 'e', 'l', 'l', 'o' }), "not a standard MIDI file" },
        { ose, written("cut.mid", Bytes(header.begin(), header.begin() + 10)), "not a standard MIDI file" },
        { ose, written("zero.mid", withDivision(0, 0)), "time division" },
        { ose, written("smpte0.mid", withDivision(0xE7, 0)), "time division" },
        { ose, farAway, "longer than the 1:00:00" },
        { ose, writeMidi(type2, 2, "type2.mid"), "type 2" },
    };
    // Filled in advance, so each failure can be shown to leave an existing output file's contents
    // intact.
    output().replaceWithText("keep");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.instrument.getFileName() + " " + c.midi.getFileName());
        EXPECT_EQ(render({ path(c.instrument), path(c.midi), "-o", path(output()) }), 1);
        EXPECT_NE(errors.find(c.says), std::string::npos) << errors;
        // Exactly one newline, so each failure prints a one-line message.
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
        EXPECT_EQ(output().loadFileAsString(), "keep");
    }

    // An output folder that does not exist.
    EXPECT_EQ(render({ path(ose), path(goodMidi), "-o", path(folder.getChildFile("no/out.wav")) }), 1);
    EXPECT_NE(errors.find("no such folder"), std::string::npos) << errors;
    // No file whose name contains "temp" may remain in the test folder after the failed render.
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFiles, "*temp*"), 0) << "no temporary file left";
}

namespace
{
// Records what an offline host hands a processor: every block's start, length and
// play-head report, and every event at its absolute sample.
class RecordingProcessor : public juce::AudioProcessor
{
public:
    // One entry for each processBlock call. The start sample and the tempo and signature are taken
    // from the host's play head, and events is that block's MIDI event count.
    struct Block { int64_t start; int length; double bpm; int numerator, denominator; int events; };
    // The absolute sample of one delivered event and its second byte, the note number for the
    // note-ons this test sends.
    struct Event { int64_t sample; int key; };

    // One stereo output, enabled by default, so the host can run it as an instrument.
    RecordingProcessor() : juce::AudioProcessor(BusesProperties().withOutput("Out", juce::AudioChannelSet::stereo(), true)) {}

    using juce::AudioProcessor::processBlock;
    // The optional play-head values are dereferenced without checks. The renderer must therefore
    // report a position, time in samples, bpm and time signature for every block.
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        const auto position = getPlayHead()->getPosition();
        const auto signature = *position->getTimeSignature();
        const int64_t start = *position->getTimeInSamples();
        blocks.push_back({ start, buffer.getNumSamples(), *position->getBpm(), signature.numerator, signature.denominator,
                           midi.getNumEvents() });
        // samplePosition is the offset within the block. Adding the block's start gives the
        // absolute sample, which the test compares with the sequence.
        for (const auto metadata : midi)
            events.push_back({ start + metadata.samplePosition, metadata.data[1] });
        // The output stays silent. This lets the test show that the tail stops after a single
        // silent block.
        buffer.clear();
    }

    const juce::String getName() const override { return "recorder"; }
    void prepareToPlay(double, int) override {}
    void releaseResources() override {}
    // No tail is claimed, so only the silence of the output decides when the render ends.
    double getTailLengthSeconds() const override { return 0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock&) override {}
    void setStateInformation(const void*, int) override {}

    std::vector<Block> blocks;
    std::vector<Event> events;
};
} // namespace

TEST(OfflineRendererTest, DeliversEveryEventOnceAtItsSampleWithTheTempoOfItsBlock)
{
    // Notes across block boundaries, a change to 90 bpm in 6/8 at 1 s (tick 1920),
    // and two crowds too big for one block: 10 events sharing one sample at 2 s,
    // and 10 spread over 20 samples at 3 s.
    juce::MidiMessageSequence track;
    // The fraction 511 × 1920 / 44100 converts to sample 511, the last sample of the first
    // 512-sample block. Tick 1 is sample 23 and tick 960 is sample 22050.
    for (double tick : { 0.0, 1.0, 511.0 * 1920 / 44100, 960.0 })
        track.addEvent(juce::MidiMessage::noteOn(1, 1, juce::uint8(100)), tick);
    // Tick 1920 is 1 s at 120 bpm, sample 44100. From here 1440 ticks make one second.
    track.addEvent(tempo(90.0, 1920));
    auto signature = juce::MidiMessage::timeSignatureMetaEvent(6, 8);
    signature.setTimeStamp(1920);
    track.addEvent(signature);
    // 1920 ticks at 90 bpm are 4/3 s: 2 s is tick 1920 + 1440, 3 s tick 1920 + 2880.
    for (int i = 0; i < 10; ++i)
        track.addEvent(juce::MidiMessage::noteOn(1, 20 + i, juce::uint8(100)), 3360);
    for (int i = 0; i < 10; ++i)
        track.addEvent(juce::MidiMessage::noteOn(1, 40 + i, juce::uint8(100)), 4800 + i * 2 * 1440 / 44100.0);
    track.sort();

    kx17::MidiFileSequence sequence;
    ASSERT_TRUE(kx17::MidiFileSequence::fromMidiFile(midiFile({ track }), 44100, sequence).wasOk());
    // 4 + 10 + 10 note-ons. The tempo and signature meta events are not counted among the
    // sequence's events.
    ASSERT_EQ(sequence.events().size(), 24u);

    RecordingProcessor processor;
    kx17::OfflineRenderer::Settings settings;
    settings.blockSize = 512;
    settings.tailSeconds = 0.5;
    // With only 4 events allowed per block, both crowds of ten must be split over several blocks.
    settings.maximumEventsPerBlock = 4;
    kx17::OfflineRenderer renderer(processor, settings);
    int64_t written = 0;
    // The callback is told how many frames of each buffer are valid. Returning true lets the
    // render go on.
    ASSERT_TRUE(renderer.render(sequence, [&](const juce::AudioBuffer<float>&, int n) { written += n; return true; }));

    // Consecutive blocks, none over the limit, each with the tempo at its first sample.
    int64_t expectedStart = 0;
    for (const auto& block : processor.blocks)
    {
        EXPECT_EQ(block.start, expectedStart);
        EXPECT_LE(block.events, 4);
        // A block starting at or after sample 44100 must report 90 bpm in 6/8. A block that
        // straddles the change still reports the tempo at its first sample.
        const bool slow = block.start >= 44100;
        EXPECT_NEAR(block.bpm, slow ? 90.0 : 120.0, 1.0e-3) << "block at " << block.start;
        EXPECT_EQ(block.numerator, slow ? 6 : 4);
        EXPECT_EQ(block.denominator, slow ? 8 : 4);
        expectedStart += block.length;
    }
    // Silent output: the tail stops after its first block.
    EXPECT_EQ(written, expectedStart);
    // Because the processor's output is silent, the render ends exactly one 512-sample block after
    // the sequence's end sample.
    EXPECT_EQ(written, sequence.endSample() + 512);

    // Every event once, in order, on time; only a crowd at one shared sample goes
    // out a limit's worth a sample.
    ASSERT_EQ(processor.events.size(), sequence.events().size());
    for (std::size_t i = 0; i < processor.events.size(); ++i)
    {
        const auto& expected = sequence.events()[i];
        EXPECT_EQ(processor.events[i].key, expected.message.getNoteNumber()) << i;
        // Only events at 88200 (indices 4 to 13) may be late, by (i - 4) / 4 samples: four per
        // sample. For example, event 9 goes out at 88201 and event 13 at 88202.
        const auto late = expected.sample == 88200 ? static_cast<int64_t>(i - 4) / 4 : 0;
        EXPECT_EQ(processor.events[i].sample, expected.sample + late) << "event " << i;
    }
    EXPECT_EQ(sequence.events()[4].sample, 88200);
    EXPECT_EQ(sequence.events()[14].sample, 132300);
}

TEST_F(RenderTest, ParametersStateAndLibraryProgramsAsAHostUsesThem)
{
    const auto ose = instrument();
    const auto mid = writeMidi(midiFile({ noteTrack({ { .tick = 0, .offTick = 1920 } }) }));

    // Automation parameters by name, in their own units.
    auto quieter = renderWave(ose, mid, { "--param", "Gain=-6.0206", "--param", "Group 1 Pan=0.5" });
    // The 0.5 level drops to 0.25 at -6.0206 dB, and the group pan halves the left side again, to
    // 0.125.
    EXPECT_NEAR(quieter.audio.getSample(0, 10000), 0.125f, 1e-4f) << "-6 dB, and the left side halved by the group pan";
    EXPECT_NEAR(quieter.audio.getSample(1, 10000), 0.25f, 1e-4f);
    // A "Group 11 Gain" parameter is refused as a usage error, status 2.
    EXPECT_EQ(render({ path(ose), path(mid), "-o", path(output()), "--param", "Group 11 Gain=0" }), 2);

    // A state saved after one render restores the same sound in the next.
    const auto state = folder.getChildFile("project.chunk");
    // Gain at -12 dB is applied, then the processor state is saved to the chunk file.
    renderWave(ose, mid, { "--param", "Gain=-12", "--save-state", path(state) });
    ASSERT_TRUE(state.existsAsFile());
    // The saved state takes the place of the instrument file as the first input.
    const auto restoredArgs = kx17::Arguments { "--state", path(state), path(mid), "-o", path(output()) };
    ASSERT_EQ(render(restoredArgs), 0) << errors;
    const auto restored = readWave(output());
    // A gain of -12 dB is 10^(-0.6) ≈ 0.251, so the restored level is about 0.1256.
    EXPECT_NEAR(restored.audio.getSample(0, 10000), 0.5f * std::pow(10.0f, -12.0f / 20.0f), 1e-4f);

    // Program 1 of a library is its second instrument in path order.
    const auto library = folder.getChildFile("library");
    library.createDirectory();
    // Each copy is taken right after its instrument() call, because the next call writes test.ose
    // again.
    ASSERT_TRUE(instrument("\"gainDb\": -20").copyFileTo(library.getChildFile("a.ose")));
    ASSERT_TRUE(instrument("\"gainDb\": -6.0206").copyFileTo(library.getChildFile("B.ose")));
    // half.wav goes along into the library folder, beside the copied instruments that play it.
    ASSERT_TRUE(folder.getChildFile("half.wav").copyFileTo(library.getChildFile("half.wav")));
    // Program 1 gives 0.25, so B.ose's -6.0206 dB zone is the second instrument. That puts "a.ose"
    // before "B.ose", which plain byte order would not do, since 'B' sorts before 'a'.
    ASSERT_EQ(render({ "--library", path(library), "--program", "1", path(mid), "-o", path(output()) }), 0) << errors;
    EXPECT_NEAR(readWave(output()).audio.getSample(0, 10000), 0.25f, 1e-4f);
    // Only programs 0 and 1 exist, and asking for program 2 fails with status 1, not a usage
    // error.
    EXPECT_EQ(render({ "--library", path(library), "--program", "2", path(mid), "-o", path(output()) }), 1);
    EXPECT_EQ(render({ "--library", path(library), path(mid), "-o", path(output()) }), 2) << "--program is needed";

    // The render is not the user's plug-in: its library stays the user's own.
    const juce::File settings("~/.config/Orlin Sampler Player/pluginsettings.dat");
    // Passes if there is no plug-in settings file in the user's home, or if it holds no trace of
    // the test's library path.
    EXPECT_FALSE(settings.existsAsFile() && settings.loadFileAsString().contains(library.getFullPathName()));
}
