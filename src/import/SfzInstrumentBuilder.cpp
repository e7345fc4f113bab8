/*
 * Builds an InstrumentDescription from an SFZ file. SfzFile reads it, and SfzMapping::map turns
 * its regions into groups and zones while probing each sample through a callback. The loop then
 * decides, once per distinct sample, whether it plays where it lies or is converted into
 * sampleFolder. The located map holds redirections from locate, so probing and building agree on
 * which file a zone plays. Counts and problems go into report, and progress can abandon the build
 * between zones.
 */
#include "import/SfzInstrumentBuilder.h"

#include "import/RecordJson.h"

#include "engine/SfzFile.h"
#include "engine/SfzSampleFiles.h"

#include <algorithm>
#include <map>

namespace kx17
{
namespace
{
// A file name for a converted sample: a running number keeps names apart.
juce::File convertedName(const juce::File& folder, int index, const juce::File& source)
{
    juce::String safe;
    // Anything but letters, digits, '-' and '_' becomes '_': index 7 and "Piano C4.flac" give
    // "0007 Piano_C4.wav".
    for (const auto c : source.getFileNameWithoutExtension())
        safe << (juce::CharacterFunctions::isLetterOrDigit(c) || c == '-' || c == '_' ? juce::String::charToString(c) : "_");
    return folder.getChildFile(juce::String(index).paddedLeft('0', 4) + " " + safe + ".wav");
}
} // namespace

juce::Result SfzInstrumentBuilder::build(const juce::File& sfz, const juce::File& sampleFolder, InstrumentDescription& out,
                                         Report& report, const Progress& progress, const Locate& locate)
{
    SfzFile file;
    if (auto read = file.read(sfz); read.failed())
        return juce::Result::fail(sfz.getFullPathName() + ": " + read.getErrorMessage());
    for (const auto& message : file.messages())
        report.fileProblems.push_back(file.where(message.source, message.line) + ": " + message.text);

    const SfzSampleFiles samples;
    // A sample found elsewhere plays from there; the mapping asks once per file.
    std::map<juce::String, juce::File> located;
    auto whereNow = [&located](const juce::File& f) {
        const auto found = located.find(f.getFullPathName());
        return found == located.end() ? f : found->second;
    };
    const auto mapped = SfzMapping::map(file, [&](const juce::File& f) {
        // locate is asked only for a missing file, only when a callback was given, and an answer
        // that does not exist is ignored.
        if (!f.existsAsFile() && locate)
            if (const auto elsewhere = locate(f); elsewhere.existsAsFile())
                located.emplace(f.getFullPathName(), elsewhere);
        auto info = samples.probe(whereNow(f));
        if (!info.readable)
        {
            // The count grows with every failed probe, while the list holds each unreadable file
            // once.
            ++report.samplesUnreadable;
            if (std::find(report.unreadableSamples.begin(), report.unreadableSamples.end(), f) == report.unreadableSamples.end())
                report.unreadableSamples.push_back(f);
        }
        return info;
    });
    report.notMapped = mapped.notMapped;
    report.regions = mapped.regionsRead;
    // Besides failing when nothing maps, this keeps the progress divisor below nonzero.
    if (mapped.zoneCount() == 0)
        return juce::Result::fail(sfz.getFullPathName() + ": nothing playable remains");

    out.name = mapped.name.empty() ? juce::String("Untitled") : SfzFile::toString(mapped.name);
    out.settings = mapped.settings;
    bool deep = false;

    std::map<juce::String, juce::File> played;   // source path -> the file the instrument names
    const auto zoneCount = static_cast<float>(mapped.zoneCount());
    for (const auto& group : mapped.groups)
    {
        InstrumentDescription::Group described;
        described.name = SfzFile::toString(group.name);
        described.record = group.record;
        for (const auto& zone : group.zones)
        {
            // Called before each zone with the fraction done: with 4 zones it sees 0, 0.25, 0.5
            // and 0.75.
            if (progress && !progress(static_cast<float>(report.zones) / zoneCount))
                return juce::Result::fail("abandoned");
            const auto sample = whereNow(zone.sample);
            const auto key = sample.getFullPathName();
            auto known = played.find(key);
            if (known == played.end())
            {
                // A single sample over 16 bits makes the whole instrument keep 32-bit sample
                // memory.
                deep = deep || samples.probe(sample).bitsPerSample > 16;
                juce::File target = sample;
                if (SfzSampleFiles::playsAsItIs(sample))
                    ++report.samplesReferenced;
                else
                {
                    // The folder is made only when a conversion is needed; JUCE's createDirectory
                    // also succeeds when the folder already exists.
                    if (auto made = sampleFolder.createDirectory(); made.failed())
                        return juce::Result::fail(sampleFolder.getFullPathName() + ": " + made.getErrorMessage());
                    // Numbered by the conversions so far, so two sources with the same name still
                    // get distinct files.
                    target = convertedName(sampleFolder, report.samplesConverted, sample);
                    if (auto converted = samples.convert(sample, target); converted.failed())
                        return converted;
                    ++report.samplesConverted;
                }
                known = played.emplace(key, target).first;
            }
            // Each zone carries its mapped record as JSON for InstrumentWriter to apply, plus the
            // sample's path relative to the SFZ's folder.
            described.zones.push_back({ known->second, RecordJson::toVar(zone.record), sample.getRelativePathFrom(sfz.getParentDirectory()) });
            ++report.zones;
        }
        out.groups.push_back(std::move(described));
        ++report.groups;
    }
    // 24-bit samples would lose their low byte in 16-bit sample memory.
    out.settings.sixteenBitSamples = out.settings.sixteenBitSetting = deep ? 0 : 1;
    return juce::Result::ok();
}
} // namespace kx17
