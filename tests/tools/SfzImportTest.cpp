// kx17 import on small SFZ instruments the tests write with their samples (sines
// of distinct pitches, as WAVE, FLAC or Ogg Vorbis): each instrument is rendered
// by kx17 render and the tones heard in each stretch of time say which regions
// played.

#include "CommandRun.h"
#include "NoteRender.h"
#include "ToneFrequency.h"
#include "kx17/Commands.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string_view>

namespace
{
constexpr double rate = 44100.0;
// Sines whose periods are whole frames, so loops of whole periods are seamless.
constexpr double toneA = rate / 100;     // 441 Hz
constexpr double toneB = rate / 50;      // 882 Hz
constexpr double toneC = rate / 60;      // 735 Hz
// A tone's level (its amplitude) above this is heard; below the other, absent.
constexpr double heard = 0.05;
constexpr double absent = 0.01;

using Note = HeldNote;

// The amplitude of one frequency in [from, to) seconds of the left channel.
double toneLevel(const juce::AudioBuffer<float>& audio, double frequency, double from, double to)
{
    const int start = static_cast<int>(from * rate), end = std::min(static_cast<int>(to * rate), audio.getNumSamples());
    double re = 0, im = 0;
    for (int i = start; i < end; ++i)
    {
        const double phase = 2.0 * std::numbers::pi * frequency * i / rate;
        re += audio.getSample(0, i) * std::cos(phase);
        im += audio.getSample(0, i) * std::sin(phase);
    }
    return end > start ? 2.0 * std::hypot(re, im) / (end - start) : 0.0;
}

class SfzImportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = juce::File::createTempFile("kx17-sfz-import");
        ASSERT_TRUE(folder.createDirectory());
        formats.registerBasicFormats();
    }

    void TearDown() override { folder.deleteRecursively(); }

    // A sine of `frequency` at half scale, mono 16-bit, in the format its extension names.
    void writeSine(const std::string& name, double frequencyHz, double seconds, int quality = 0)
    {
        const auto file = folder.getChildFile(name);
        ASSERT_TRUE(file.getParentDirectory().createDirectory().wasOk());
        auto* format = formats.findFormatForFileExtension(file.getFileExtension());
        ASSERT_NE(format, nullptr) << name;
        auto stream = std::make_unique<juce::FileOutputStream>(file);
        std::unique_ptr<juce::AudioFormatWriter> writer(format->createWriterFor(stream.get(), rate, 1, 16, {}, quality));
        ASSERT_NE(writer, nullptr) << name;
        stream.release();
        juce::AudioBuffer<float> sine(1, static_cast<int>(seconds * rate));
        for (int i = 0; i < sine.getNumSamples(); ++i)
            sine.setSample(0, i, static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * frequencyHz * i / rate)));
        ASSERT_TRUE(writer->writeFromAudioSampleBuffer(sine, 0, sine.getNumSamples()));
    }

    juce::File writeText(const std::string& name, const std::string& text)
    {
        const auto file = folder.getChildFile(name);
        file.getParentDirectory().createDirectory();
        EXPECT_TRUE(file.replaceWithText(text));
        return file;
    }

    juce::File instrument() const { return folder.getChildFile("Imported.ose"); }

    CommandRun import(const juce::File& sfz, kx17::Arguments options = {})
    {
        kx17::Arguments arguments { path(sfz), "-o", path(instrument()) };
        arguments.insert(arguments.end(), options.begin(), options.end());
        return runCommand("import", arguments);
    }

    // Imports the SFZ text (as main.sfz) and renders the notes through the instrument.
    juce::AudioBuffer<float> play(const std::string& sfz, const std::vector<Note>& notes)
    {
        const auto run = import(writeText("main.sfz", sfz));
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        if (run.status != 0)
            return {};
        return render(notes);
    }

    juce::AudioBuffer<float> render(const std::vector<Note>& notes)
    {
        auto rendered = renderNotes(instrument(), notes, folder);
        EXPECT_EQ(rendered.rate, rate);
        return std::move(rendered.audio);
    }

    juce::File folder;
    juce::AudioFormatManager formats;
};
} // namespace

// Defines, an include found beside the including file, default_path with '\',
// a sample name with spaces, and tuning inherited from the master: the note at
// the group's key centre plays a semitone above the sample.
TEST_F(SfzImportTest, IncludesDefinesAndInheritancePlay)
{
    writeSine("samples/sine a.wav", toneA, 1.0);
    writeText("parts/regions.sfz", "<region> sample=sine a.wav lokey=0 hikey=127\n");
    const auto audio = play("#define $CENTER 69\n"
                            "<control> default_path=samples\\\n"
                            "<global> ampeg_release=0.05\n"
                            "<master> tune=100\n"
                            "<group> pitch_keycenter=$CENTER\n"
                            "#include \"parts/regions.sfz\"\n",
                            { { 69, 0.1, 0.6 } });
    ASSERT_GT(audio.getNumSamples(), static_cast<int>(0.6 * rate));
    EXPECT_NEAR(1200.0 * std::log2(frequency(audio, 0, rate, 0.2, 0.5) / (toneA * std::exp2(1.0 / 12.0))), 0.0, 3.0);
}

// WAVE samples are named where they are; FLAC and Ogg Vorbis ones are decoded into
// "OUT Samples", or embedded.
TEST_F(SfzImportTest, WaveFlacAndOggSamplesPlay)
{
    const struct
    {
        const char* sample;
        bool embed;
        int convertedFiles;
    } cases[] = {
        { "tone.wav", false, 0 },
        { "tone.flac", false, 1 },
        { "tone.ogg", false, 1 },
        { "tone.flac", true, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.sample) + (c.embed ? " embedded" : ""));
        folder.getChildFile("Imported Samples").deleteRecursively();
        instrument().deleteFile();
        writeSine(c.sample, toneA, 1.0, 4);
        const auto run = import(writeText("main.sfz", std::string("<region> sample=") + c.sample + " ampeg_release=0.05\n"),
                                c.embed ? kx17::Arguments { "--embed" } : kx17::Arguments {});
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_EQ(folder.getChildFile("Imported Samples").getNumberOfChildFiles(juce::File::findFiles, "*.wav"), c.convertedFiles);
        const auto audio = render({ { 60, 0.1, 0.6 } });
        EXPECT_GT(toneLevel(audio, toneA, 0.2, 0.5), 0.3);
    }
}

// Two switches (c1 and d1, c1 the default) choose between two samples on the same
// keys; a switch note itself plays nothing.
TEST_F(SfzImportTest, KeySwitchesChooseTheRegions)
{
    writeSine("a.wav", toneA, 2.0);
    writeSine("b.wav", toneB, 2.0);
    const auto audio = play("<group> sw_lokey=c1 sw_hikey=d1 sw_default=c1 lokey=48 hikey=84 ampeg_release=0.02\n"
                            "<region> sample=a.wav sw_last=c1\n"
                            "<region> sample=b.wav sw_last=d1\n",
                            { { 60, 0.1, 0.3 }, { 26, 0.35, 0.4 }, { 60, 0.45, 0.65 }, { 24, 0.7, 0.75 }, { 60, 0.8, 1.0 } });
    const struct
    {
        double from, to, expected, other;
    } windows[] = { { 0.15, 0.25, toneA, toneB }, { 0.5, 0.6, toneB, toneA }, { 0.85, 0.95, toneA, toneB } };
    for (const auto& w : windows)
    {
        EXPECT_GT(toneLevel(audio, w.expected, w.from, w.to), heard) << w.from;
        EXPECT_LT(toneLevel(audio, w.other, w.from, w.to), absent) << w.from;
    }
    EXPECT_LT(toneLevel(audio, toneB, 0.36, 0.4), absent);
}

// seq_length plays the positions in turn from the first; lorand/hirand picks at
// random, so over many notes each region plays.
TEST_F(SfzImportTest, RoundRobinAndRandomChoice)
{
    writeSine("a.wav", toneA, 1.0);
    writeSine("b.wav", toneB, 1.0);
    writeSine("c.wav", toneC, 1.0);
    const auto rr = play("<group> seq_length=3 ampeg_release=0.02\n"
                         "<region> sample=a.wav seq_position=1\n"
                         "<region> sample=b.wav seq_position=2\n"
                         "<region> sample=c.wav seq_position=3\n",
                         { { 60, 0.1, 0.3 }, { 60, 0.4, 0.6 }, { 60, 0.7, 0.9 }, { 60, 1.0, 1.2 } });
    const double expected[] = { toneA, toneB, toneC, toneA };
    for (int n = 0; n < 4; ++n)
        for (const double tone : { toneA, toneB, toneC })
        {
            const double level = toneLevel(rr, tone, 0.15 + 0.3 * n, 0.25 + 0.3 * n);
            if (tone == expected[n])
                EXPECT_GT(level, heard) << "note " << n;
            else
                EXPECT_LT(level, absent) << "note " << n << " tone " << tone;
        }

    std::vector<Note> many;
    for (int n = 0; n < 24; ++n)
        many.push_back({ 60, 0.1 + 0.2 * n, 0.2 + 0.2 * n });
    const auto random = play("<group> ampeg_release=0.02\n"
                             "<region> sample=a.wav lorand=0 hirand=0.5\n"
                             "<region> sample=b.wav lorand=0.5 hirand=1\n",
                             many);
    int a = 0, b = 0;
    for (int n = 0; n < 24; ++n)
    {
        const bool isA = toneLevel(random, toneA, 0.12 + 0.2 * n, 0.19 + 0.2 * n) > heard;
        const bool isB = toneLevel(random, toneB, 0.12 + 0.2 * n, 0.19 + 0.2 * n) > heard;
        EXPECT_NE(isA, isB) << "note " << n;
        a += isA ? 1 : 0;
        b += isB ? 1 : 0;
    }
    EXPECT_GT(a, 0);
    EXPECT_GT(b, 0);
}

// The release sample starts at note-off, and rt_decay lowers it by the time the
// key was held: 30 dB a second over 0.4 s more is 12 dB.
TEST_F(SfzImportTest, ReleaseTriggersFallWithTheTimeHeld)
{
    writeSine("a.wav", toneA, 2.0);
    writeSine("b.wav", toneB, 2.0);
    const std::string sfz = "<region> sample=a.wav ampeg_release=0.01\n"
                            "<region> sample=b.wav trigger=release rt_decay=30 ampeg_release=0.01\n";
    const auto shortHeld = play(sfz, { { 60, 0.1, 0.3 } });
    EXPECT_GT(toneLevel(shortHeld, toneA, 0.15, 0.25), heard);
    EXPECT_LT(toneLevel(shortHeld, toneB, 0.15, 0.25), absent);
    EXPECT_LT(toneLevel(shortHeld, toneA, 0.35, 0.45), absent);
    const double early = toneLevel(shortHeld, toneB, 0.35, 0.45);
    EXPECT_GT(early, heard);

    const auto longHeld = render({ { 60, 0.1, 0.7 } });
    const double late = toneLevel(longHeld, toneB, 0.75, 0.85);
    EXPECT_NEAR(20.0 * std::log10(late / early), -12.0, 1.0);
}

// ampeg_delay: silence from the note-on until the delay has passed.
TEST_F(SfzImportTest, TheEnvelopeDelayHoldsTheNoteBack)
{
    writeSine("a.wav", toneA, 2.0);
    const auto audio = play("<region> sample=a.wav ampeg_delay=0.3 ampeg_release=0.01\n", { { 60, 0.1, 1.0 } });
    EXPECT_LT(toneLevel(audio, toneA, 0.12, 0.38), absent);
    EXPECT_GT(toneLevel(audio, toneA, 0.42, 0.9), heard);
}

// ampeg_hold: full level until the hold is over, then the decay; without the hold the
// same decay has fallen by then.
TEST_F(SfzImportTest, TheEnvelopeHoldKeepsFullLevelBeforeTheDecay)
{
    writeSine("a.wav", toneA, 2.0);
    const auto held = play("<region> sample=a.wav ampeg_hold=0.3 ampeg_decay=0.1 ampeg_sustain=1 ampeg_release=0.01\n", { { 60, 0.1, 1.0 } });
    const double full = toneLevel(held, toneA, 0.12, 0.16);
    EXPECT_GT(full, heard);
    EXPECT_NEAR(20.0 * std::log10(toneLevel(held, toneA, 0.34, 0.38) / full), 0.0, 0.5);
    EXPECT_LT(toneLevel(held, toneA, 0.55, 0.6), 0.1 * full);
    const auto unheld = play("<region> sample=a.wav ampeg_decay=0.1 ampeg_sustain=1 ampeg_release=0.01\n", { { 60, 0.1, 1.0 } });
    EXPECT_LT(toneLevel(unheld, toneA, 0.34, 0.38), 0.1 * full);
}

// A closed hi-hat (group 2) cuts the open one (group 1 off_by=2); a cymbal of no
// choke group rings on under both.
TEST_F(SfzImportTest, ChokeGroupsCutNotes)
{
    writeSine("open.wav", toneA, 2.0);
    writeSine("closed.wav", toneB, 2.0);
    writeSine("ride.wav", toneC, 2.0);
    const auto audio = play("<group> loop_mode=one_shot\n"
                            "<region> sample=open.wav key=46 group=1 off_by=2\n"
                            "<region> sample=closed.wav key=42 group=2\n"
                            "<region> sample=ride.wav key=51\n",
                            { { 51, 0.05, 0.1 }, { 46, 0.1, 0.15 }, { 42, 0.3, 0.35 } });
    EXPECT_GT(toneLevel(audio, toneA, 0.15, 0.25), heard);
    EXPECT_LT(toneLevel(audio, toneA, 0.35, 0.45), absent);
    EXPECT_GT(toneLevel(audio, toneB, 0.35, 0.45), heard);
    EXPECT_GT(toneLevel(audio, toneC, 0.35, 0.45), heard);
}

// Each loop mode on a 0.3 s sample whose loop holds whole periods.
TEST_F(SfzImportTest, LoopModes)
{
    writeSine("short.wav", toneA, 0.3);
    const struct
    {
        const char* opcodes;
        double off;
        double from, to;
        bool sounds;
    } cases[] = {
        { "loop_mode=no_loop", 1.0, 0.2, 0.3, true },
        { "loop_mode=no_loop", 1.0, 0.6, 0.7, false },        // the sample has ended
        { "loop_mode=no_loop", 0.15, 0.3, 0.35, false },      // released
        { "loop_mode=one_shot", 0.15, 0.3, 0.35, true },      // plays on to its end
        { "loop_mode=one_shot", 0.15, 0.6, 0.7, false },
        { "loop_mode=loop_continuous loop_start=4410 loop_end=13209", 1.0, 0.6, 0.7, true },
        { "loop_mode=loop_continuous loop_start=4410 loop_end=13209", 1.0, 1.2, 1.3, false },
        { "loop_mode=loop_sustain loopstart=4410 loopend=13209", 1.0, 0.6, 0.7, true },
        // A long release: loop_continuous loops through it, loop_sustain plays on to the sample's end.
        { "loop_mode=loop_continuous loopstart=4410 loopend=13209 ampeg_release=2", 0.15, 0.45, 0.5, true },
        { "loop_mode=loop_sustain loopstart=4410 loopend=13209 ampeg_release=2", 0.15, 0.3, 0.35, true },
        { "loop_mode=loop_sustain loopstart=4410 loopend=13209 ampeg_release=2", 0.15, 0.45, 0.5, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.opcodes) + " released at " + std::to_string(c.off) + ", " + std::to_string(c.from));
        const auto audio = play(std::string("<region> sample=short.wav ampeg_release=0.01 ") + c.opcodes + "\n",
                                { { 60, 0.1, c.off } });
        const double level = toneLevel(audio, toneA, c.from, c.to);
        if (c.sounds)
            EXPECT_GT(level, 0.3);
        else
            EXPECT_LT(level, absent);
    }
}

// Nothing playable fails and writes nothing; a file with problems still imports
// what it can and names each problem by file and line.
TEST_F(SfzImportTest, ProblemsAreNamedAndOnlyNothingPlayableFails)
{
    writeSine("a.wav", toneA, 0.5);
    const auto none = import(writeText("none.sfz", "<region> sample=gone.wav\n"));
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.out.find("none.sfz:1: sample \"gone.wav\": no such file (region skipped)"), std::string::npos) << none.out;
    EXPECT_NE(none.err.find("nothing playable remains"), std::string::npos) << none.err;
    EXPECT_FALSE(instrument().exists());

    const auto some = import(writeText("some.sfz", "<region> sample=a.wav cutoff=100\n<bogus>\n#include \"some.sfz\"\n"));
    EXPECT_EQ(some.status, 0) << some.err;
    for (const char* line : { "some.sfz:1: opcode \"cutoff\" not mapped", "some.sfz:2: header <bogus> is not supported",
                              "some.sfz:3: #include \"some.sfz\" includes a file that is already being read" })
        EXPECT_NE(some.out.find(line), std::string::npos) << line << "\n" << some.out;
    EXPECT_TRUE(instrument().existsAsFile());

    EXPECT_EQ(import(writeText("x.sfz", "<region> sample=a.wav\n"), { "--preset", "0:0" }).status, 2);
}
