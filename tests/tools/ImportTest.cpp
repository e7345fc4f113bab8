// kx17 import on a SoundFont the fixture writes: the instrument it makes is rendered
// by kx17 render and measured (pitch, loop, stereo pair), and its failures are checked.

#include "../PrivateHome.h"
#include "../engine/SoundFontFixture.h"

#include "engine/SoundFontFile.h"
#include "CommandRun.h"
#include "NoteRender.h"
#include "ToneFrequency.h"
#include "kx17/Commands.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string_view>

using namespace sf2test;

namespace
{
constexpr double fixtureFrequency = 44100.0 / standard::period;

double rms(const juce::AudioBuffer<float>& audio, int channel, double rate, double from, double to)
{
    const int start = static_cast<int>(from * rate), end = std::min(static_cast<int>(to * rate), audio.getNumSamples());
    double sum = 0;
    for (int i = start; i < end; ++i)
        sum += audio.getSample(channel, i) * audio.getSample(channel, i);
    return end > start ? std::sqrt(sum / (end - start)) : 0.0;
}

double cents(double measured, double expected) { return 1200.0 * std::log2(measured / expected); }

class ImportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = juce::File::createTempFile("kx17-import");
        folder.createDirectory();
        writeFont(standardFixture());
    }

    void TearDown() override { folder.deleteRecursively(); }

    void writeFont(const SoundFont& font)
    {
        const Bytes bytes = soundFontBytes(font);
        ASSERT_TRUE(fontFile().replaceWithData(bytes.data(), bytes.size()));
    }

    juce::File fontFile() const { return folder.getChildFile("test.sf2"); }
    juce::File instrument() const { return folder.getChildFile("Imported.ose"); }

    CommandRun import(kx17::Arguments options = {})
    {
        kx17::Arguments arguments { path(fontFile()), "-o", path(instrument()) };
        arguments.insert(arguments.end(), options.begin(), options.end());
        return runCommand("import", arguments);
    }

    // One note held from 0.1 s to offAt seconds, rendered from the imported instrument.
    juce::AudioBuffer<float> render(int key, double offAt, double& rate)
    {
        auto rendered = renderNotes(instrument(), { { key, 0.1, offAt } }, folder);
        rate = rendered.rate;
        return std::move(rendered.audio);
    }

    juce::File folder;
};
} // namespace

// The lead preset's looped zone: tuned by coarse, fine and the sample's correction,
// it sounds long after its 4000 frames, and the loop's seam is as smooth as the sine.
TEST_F(ImportTest, LoopedZonePlaysInTuneAndLoopsWithoutASeam)
{
    using namespace standard;
    const auto run = import();
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("0:0 \"Lead\""), std::string::npos);
    EXPECT_NE(run.out.find("128:0 \"Drums\""), std::string::npos);
    EXPECT_NE(run.out.find("vibLfoToPitch not mapped: \"Lead\" zone 2"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("decay and release fall exponentially"), std::string::npos);
    EXPECT_TRUE(folder.getChildFile("Imported Samples").isDirectory());

    double rate = 0;
    const auto audio = render(leadRootKey + 2, 1.1, rate);
    ASSERT_GT(audio.getNumSamples(), static_cast<int>(1.2 * rate));
    const double expected = fixtureFrequency * std::exp2((200.0 + leadCoarse * 100 + leadFine + leadCorrection) / 1200.0);
    EXPECT_NEAR(cents(frequency(audio, 0, rate, 0.5, 1.0), expected), 0.0, 3.0);

    // Two periods of the sine differ by less per sample than an off-by-one seam would make.
    const float* x = audio.getReadPointer(0);
    float peak = 0, bend = 0;
    for (int i = static_cast<int>(0.3 * rate); i < static_cast<int>(1.0 * rate); ++i)
    {
        peak = std::max(peak, std::fabs(x[i]));
        bend = std::max(bend, std::fabs(x[i + 1] - 2 * x[i] + x[i - 1]));
    }
    EXPECT_GT(peak, 0.05f);
    const double smooth = std::pow(2.0 * std::numbers::pi * expected / rate, 2.0);
    EXPECT_LT(bend, peak * smooth * 1.5);

    // Released at 1.1 s with the file's one-second release: -40 dB in 0.42 s, give or take.
    const double held = rms(audio, 0, rate, 1.0, 1.1);
    EXPECT_GT(rms(audio, 0, rate, 1.25, 1.3), held * 0.05);
    EXPECT_LT(rms(audio, 0, rate, 1.6, 1.7), held * 0.01);
}

// The zone without a loop ends with its sample; the drum preset's linked pair plays
// as one stereo zone, each channel its own sample, from embedded data.
TEST_F(ImportTest, UnloopedZoneEndsAndTheStereoPairKeepsItsChannels)
{
    using namespace standard;
    ASSERT_EQ(import().status, 0);
    double rate = 0;
    auto audio = render(90, 1.0, rate);
    const double length = shortFrames / 44100.0 / std::exp2((90 - 60) / 12.0 + leadFine / 1200.0);
    EXPECT_GT(rms(audio, 0, rate, 0.1, 0.1 + length * 0.9), 0.01);
    EXPECT_LT(rms(audio, 0, rate, 0.1 + length * 1.1, 0.5), 1e-5);

    ASSERT_TRUE(folder.getChildFile("Imported Samples").deleteRecursively());
    const auto run = import({ "--preset", "128:0", "--embed" });
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("(1 stereo)"), std::string::npos) << run.out;
    EXPECT_FALSE(folder.getChildFile("Imported Samples").exists());
    audio = render(36, 0.5, rate);
    ASSERT_EQ(audio.getNumChannels(), 2);
    const double pitch = fixtureFrequency * std::exp2((36 - 60) / 12.0);
    EXPECT_NEAR(cents(frequency(audio, 0, rate, 0.12, 0.15), pitch), 0.0, 3.0);
    EXPECT_NEAR(cents(frequency(audio, 1, rate, 0.12, 0.15), pitch * 2), 0.0, 3.0);
    EXPECT_NEAR(rms(audio, 0, rate, 0.12, 0.15) / rms(audio, 1, rate, 0.12, 0.15), 2.0, 0.1);
}

TEST_F(ImportTest, FailuresSayWhyAndWriteNothing)
{
    struct Case
    {
        kx17::Arguments options;
        int status;
        const char* message;
    };
    const Case cases[] {
        { { "--preset", "5:5" }, 1, "no preset 5:5" },
        { { "--preset", "five" }, 2, "--preset takes BANK:PROGRAM" },
        { { "--bogus" }, 2, "unknown option --bogus" },
    };
    for (const auto& c : cases)
    {
        const auto run = import(c.options);
        EXPECT_EQ(run.status, c.status) << c.message;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
    const auto missing = runCommand("import", { path(folder.getChildFile("x.sfz")), "-o", path(instrument()) });
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("no such file"), std::string::npos) << missing.err;

    // Only samples in ROM: nothing playable remains.
    auto font = standardFixture();
    for (auto& sample : font.samples)
        sample.type |= SoundFontFile::Sample::romType;
    writeFont(font);
    auto run = import();
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("nothing playable remains"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("samples in ROM"), std::string::npos) << run.out;

    // Not a SoundFont at all.
    ASSERT_TRUE(fontFile().replaceWithText("RIFF....WAVE"));
    run = import();
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("not a SoundFont 2 file"), std::string::npos) << run.err;
    EXPECT_FALSE(instrument().exists());
}
