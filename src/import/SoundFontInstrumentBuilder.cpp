/*
 * Turns one SoundFont preset into an instrument description. SoundFontMapping::map picks the
 * preset's zones. Each distinct sample, or left and right pair, is then written once as a WAVE
 * file into sampleFolder. Each zone is recorded with that file, its record as a var and a readable
 * source name. writeSample reads frames through SoundFontFile::readFrames and hands them, with
 * loop and unity note, to PcmWaveWriter. The report is filled step by step, so a failed build
 * leaves it as far as it got, and all zones go into one group named after the instrument.
 */
#include "import/SoundFontInstrumentBuilder.h"

#include "import/PcmWaveWriter.h"
#include "import/RecordJson.h"
#include "plugin/FileText.h"

#include "engine/SoundFontMapping.h"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

namespace kx17
{
namespace
{
// A file name for a sample: its index keeps names apart, the rest is what the
// SoundFont calls it with anything a file system might mind replaced.
juce::String sampleFileName(int index, const std::string& name)
{
    // Works byte by byte: each byte that is not a letter, digit, '-' or '_' becomes '_'. For
    // example, index 7 and "Piano C#4" give "0007 Piano_C_4.wav", and an empty name gives
    // "0007.wav".
    juce::String safe;
    for (const char c : name)
        safe << (juce::CharacterFunctions::isLetterOrDigit(c) || c == '-' || c == '_' ? juce::String::charToString(c) : "_");
    return juce::String(index).paddedLeft('0', 4) + (safe.isEmpty() ? "" : " " + safe) + ".wav";
}

// What the SoundFont calls a zone's sample: a stereo pair by both its names.
juce::String sourceName(const SoundFontFile& file, const SoundFontMapping::Zone& zone)
{
    const auto& samples = file.samples();
    // zone.sample must index samples(); a negative rightSample marks a mono zone.
    auto name = fileText(samples[static_cast<std::size_t>(zone.sample)].name);
    if (zone.rightSample >= 0)
        name << " + " << fileText(samples[static_cast<std::size_t>(zone.rightSample)].name);
    return name;
}

// Writes the WAVE file of a zone's sample (with its right channel for a stereo zone).
juce::Result writeSample(const SoundFontFile& file, const SoundFontMapping::Zone& zone, const juce::File& destination)
{
    const auto& left = file.samples()[static_cast<std::size_t>(zone.sample)];
    // The frame count runs from start up to end, with end excluded; the left sample sets the
    // length of the whole file.
    const uint32_t frames = left.end - left.start;
    std::vector<int32_t> data;
    if (auto read = file.readFrames(left.start, frames, data); read.failed())
        return read;

    int channels = 1;
    if (zone.rightSample >= 0)
    {
        const auto& right = file.samples()[static_cast<std::size_t>(zone.rightSample)];
        // The right side plays for the left side's length: shorter, it ends in silence.
        const uint32_t available = right.end > right.start && right.end <= file.sampleDataFrames() ? right.end - right.start : 0;
        std::vector<int32_t> other;
        if (auto read = file.readFrames(right.start, std::min(frames, available), other); read.failed())
            return read;
        // Pads the right side with zeros to the left length: a left of 1000 frames and a right of
        // 800 give 800 read frames plus 200 zeros.
        other.resize(frames, 0);
        // Interleaves the frames as L R L R, as a two-channel WAVE file expects.
        std::vector<int32_t> both(static_cast<std::size_t>(frames) * 2);
        for (std::size_t i = 0; i < frames; ++i)
        {
            both[2 * i] = data[i];
            both[2 * i + 1] = other[i];
        }
        data = std::move(both);
        channels = 2;
    }

    std::optional<PcmWaveWriter::Loop> loop;
    // A loop is kept only when it lies wholly inside the sample. It is moved to positions relative
    // to the sample, with an inclusive end: start 100, loopStart 150 and loopEnd 400 give the loop
    // {50, 299}.
    if (left.loopStart >= left.start && left.loopEnd > left.loopStart && left.loopEnd <= left.end)
        loop = PcmWaveWriter::Loop { left.loopStart - left.start, left.loopEnd - left.start - 1 };
    // An originalPitch above 127 is no MIDI note, so middle C (60) is used instead.
    const int unity = left.originalPitch <= 127 ? left.originalPitch : 60;
    // Samples are 24-bit when the SoundFont carries low bytes for them, 16-bit otherwise.
    return PcmWaveWriter::write(destination, data, channels, file.hasLowBytes() ? 24 : 16, left.sampleRate, unity, loop);
}
} // namespace

juce::String SoundFontInstrumentBuilder::presetLabel(int bank, int program, const std::string& name)
{
    // Bank 0, program 5 and the name Strings give 0:5 "Strings".
    return juce::String(bank) + ":" + juce::String(program) + " \"" + juce::String(name) + "\"";
}

juce::Result SoundFontInstrumentBuilder::build(const SoundFontFile& file, int presetIndex, const juce::File& sampleFolder,
                                               InstrumentDescription& out, Report& report, const Progress& progress)
{
    const auto mapped = SoundFontMapping::map(file, presetIndex);
    // The report gets the mapping's results before any failure, so a caller sees what was not
    // mapped even when nothing playable remains.
    report.bank = mapped.bank;
    report.program = mapped.program;
    report.presetName = mapped.name;
    report.notMapped = mapped.notMapped;
    const auto label = presetLabel(mapped.bank, mapped.program, mapped.name);
    // Fails before the folder is created, so an empty preset leaves nothing on disk.
    if (mapped.zones.empty())
        return juce::Result::fail("preset " + label + ": nothing playable remains");
    if (auto made = sampleFolder.createDirectory(); made.failed())
        return juce::Result::fail(sampleFolder.getFullPathName() + ": " + made.getErrorMessage());

    out.name = mapped.name.empty() ? juce::String("Untitled") : juce::String(mapped.name);
    if (!file.engineers().empty())
        out.vendor = juce::String(file.engineers());
    out.settings = mapped.settings;
    InstrumentDescription::Group group;
    group.name = out.name;
    group.record = mapped.group;

    // Keyed by the left and right indices: zones sharing a sample reuse one file. A sample used
    // alone and also as the left of a pair gets two files, told apart by the " stereo" suffix.
    std::map<std::pair<int, int>, juce::File> written;
    for (std::size_t z = 0; z < mapped.zones.size(); ++z)
    {
        const auto& zone = mapped.zones[z];
        // Called before each zone with z/size, so the first call reports 0 and the last (n-1)/n; 1
        // is never reported.
        if (progress && !progress(static_cast<float>(z) / static_cast<float>(mapped.zones.size())))
            return juce::Result::fail("abandoned");
        const auto key = std::make_pair(zone.sample, zone.rightSample);
        auto known = written.find(key);
        if (known == written.end())
        {
            const auto& sample = file.samples()[static_cast<std::size_t>(zone.sample)];
            const auto wave = sampleFolder.getChildFile(sampleFileName(zone.sample, sample.name + (zone.rightSample >= 0 ? " stereo" : "")));
            if (auto done = writeSample(file, zone, wave); done.failed())
                return juce::Result::fail("sample \"" + juce::String(sample.name) + "\": " + done.getErrorMessage());
            known = written.emplace(key, wave).first;
            ++report.samplesWritten;
        }
        // Counts stereo zones even when their file was already written for an earlier zone.
        report.stereoZones += zone.rightSample >= 0 ? 1 : 0;
        ++report.zones;
        group.zones.push_back({ known->second, RecordJson::toVar(zone.record), sourceName(file, zone) });
    }
    out.groups.push_back(std::move(group));
    return juce::Result::ok();
}
} // namespace kx17
