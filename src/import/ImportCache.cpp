#include "import/ImportCache.h"

#include "import/InstrumentWriter.h"
#include "import/SfzInstrumentBuilder.h"
#include "import/SoundFontInstrumentBuilder.h"

#include "engine/SfzFile.h"
#include "engine/SfzMapping.h"
#include "engine/SoundFontFile.h"
#include "engine/SoundFontMapping.h"

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <random>
#include <set>
#include <system_error>
#include <vector>

namespace kx17
{
namespace
{
// Folders of the cache that are not imports: a build not yet in place, and an
// import on its way out.
constexpr const char* buildingPrefix = "building";
constexpr const char* removingPrefix = "removing";
constexpr const char* partialMark = "partial";
constexpr const char* lockExtension = ".lock";

// A name the file system takes, from what the user called the source.
juce::String safeName(const juce::String& text)
{
    juce::String safe;
    for (const auto c : text.substring(0, 64))
        safe << (juce::CharacterFunctions::isLetterOrDigit(c) || c == '-' || c == '_' ? juce::String::charToString(c) : "_");
    return safe;
}

juce::String hex64(juce::uint64 value) { return juce::String::toHexString(static_cast<juce::int64>(value)).paddedLeft('0', 16); }

// 64 bits from the system's generator: several processes and loader threads pick
// names at once, and the framework's shared generator is neither per process nor locked.
juce::String randomHex()
{
    std::random_device device;
    return hex64(static_cast<juce::uint64>(device()) << 32 | static_cast<juce::uint64>(device()));
}

// An import's folder name ends in "SOURCE-VERSION", or "SOURCE-VERSION-partial-RANDOM",
// the first two 16 hexadecimal digits each. The source part, or empty for any other name.
juce::String sourceKeyOf(const juce::String& folderName)
{
    const auto last = folderName.fromLastOccurrenceOf(" ", false, false);
    juce::StringArray parts;
    parts.addTokens(last, "-", {});
    const auto isHex = [](const juce::String& part) { return part.length() == 16 && part.containsOnly("0123456789abcdef"); };
    if (!folderName.contains(" ") || parts.size() < 2 || !isHex(parts[0]) || !isHex(parts[1]))
        return {};
    return parts[0];
}

juce::File lockFileOf(const juce::File& importFolder)
{
    return importFolder.getSiblingFile(importFolder.getFileName() + lockExtension);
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
                      bool& complete, const ImportCache::Progress& progress, const ImportCache::Locate& locate,
                      std::vector<juce::File>* unreadable)
{
    SfzInstrumentBuilder::Report report;
    const auto built = SfzInstrumentBuilder::build(source, sampleFolder, description, report, progress, locate);
    complete = report.samplesUnreadable == 0;
    if (unreadable != nullptr)
        *unreadable = report.unreadableSamples;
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

// Renames an import away (atomically: a reader sees all of it or nothing), then
// deletes it, when nobody holds it.
bool removeImport(const juce::File& importFolder)
{
    juce::File leaving;
    const bool unheld = ImportLease::removeIfUnheld(lockFileOf(importFolder), [&] {
        const auto target = ImportCache::uniqueChild(importFolder.getParentDirectory(), removingPrefix);
        std::error_code error;
        std::filesystem::rename(importFolder.getFullPathName().toStdString(), target.getFullPathName().toStdString(), error);
        if (!error)
            leaving = target;
    });
    if (leaving != juce::File())
        leaving.deleteRecursively();
    return unheld && leaving != juce::File();
}

// To the nanosecond, as the lease writes it: imports used moments apart keep their order.
using FileTime = std::filesystem::file_time_type;

FileTime lastWritten(const juce::File& file)
{
    std::error_code error;
    const auto time = std::filesystem::last_write_time(file.getFullPathName().toStdString(), error);
    return error ? FileTime::min() : time;
}

FileTime before(juce::RelativeTime age)
{
    return FileTime::clock::now() - std::chrono::milliseconds(age.inMilliseconds());
}

juce::int64 bytesBelow(const juce::File& folder)
{
    juce::int64 total = 0;
    for (const auto& entry : juce::RangedDirectoryIterator(folder, true, "*", juce::File::findFiles))
        total += entry.getFileSize();
    return total;
}
} // namespace

ImportCache::ImportCache(const juce::File& folder) : ImportCache(folder, Limits {}) {}

juce::File ImportCache::userCacheFolder()
{
    const auto* xdg = std::getenv("XDG_CACHE_HOME");
    if (xdg != nullptr && juce::File::isAbsolutePath(juce::String::fromUTF8(xdg)))
        return juce::File(juce::String::fromUTF8(xdg));
    return juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile(".cache");
}

juce::File ImportCache::uniqueChild(const juce::File& parent, const juce::String& prefix)
{
    return parent.getChildFile(prefix + " " + randomHex());
}

juce::Result ImportCache::describe(const InstrumentAddress& address, const juce::File& sampleFolder,
                                   InstrumentDescription& description, bool& complete, const Progress& progress,
                                   const Locate& locate, std::vector<juce::File>* unreadable)
{
    complete = true;
    if (unreadable != nullptr)
        unreadable->clear();
    if (address.kind() == InstrumentAddress::Kind::sfz)
        return buildSfz(address.file, sampleFolder, description, complete, progress, locate, unreadable);
    if (address.kind() == InstrumentAddress::Kind::soundFont)
        return buildSoundFont(address, sampleFolder, description, progress);
    return juce::Result::fail(address.toString() + ": not an SFZ file or a SoundFont");
}

juce::Result ImportCache::instrumentFor(const InstrumentAddress& address, Import& import, const Progress& progress,
                                        const Locate& locate) const
{
    const auto& source = address.file;
    if (!address.needsImport())
        return juce::Result::fail(address.toString() + ": not an SFZ file or a SoundFont");
    if (!source.existsAsFile())
        return juce::Result::fail(source.getFullPathName() + ": no such file");
    // Another instance may make the folder at the same moment.
    if (auto made = cacheFolder.createDirectory(); made.failed() && !cacheFolder.isDirectory())
        return juce::Result::fail(cacheFolder.getFullPathName() + ": " + made.getErrorMessage());

    juce::String version = juce::String(importVersion);
    for (const auto& file : sourceFiles(address))
        version << "\n" << file.getFullPathName() << "\n" << file.getSize() << "\n" << file.getLastModificationTime().toMilliseconds();
    const auto name = safeName(source.getFileNameWithoutExtension())
                      + (address.namesPreset() ? "_" + juce::String(address.bank) + "-" + juce::String(address.program) : juce::String())
                      + " " + hex64(static_cast<juce::uint64>(address.toString().hashCode64())) + "-"
                      + hex64(static_cast<juce::uint64>(version.hashCode64()));

    // Held from before the look until the caller lets go: pruning cannot take it
    // between, and a build of it counts as a use.
    auto current = cacheFolder.getChildFile(name);
    ImportLease lease;
    if (auto held = ImportLease::take(lockFileOf(current), lease); held.failed())
        return held;
    if (current.getChildFile(instrumentFileName).existsAsFile())
    {
        import.instrument = current.getChildFile(instrumentFileName);
        import.lease = std::move(lease);
        return juce::Result::ok();
    }

    // Built whole under a name of its own: the instrument names its samples relative
    // to itself, so the folder can take its place afterwards.
    const auto scratch = uniqueChild(cacheFolder, buildingPrefix);
    InstrumentDescription description;
    bool complete = true;
    auto built = scratch.createDirectory();
    if (built.wasOk())
        built = describe(address, scratch.getChildFile(samplesFolderName), description, complete, progress, locate);
    if (built.wasOk())
        built = InstrumentWriter::write(description, scratch.getChildFile(instrumentFileName));
    if (built.failed())
    {
        // A failed or abandoned build leaves nothing, not even its lock unless
        // another instance is making the same import.
        scratch.deleteRecursively();
        lease.release();
        ImportLease::removeIfUnheld(lockFileOf(current), [] {});
        return built;
    }

    // An instrument that misses samples is made again next time (they may turn up),
    // under a name of its own so that it never replaces one that plays.
    if (!complete)
    {
        current = cacheFolder.getChildFile(name + "-" + partialMark + "-" + randomHex());
        if (auto held = ImportLease::take(lockFileOf(current), lease); held.failed())
        {
            scratch.deleteRecursively();
            return held;
        }
    }
    std::error_code error;
    std::filesystem::rename(scratch.getFullPathName().toStdString(), current.getFullPathName().toStdString(), error);
    if (error)
    {
        scratch.deleteRecursively();
        // Another process put the same import in place meanwhile: its files stay.
        if (!current.getChildFile(instrumentFileName).existsAsFile())
            return juce::Result::fail(current.getFullPathName() + ": cannot be written (" + juce::String(error.message()) + ")");
    }
    import.instrument = current.getChildFile(instrumentFileName);
    import.lease = std::move(lease);
    return juce::Result::ok();
}

void ImportCache::prune() const
{
    struct Entry
    {
        juce::File folder;
        juce::String source;
        FileTime lastUse;
    };
    const auto abandoned = before(bounds.abandonedAfter);
    const auto unused = before(bounds.unusedFor);

    std::vector<Entry> imports;
    std::vector<juce::File> locks;
    for (const auto& child : cacheFolder.findChildFiles(juce::File::findFilesAndDirectories, false, "*"))
    {
        const auto name = child.getFileName();
        if (child.isDirectory())
        {
            const auto source = sourceKeyOf(name);
            if (name.startsWith(removingPrefix + juce::String(" ")))
                child.deleteRecursively();
            else if (name.startsWith(buildingPrefix + juce::String(" ")))
            {
                if (lastWritten(child) < abandoned)
                    child.deleteRecursively();
            }
            else if (source.isNotEmpty())
            {
                const auto lock = lockFileOf(child);
                imports.push_back({ child, source, lastWritten(lock.existsAsFile() ? lock : child) });
            }
            else if (lastWritten(child) < unused)
                child.deleteRecursively();  // not ours, or from an older layout
        }
        else if (name.endsWith(lockExtension))
            locks.push_back(child);
        else if (lastWritten(child) < unused)
            child.deleteFile();
    }
    // A lock without its import: a build in progress (held) or one whose process ended.
    for (const auto& lock : locks)
        if (!lock.getSiblingFile(lock.getFileNameWithoutExtension()).isDirectory())
            ImportLease::removeIfUnheld(lock, [] {});

    // The most recently used import of each source is its current one.
    std::sort(imports.begin(), imports.end(), [](const Entry& a, const Entry& b) { return a.lastUse > b.lastUse; });
    std::set<juce::String> sourcesSeen;
    std::vector<Entry> kept;
    for (const auto& entry : imports)
    {
        const bool superseded = !sourcesSeen.insert(entry.source).second;
        if ((superseded || entry.lastUse < unused) && removeImport(entry.folder))
            continue;
        kept.push_back(entry);
    }

    // Least recently used first until the rest fits.
    std::vector<juce::int64> sizes;
    juce::int64 total = 0;
    for (const auto& entry : kept)
        total += sizes.emplace_back(bytesBelow(entry.folder));
    for (std::size_t i = kept.size(); i-- > 0 && total > bounds.maximumBytes;)
        if (removeImport(kept[i].folder))
            total -= sizes[i];
}
} // namespace kx17
