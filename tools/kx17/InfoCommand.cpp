// kx17 info: what an instrument file holds and how it loads here.

#include "kx17/CommandLine.h"
#include "kx17/Commands.h"
#include "plugin/FileText.h"
#include "import/ImportCache.h"
#include "import/InstrumentAddress.h"
#include "import/InstrumentDescription.h"
#include "import/InstrumentWriter.h"
#include "import/RecordJson.h"
#include "kx17/ProcessorLoading.h"

#include "engine/MGroup.h"
#include "engine/MInstrument.h"
#include "samples/MZone.h"
#include "engine/OSEDelegate.h"
#include "samples/MSoundFile.h"

#include <juce_core/juce_core.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kx17
{
namespace
{
constexpr const char* helpText =
    "Usage: kx17 info FILE [--json] [--preset BANK:PROGRAM]\n"
    "\n"
    "Loads an instrument file (.ose), an SFZ file or a SoundFont preset (.sf2) as\n"
    "the plug-in would and prints its name, vendor, settings, groups and zones:\n"
    "each zone's sample, where it was looked for, whether it loaded, its format and\n"
    "its record after clamping, and the samples that are missing. Missing samples\n"
    "are not searched for. An SFZ file or SoundFont is imported as the plug-in\n"
    "imports it, into a temporary folder; its zones show each sample as the source\n"
    "names it: an SFZ file's sample path (from the file's folder) and where that is,\n"
    "or a SoundFont's sample name, found in the SoundFont.\n"
    "\n"
    "  --json                  print one JSON object instead of text\n"
    "  --preset BANK:PROGRAM   the SoundFont preset (default: the first by bank and program)\n";

constexpr CommandInterface command { "info", "FILE [--json] [--preset BANK:PROGRAM]", helpText };

// A folder of this run's own for an import, removed when the run ends.
struct ScratchFolder
{
    // Each run gets its own child of the system temp folder, so two runs at once never share an
    // import.
    const juce::File folder = ImportCache::uniqueChild(juce::File::getSpecialLocation(juce::File::tempDirectory), "kx17-info");
    // Deletes the folder and everything imported into it when the scratch object goes out of
    // scope.
    ~ScratchFolder() { folder.deleteRecursively(); }
};

// What an import's source calls each sample, by the file the imported instrument
// plays: that file is in the command's own folder, gone when the command ends.
class SourceSamples
{
public:
    // Keys by the normalised full path of the file the imported instrument plays, so a later
    // lookup with the engine's path for that file finds it even if the path has "a/../b" steps.
    void add(const juce::File& played, const juce::String& name, const juce::String& where)
    {
        shownFor[key(played.getFullPathName().toStdString())] = { name.toStdString(), where.toStdString() };
    }

    // The name and path to show for a sample the engine opened from path.
    std::pair<std::string, std::string> shown(const std::string& sampleName, const std::string& path) const
    {
        // When nothing was recorded for the path, as for a native instrument file with no import,
        // the engine's own name and path are shown unchanged.
        const auto found = shownFor.find(key(path));
        return found == shownFor.end() ? std::pair(sampleName, path) : found->second;
    }

private:
    // The instrument names its samples relative to itself: "a/../b" is "b".
    static std::string key(const std::string& path) { return std::filesystem::path(path).lexically_normal().string(); }

    // Normalised played path to the pair (name as the source gives it, where the source has it).
    std::map<std::string, std::pair<std::string, std::string>> shownFor;
};

using MissingSamples = std::vector<MInstrument::MissingSample>;

// Imports source into folder as the plug-in imports it, noting what the source
// calls each sample, and the samples it names that are missing (the import leaves
// their regions out, so the instrument itself misses none).
juce::Result importInto(const juce::File& folder, const InstrumentAddress& source, juce::File& instrument, SourceSamples& samples,
                        MissingSamples& missing)
{
    InstrumentDescription description;
    bool complete = true;
    std::vector<juce::File> unreadable;
    instrument = folder.getChildFile(ImportCache::instrumentFileName);
    // If the folder cannot be made, `made` carries that failure and the describe and write steps
    // below are skipped.
    auto made = folder.createDirectory();
    if (made.wasOk())
        made = ImportCache::describe(source, folder.getChildFile(ImportCache::samplesFolderName), description, complete, {}, {},
                                     &unreadable);
    // Samples the import could not read get group index -1, so they match no group's zones and
    // appear only in the command's list of missing samples, named relative to the source's folder.
    const juce::File sourceFolder = source.file.getParentDirectory();
    for (const auto& sample : unreadable)
        missing.push_back({ -1, sample.getRelativePathFrom(sourceFolder).toStdString(), sample.getFullPathName().toStdString() });
    // The instrument file is written only after a successful describe; on any failure `made` is
    // returned as is.
    if (made.wasOk())
        made = InstrumentWriter::write(description, instrument);
    // An SFZ file names its samples from its folder; a SoundFont holds its own.
    const bool sfz = source.kind() == InstrumentAddress::Kind::sfz;
    // For an SFZ file each zone's source name is resolved against the SFZ's folder; for a
    // SoundFont every zone points at the SoundFont file itself.
    for (const auto& group : description.groups)
        for (const auto& zone : group.zones)
            samples.add(zone.sample, zone.sourceName,
                        sfz ? source.file.getParentDirectory().getChildFile(zone.sourceName).getFullPathName() : source.file.getFullPathName());
    return made;
}

// Answers no questions: a missing sample stays missing.
class InfoDelegate : public OSEDelegate
{
public:
    // Returns true for every progress report and prints nothing.
    bool loadProgress(float, const std::string&, const std::string&) override { return true; }
    void activeGroupsChanged() override {}
    void locateMissingSample(const std::string&, char*, int) override {}
    void settingsChanged() override {}
};

// The flag counts only where the zone loops: elsewhere the engine plays no loop to leave.
bool loopsUntilRelease(const ZoneRecord& record)
{
    return record.loopMode == ZoneRecord::ForwardLoop && record.loopsUntilRelease();
}

juce::var zoneVar(const MZone& zone, const SourceSamples& samples)
{
    // The var returned takes the new object into its reference count.
    auto* object = new juce::DynamicObject();
    // A zone may have no sound file; its path then shows as empty and its rate, channels and
    // frames as 0.
    const MSoundFile* source = zone.source();
    const auto [name, path] = samples.shown(zone.sampleName, source ? source->path() : std::string());
    object->setProperty("sampleName", fileText(name));
    object->setProperty("path", fileText(path));
    object->setProperty("loaded", zone.isLoaded());
    object->setProperty("sampleRate", source ? source->sampleRate() : 0);
    object->setProperty("channels", source ? source->channelCount() : 0);
    // Passed as juce::int64 so the var holds a 64-bit frame count.
    object->setProperty("frames", source ? static_cast<juce::int64>(source->frameCount()) : 0);
    object->setProperty("record", RecordJson::toVar(zone.record));
    return object;
}

// Uses the same keys as a loaded zone, with `loaded` false, zero sizes and a null record, so a
// reader can treat both kinds of zone alike.
juce::var missingZoneVar(const MInstrument::MissingSample& missing)
{
    auto* object = new juce::DynamicObject();
    object->setProperty("sampleName", fileText(missing.sampleName));
    object->setProperty("path", fileText(missing.path));
    object->setProperty("loaded", false);
    object->setProperty("sampleRate", 0);
    object->setProperty("channels", 0);
    object->setProperty("frames", 0);
    object->setProperty("record", juce::var());
    return object;
}

// Groups list their loaded zones first, then the engine's missing samples tagged with that group's
// index; the top-level list gives the path of every missing sample, import ones included.
juce::var instrumentVar(const MInstrument& engine, const SourceSamples& samples, const MissingSamples& missingSamples)
{
    auto* object = new juce::DynamicObject();
    object->setProperty("name", fileText(engine.name));
    object->setProperty("vendor", fileText(engine.vendor));
    object->setProperty("version", engine.fileVersion);
    object->setProperty("embedded", engine.embeddedSamples);
    object->setProperty("settings", RecordJson::toVar(engine.settings));

    juce::Array<juce::var> groups;
    for (int g = 0; g < engine.groupCount(); ++g)
    {
        const MGroup& group = *engine.group(g);
        auto* groupObject = new juce::DynamicObject();
        groupObject->setProperty("name", fileText(group.name));
        groupObject->setProperty("record", RecordJson::toVar(group.record));
        juce::Array<juce::var> zones;
        for (int z = 0; z < group.zoneCount(); ++z)
            zones.add(zoneVar(*group.zone(z), samples));
        // Only the engine's own missing samples carry a group index; those from an import use -1
        // and never match here.
        for (const auto& missing : engine.missingSamples)
            if (missing.groupIndex == g)
                zones.add(missingZoneVar(missing));
        groupObject->setProperty("zones", zones);
        groups.add(groupObject);
    }
    object->setProperty("groups", groups);

    juce::Array<juce::var> missing;
    for (const auto& sample : missingSamples)
        missing.add(fileText(sample.path));
    object->setProperty("missingSamples", missing);
    return object;
}

// Prints one "name = value" line for each property of an object var; a null or non-object var
// prints nothing.
void printRecord(std::ostream& out, const juce::var& record, const char* indent)
{
    if (auto* object = record.getDynamicObject())
        for (const auto& property : object->getProperties())
            out << indent << property.name.toString() << " = " << property.value.toString() << "\n";
}

// Unlike the JSON form, missing samples are not listed inside their groups here, only in the
// closing list.
void printText(std::ostream& out, const MInstrument& engine, const SourceSamples& samples, const MissingSamples& missingSamples)
{
    out << "Name:     " << engine.name << "\n"
        << "Vendor:   " << engine.vendor << "\n"
        << "Version:  " << engine.fileVersion << "\n"
        << "Samples:  " << (engine.embeddedSamples ? "embedded" : "WAVE files") << "\n"
        << "Settings:\n";
    printRecord(out, RecordJson::toVar(engine.settings), "  ");

    for (int g = 0; g < engine.groupCount(); ++g)
    {
        const MGroup& group = *engine.group(g);
        // Groups and zones are numbered from 1 for people; the JSON arrays are indexed from 0.
        out << "Group " << g + 1 << ": " << group.name << " (" << group.zoneCount() << " zones)\n";
        printRecord(out, RecordJson::toVar(group.record), "  ");
        for (int z = 0; z < group.zoneCount(); ++z)
        {
            const MZone& zone = *group.zone(z);
            const MSoundFile* source = zone.source();
            const auto [name, path] = samples.shown(zone.sampleName, source ? source->path() : std::string());
            out << "  Zone " << z + 1 << ": " << name << "\n"
                << "    path = " << path << "\n"
                << "    loaded = " << (zone.isLoaded() ? "yes" : "no") << ", "
                << (source ? source->sampleRate() : 0) << " Hz, " << (source ? source->channelCount() : 0)
                << " channel(s), " << (source ? source->frameCount() : 0) << " frames\n";
            printRecord(out, RecordJson::toVar(zone.record), "    ");
            // A non-looping zone shows "no" here even if its record has the flag set.
            out << "    loop until release = " << (loopsUntilRelease(zone.record) ? "yes" : "no") << "\n";
        }
    }
    if (missingSamples.empty())
        out << "Missing samples: none\n";
    else
    {
        out << "Missing samples:\n";
        for (const auto& missing : missingSamples)
            out << "  " << missing.sampleName << " (looked for " << missing.path << ")\n";
    }
}
} // namespace

int runInfo(const Arguments& arguments)
{
    // "--preset" takes a value, read below with line.text; "--json" is a bare flag.
    static constexpr Option known[] { { "--json" }, { "--preset", {}, true } };
    CommandLine line;
    // A value from parse means the run ends here, as for help or a bad option, and that value is
    // the exit code.
    if (const auto ended = command.parse(arguments, known, line))
        return *ended;
    if (line.positional().size() > 1)
        return command.usageError("one instrument file at a time");
    const juce::String path = line.argument(0);
    if (path.isEmpty())
        return command.usageError("no instrument file given");
    const bool json = line.has("--json");

    // A relative path is taken from the current folder; an absolute one is used as given.
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile(path);
    juce::String address;
    // Combines the file and the optional preset into the address text; a bad preset or unknown
    // file kind is a usage error, not a failure to load.
    if (const auto named = instrumentAddressOf(file, line.text("--preset"), address); named.failed())
        return command.usageError(named.getErrorMessage());
    // For a native instrument file the engine reads the named file directly; an import replaces
    // this below.
    std::string fullPath = file.getFullPathName().toStdString();
    // Declared before the engine so the engine, destroyed first, lets go of the imported files
    // before the folder is deleted.
    const ScratchFolder scratch;
    SourceSamples sourceSamples;
    MissingSamples missingSamples;
    // Only SFZ files and SoundFonts need an import; the existence check below is made only for
    // them, and the engine reports a missing native file itself.
    if (const auto source = InstrumentAddress::parse(address); source.needsImport())
    {
        if (!file.existsAsFile())
            return command.fail(1, path + ": no such file");
        juce::File imported;
        if (const auto made = importInto(scratch.folder, source, imported, sourceSamples, missingSamples); made.failed())
            return command.fail(1, path + ": " + made.getErrorMessage());
        // The engine then reads the instrument written into the scratch folder, whose samples are
        // mapped back to their source names through sourceSamples.
        fullPath = imported.getFullPathName().toStdString();
    }
    MInstrument engine;
    InfoDelegate delegate;
    // The delegate lives only in this function, so it is detached right after the read; on a
    // failed read the engine is destroyed in the early return.
    engine.setDelegate(&delegate);
    if (const auto read = engine.readInstrument(fullPath); read.failed())
        return command.fail(1, path + ": " + read.getErrorMessage());
    engine.setDelegate(nullptr);
    // The engine's missing samples come first, then those the import could not read.
    missingSamples.insert(missingSamples.begin(), engine.missingSamples.begin(), engine.missingSamples.end());

    if (json)
        std::cout << juce::JSON::toString(instrumentVar(engine, sourceSamples, missingSamples)).toStdString() << "\n";
    else
        printText(std::cout, engine, sourceSamples, missingSamples);
    // Missing samples do not change the exit code; only a usage error or a failed import or read
    // does.
    return 0;
}
} // namespace kx17
