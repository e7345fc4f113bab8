// Presets of Debian's General MIDI SoundFont, imported by kx17 import and rendered by
// kx17 render, against the same notes rendered by FluidSynth from the SoundFont:
// pitch, level over the first half second, and the release of a note let go near
// full level. Needs the packages fluidsynth and fluid-soundfont-gm (the test script
// installs them); without them the test is skipped.

#include "kx17/Commands.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string_view>

namespace
{
const char* const soundFontPath = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
const char* const synthesizerName = "fluidsynth";

constexpr double rate = 44100.0;
// A note starting at 0.5 s goes at tick 960.
constexpr double ticksPerSecond = 1920.0;   // 960 a quarter at the default 120 bpm
// Each key: a note held for a second (pitch and level), then a short one (release).
constexpr double keySpacing = 6.0;
constexpr double longNote = 1.0;
constexpr double shortNoteAt = 3.0, shortNote = 0.2;
constexpr double levelWindow = 0.5;

constexpr double pitchToleranceCents = 3.0;
constexpr double levelToleranceDb = 1.5;
// A synthesizer release of 1.0 s allows ours from 0.495 to 1.505 s, with envelopeStep added.
constexpr double releaseTolerance = 0.5;    // as a share of the synthesizer's time
// The release ends when the level is 40 dB below the level just before the note-off.
constexpr double releaseDropDb = 40.0;
// Levels are taken over windows long enough for the lowest notes' periods, every few milliseconds.
constexpr double envelopeWindow = 0.05;
constexpr double envelopeStep = 0.005;

// Bank and program pick the preset passed to import as bank:program; channel is the MIDI channel,
// numbered from 1 as juce's MidiMessage numbers them.
struct PresetCase
{
    int bank, program, channel;
    std::vector<int> keys;
};

std::string path(const juce::File& file) { return file.getFullPathName().toStdString(); }

// Stdout is read and dropped, stderr is kept in errors for the failure message, and -1 is returned
// when no command has the name.
int runCommand(const char* name, const kx17::Arguments& arguments, std::string& errors)
{
    for (const auto& command : kx17::commands())
        if (std::string_view(command.name) == name)
        {
            ::testing::internal::CaptureStdout();
            ::testing::internal::CaptureStderr();
            const int status = command.run(arguments);
            (void) ::testing::internal::GetCapturedStdout();
            errors = ::testing::internal::GetCapturedStderr();
            return status;
        }
    return -1;
}

// The PATH folders are searched in order and the first file named fluidsynth wins; an empty File
// means none, which the test compares against juce::File().
juce::File synthesizer()
{
    for (const auto& folder : juce::StringArray::fromTokens(juce::SystemStats::getEnvironmentVariable("PATH", ""), ":", ""))
        if (const auto candidate = juce::File(folder).getChildFile(synthesizerName); candidate.existsAsFile())
            return candidate;
    return {};
}

// Left plus right, or nothing when the file cannot be read.
std::vector<float> readMono(const juce::File& file)
{
    juce::WavAudioFormat format;
    // With true the reader takes the stream and frees it even when opening fails.
    std::unique_ptr<juce::AudioFormatReader> reader(format.createReaderFor(new juce::FileInputStream(file), true));
    // A file at another sample rate also gives nothing, because every time is turned into samples
    // at 44100 Hz.
    if (reader == nullptr || reader->sampleRate != rate)
        return {};
    juce::AudioBuffer<float> audio(static_cast<int>(reader->numChannels), static_cast<int>(reader->lengthInSamples));
    reader->read(&audio, 0, audio.getNumSamples(), 0, true, true);
    std::vector<float> mono(static_cast<std::size_t>(audio.getNumSamples()));
    // Both channels are summed rather than averaged, the same for both files, so compared levels
    // stay consistent.
    for (int c = 0; c < audio.getNumChannels(); ++c)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            mono[static_cast<std::size_t>(i)] += audio.getSample(c, i);
    return mono;
}

std::vector<float> slice(const std::vector<float>& x, double from, double to)
{
    // Seconds become sample indexes clamped to the length, so a window past the end comes out
    // short or empty; 0.5 s is index 22050.
    const auto a = std::min(x.size(), static_cast<std::size_t>(from * rate));
    const auto b = std::min(x.size(), static_cast<std::size_t>(to * rate));
    return { x.begin() + static_cast<std::ptrdiff_t>(a), x.begin() + static_cast<std::ptrdiff_t>(b) };
}

double levelDb(const std::vector<float>& x)
{
    // Mean square in dB, starting from 1e-30 so that silence gives about -300 dB instead of the
    // log of zero; a constant 0.5 gives 0.25, or -6.02 dB.
    double sum = 1e-30;
    for (float v : x)
        sum += static_cast<double>(v) * v;
    return 10.0 * std::log10(sum / std::max<std::size_t>(x.size(), 1));
}

// The frequency of the strongest partial (or of the strongest near `near` Hz):
// a Hann-windowed, zero-padded spectrum with the peak interpolated on a parabola.
double partial(const std::vector<float>& x, double near = 0.0)
{
    // 262144 points give bins of about 0.168 Hz; a half-second slice of 22050 samples is
    // zero-padded to that size.
    constexpr int order = 18;
    constexpr int size = 1 << order;
    juce::dsp::FFT fft(order);
    // Twice the transform size, as the frequency-only transform needs for its work.
    std::vector<float> data(2 * size, 0.0f);
    const std::size_t n = std::min<std::size_t>(x.size(), size);
    for (std::size_t i = 0; i < n; ++i)
        data[i] = x[i] * static_cast<float>(0.5 - 0.5 * std::cos(2.0 * juce::MathConstants<double>::pi * i / n));
    fft.performFrequencyOnlyForwardTransform(data.data());

    const double binHz = rate / size;
    // Without a hint the search runs from 20 Hz, about bin 118, to two bins below Nyquist, leaving
    // room for peak + 1.
    int low = static_cast<int>(20.0 / binHz), high = size / 2 - 2;
    if (near > 0)
    {
        // Within 50 cents of the hint: near 440 Hz the search covers about 427.5 to 452.9 Hz.
        low = static_cast<int>(near * std::exp2(-50.0 / 1200.0) / binHz);
        high = static_cast<int>(near * std::exp2(50.0 / 1200.0) / binHz) + 1;
    }
    int peak = low;
    for (int k = low; k <= high; ++k)
        if (data[static_cast<std::size_t>(k)] > data[static_cast<std::size_t>(peak)])
            peak = k;
    // Log magnitudes, floored at 1e-20 so that an empty bin does not give the log of zero.
    const auto at = [&data](int k) { return std::log(std::max(1e-20f, data[static_cast<std::size_t>(k)])); };
    const double a = at(peak - 1), b = at(peak), c = at(peak + 1);
    // The vertex of the parabola through the three log magnitudes; with no curvature the peak bin
    // stands unshifted.
    const double shift = (a - 2 * b + c) != 0 ? 0.5 * (a - c) / (a - 2 * b + c) : 0.0;
    return (peak + shift) * binHz;
}

// Seconds from `offAt` until the level has fallen releaseDropDb below its level just before.
double releaseTime(const std::vector<float>& x, double offAt)
{
    // Reference level over the 50 ms just before the note-off.
    const double before = levelDb(slice(x, offAt - envelopeWindow, offAt));
    for (double t = offAt; t < offAt + shortNoteAt; t += envelopeStep)
        if (levelDb(slice(x, t, t + envelopeWindow)) < before - releaseDropDb)
            return t + envelopeWindow / 2 - offAt;
    // If the level never falls far enough within 3 s, 3 s is returned.
    return shortNoteAt;
}

juce::File writeMidi(const PresetCase& preset, const juce::File& file)
{
    juce::MidiMessageSequence track;
    const int channel = preset.channel;
    // Full channel volume: the synthesizer's default of 100 would lower it by 4 dB.
    track.addEvent(juce::MidiMessage::controllerEvent(channel, 7, 127), 0);
    // Program change at tick 0, after the volume, with the same channel for every event.
    track.addEvent(juce::MidiMessage::programChange(channel, preset.program), 0);
    for (std::size_t i = 0; i < preset.keys.size(); ++i)
    {
        const double at = 0.5 + keySpacing * static_cast<double>(i);
        const int key = preset.keys[i];
        // The long note, then the short note 3 s later whose release is measured.
        for (auto [start, length] : { std::pair(at, longNote), std::pair(at + shortNoteAt, shortNote) })
        {
            track.addEvent(juce::MidiMessage::noteOn(channel, key, static_cast<juce::uint8>(127)), start * ticksPerSecond);
            track.addEvent(juce::MidiMessage::noteOff(channel, key), (start + length) * ticksPerSecond);
        }
    }
    track.sort();
    // Sorting comes first so that each note-off is paired with the note-on before it.
    track.updateMatchedPairs();
    juce::MidiFile midi;
    // 960 ticks a quarter, so ticksPerSecond holds at the default 120 bpm.
    midi.setTicksPerQuarterNote(960);
    midi.addTrack(track);
    // Deleted first because juce's FileOutputStream writes on from the end of an existing file.
    file.deleteFile();
    juce::FileOutputStream out(file);
    // Written as a format 1 MIDI file.
    midi.writeTo(out, 1);
    return file;
}
} // namespace

TEST(FluidSynthComparison, ImportedPresetsPlayAsTheSynthesizerPlaysThem)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a comparison of sound, made in the regular build; the import's own tests run here";
#endif
    const juce::File font(soundFontPath);
    const auto fluidsynth = synthesizer();
    if (!font.existsAsFile() || fluidsynth == juce::File())
        GTEST_SKIP() << "needs the packages fluidsynth and fluid-soundfont-gm";

    // A fresh temporary path that nothing has created yet, made a folder on the next line.
    const auto folder = juce::File::createTempFile("kx17-fluidsynth");
    ASSERT_TRUE(folder.createDirectory());
    const std::vector<int> octaves { 24, 36, 48, 60, 72, 84, 96 };
    const PresetCase presets[] {
        { 0, 0, 1, octaves },       // piano
        { 0, 19, 1, octaves },      // organ
        { 0, 24, 1, octaves },      // nylon guitar
        { 0, 48, 1, octaves },      // strings
        { 128, 0, 10, { 36, 48, 60, 72 } }, // the standard kit, on the drum channel
    };

    for (const auto& preset : presets)
    {
        const juce::String name = juce::String(preset.bank) + "-" + juce::String(preset.program);
        SCOPED_TRACE(("preset " + name).toStdString());
        const auto instrument = folder.getChildFile(name + ".ose");
        std::string errors;
        ASSERT_EQ(runCommand("import", { path(font), "-o", path(instrument), "--preset",
                                         (juce::String(preset.bank) + ":" + juce::String(preset.program)).toStdString() },
                             errors), 0) << errors;

        const auto midi = writeMidi(preset, folder.getChildFile(name + ".mid"));
        const auto ours = folder.getChildFile(name + "-kx17.wav");
        ASSERT_EQ(runCommand("render", { path(instrument), path(midi), "-o", path(ours), "--tail", "3" }, errors), 0) << errors;

        const auto theirs = folder.getChildFile(name + "-fluidsynth.wav");
        juce::ChildProcess process;
        // No MIDI driver, no shell, quiet, reverb and chorus off, gain 1, 44100 Hz, written to a
        // float WAV file rather than played.
        ASSERT_TRUE(process.start(juce::StringArray { fluidsynth.getFullPathName(), "-n", "-i", "-q", "-R", "0", "-C", "0",
                                                      "-g", "1", "-r", "44100", "-T", "wav", "-O", "float",
                                                      "-F", theirs.getFullPathName(), font.getFullPathName(),
                                                      midi.getFullPathName() },
                                  juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr));
        const auto output = process.readAllProcessOutput();
        // The synthesizer's output is shown when it fails.
        ASSERT_EQ(process.getExitCode(), 0u) << output;

        const auto a = readMono(ours), b = readMono(theirs);
        ASSERT_FALSE(a.empty());
        ASSERT_FALSE(b.empty());
        for (std::size_t i = 0; i < preset.keys.size(); ++i)
        {
            const int key = preset.keys[i];
            SCOPED_TRACE("key " + std::to_string(key));
            const double at = 0.5 + keySpacing * static_cast<double>(i);

            // Level over the first half second from the note-on.
            const double theirLevel = levelDb(slice(b, at, at + levelWindow));
            const double ourLevel = levelDb(slice(a, at, at + levelWindow));
            EXPECT_NEAR(ourLevel, theirLevel, levelToleranceDb);

            // Measured from 50 ms after the note-on; the synthesizer's strongest partial is the
            // hint for ours, so both measure the same partial.
            const double theirPitch = partial(slice(b, at + 0.05, at + 0.05 + levelWindow));
            const double ourPitch = partial(slice(a, at + 0.05, at + 0.05 + levelWindow), theirPitch);
            // Cents from the frequency ratio: 441 Hz against 440 Hz is about 3.9 cents, over the
            // tolerance.
            EXPECT_NEAR(1200.0 * std::log2(ourPitch / theirPitch), 0.0, pitchToleranceCents) << theirPitch << " Hz";

            // The short note's note-off, 3.2 s after the long note's start.
            const double off = at + shortNoteAt + shortNote;
            const double theirRelease = releaseTime(b, off);
            const double ourRelease = releaseTime(a, off);
            EXPECT_NEAR(ourRelease, theirRelease, theirRelease * releaseTolerance + envelopeStep);
        }
    }
    folder.deleteRecursively();
}
