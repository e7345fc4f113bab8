#include "import/ImportCache.h"

#include "import/InstrumentWriter.h"
#include "import/SfzInstrumentBuilder.h"
#include "import/SoundFontInstrumentBuilder.h"

#include "engine/SfzFile.h"
#include "engine/SfzMapping.h"
#include "engine/SoundFontFile.h"
#include "engine/SoundFontMapping.h"

#include <cstdlib>
#include <set>
#include <vector>

namespace kx17
{
namespace
{
// A name the file system takes, from what the user called the source.
juce::String safeName(const juce::String& text)
{
    juce::String safe;
    for (const auto c : text.substring(0, 64))
        safe << (juce::CharacterFunctions::isLetterOrDigit(c) || c == '-' || c == '_' ? juce::String::charToString(c) : "_");
    return safe;
}

// Every file an import is made from: an SFZ's includes and the samples its regions
// name too (a FLAC or Ogg Vorbis sample is copied into the import as WAVE, so one
// replaced under the same name must make the import again).
std::vector<juce::File> sourceFiles(const InstrumentAddress& address)
{
    if (address.kind() == InstrumentAddress::Kind::sfz)
    {
        SfzFile file;
        if (file.read(address.file).wasOk() && !file.sources().empty())
        {
            auto files = file.sources();
            std::set<juce::String> samples;
            for (const auto& region : file.regions())
                if (const auto* sample = file.find(region, "sample"); sample != nullptr && !sample->value.empty())
                    samples.insert(SfzMapping::samplePath(file, region, sample->value).getFullPathName());
            for (const auto& sample : samples)
                files.emplace_back(sample);
            return files;
        }
    }
    return { address.file };
}

juce::Result buildSfz(const juce::File& source, const juce::File& sampleFolder, InstrumentDescription& description,
                      bool& complete, const ImportCache::Progress& progress, const ImportCache::Locate& locate)
{
    SfzInstrumentBuilder::Report report;
    const auto built = SfzInstrumentBuilder::build(source, sampleFolder, description, report, progress, locate);
    complete = report.samplesUnreadable == 0;
    return built;
}

juce::Result buildSoundFont(const InstrumentAddress& address, const juce::File& sampleFolder, InstrumentDescription& description,
                            const ImportCache::Progress& progress)
{
    SoundFontFile file;
    if (auto read = file.read(address.file); read.failed())
        return juce::Result::fail(address.file.getFullPathName() + ": " + read.getErrorMessage());
    const int index = address.namesPreset() ? SoundFontMapping::findPreset(file, address.bank, address.program)
                                            : SoundFontMapping::firstPreset(file);
    if (index < 0)
        return juce::Result::fail(address.toString() + ": no such preset");
    SoundFontInstrumentBuilder::Report report;
    return SoundFontInstrumentBuilder::build(file, index, sampleFolder, description, report, progress);
}
} // namespace

juce::File ImportCache::userCacheFolder()
{
    const auto* xdg = std::getenv("XDG_CACHE_HOME");
    if (xdg != nullptr && juce::File::isAbsolutePath(juce::String::fromUTF8(xdg)))
        return juce::File(juce::String::fromUTF8(xdg));
    return juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile(".cache");
}

juce::File ImportCache::uniqueChild(const juce::File& parent, const juce::String& prefix)
{
    return parent.getChildFile(prefix + " " + juce::String::toHexString(juce::Random::getSystemRandom().nextInt64()));
}

juce::Result ImportCache::instrumentFor(const InstrumentAddress& address, juce::File& instrument, const Progress& progress,
                                        const Locate& locate) const
{
    const auto& source = address.file;
    if (!address.needsImport())
        return juce::Result::fail(address.toString() + ": not an SFZ file or a SoundFont");
    if (!source.existsAsFile())
        return juce::Result::fail(source.getFullPathName() + ": no such file");

    juce::String identity = address.toString() + "\n" + juce::String(importVersion);
    for (const auto& file : sourceFiles(address))
        identity << "\n" << file.getFullPathName() << "\n" << file.getSize() << "\n" << file.getLastModificationTime().toMilliseconds();
    const auto baseName = safeName(source.getFileNameWithoutExtension())
                          + (address.namesPreset() ? " " + juce::String(address.bank) + "-" + juce::String(address.program) : juce::String())
                          + " " + juce::String::toHexString(static_cast<juce::int64>(identity.hashCode64()));
    const auto cached = cacheFolder.getChildFile(baseName + ".ose");
    if (cached.existsAsFile())
    {
        instrument = cached;
        return juce::Result::ok();
    }
    if (auto made = cacheFolder.createDirectory(); made.failed())
        return juce::Result::fail(cacheFolder.getFullPathName() + ": " + made.getErrorMessage());

    // Samples are written into a folder of this build's own, and take their place
    // only when everything is there.
    const auto scratch = uniqueChild(cacheFolder, baseName + " building");
    InstrumentDescription description;
    bool complete = true;
    const auto built = address.kind() == InstrumentAddress::Kind::sfz
                           ? buildSfz(source, scratch, description, complete, progress, locate)
                           : buildSoundFont(address, scratch, description, progress);
    if (built.failed())
    {
        scratch.deleteRecursively();
        return built;
    }

    // Another instance may have made the same instrument meanwhile: its files stay.
    if (complete && cached.existsAsFile())
    {
        scratch.deleteRecursively();
        instrument = cached;
        return juce::Result::ok();
    }
    // An instrument that misses samples is made again next time: they may turn up.
    const auto name = complete ? baseName : baseName + " partial";
    const auto samples = cacheFolder.getChildFile(name + " Samples");
    if (scratch.isDirectory())
    {
        samples.deleteRecursively();
        if (!scratch.moveFileTo(samples))
        {
            scratch.deleteRecursively();
            return juce::Result::fail(samples.getFullPathName() + ": cannot be written");
        }
        for (auto& group : description.groups)
            for (auto& zone : group.zones)
                if (zone.sample.isAChildOf(scratch))
                    zone.sample = samples.getChildFile(zone.sample.getRelativePathFrom(scratch));
    }

    const auto destination = cacheFolder.getChildFile(name + ".ose");
    if (auto written = InstrumentWriter::write(description, destination); written.failed())
        return written;
    instrument = destination;
    return juce::Result::ok();
}
} // namespace kx17
