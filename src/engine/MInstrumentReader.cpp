/*
 * Loads an instrument file into an MInstrument in one forward pass. read checks the signature and
 * version, then reads the header strings, settings, note text, image, layout and reserved strings,
 * and creates voices; only then come the groups and their zones. Every count taken from the file
 * is capped by plausibleCount against the bytes left, and every copied record is sanitized.
 * readZone opens each zone's sample either from data embedded in this same file, shared by name
 * through embeddedSamples, or from a resolved path, asking the delegate for a replacement path
 * when opening fails; addOpenedZone then reads the zone record. readInstrumentHeader reads only
 * the leading fields, for listing.
 */
#include "engine/MInstrumentReader.h"

#include "engine/MInstrument.h"
#include "samples/MZone.h"
#include "engine/OSEDelegate.h"
#include "engine/SamplePath.h"
#include "samples/MSoundFile.h"

#include "FileStream.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>

namespace
{
constexpr char magic[4] = { 'O', 'S', 'E', ' ' };
constexpr int32_t minimumVersion = 200;
// Size of the embedded sample header that readZone reads: four int32 fields (16 bytes) and one
// uint64 (8 bytes).
constexpr int64_t embeddedHeaderBytes = 24;
// The smallest a group or zone section can be: an empty name and its fixed records.
constexpr int64_t minimumGroupBytes = 1 + static_cast<int64_t>(sizeof(GroupRecord)) + 4;
// A zone needs at least its name's NUL and its record.
constexpr int64_t minimumZoneBytes = 1 + static_cast<int64_t>(sizeof(ZoneRecord));
} // namespace

juce::Result MInstrument::readInstrument(const std::string& path)
{
    return MInstrumentReader(*this).read(path);
}

MInstrumentReader::MInstrumentReader(MInstrument& owner) : instrument(owner)
{
}

std::string MInstrumentReader::readFileString(std::FILE* stream, int limit)
{
    std::string text;
    // Reads up to limit + 1 bytes. With limit 3 and "abcd" and no NUL, it keeps "abc", consumes d
    // and returns.
    for (int taken = 0; taken <= limit; ++taken)
    {
        const int c = std::fgetc(stream);
        if (c == EOF)
            return {};
        if (c == 0)
            return text;
        if (taken < limit)
            text.push_back(static_cast<char>(c));
    }
    return text;
}

int32_t MInstrumentReader::readInt32()
{
    int32_t value = 0;
    // A short read may have filled part of value, so 0 is returned explicitly.
    if (!readBlock(&value, sizeof value))
        return 0;
    return value;
}

uint64_t MInstrumentReader::readUInt64()
{
    uint64_t value = 0;
    if (!readBlock(&value, sizeof value))
        return 0;
    return value;
}

bool MInstrumentReader::readBlock(void* destination, std::size_t bytes)
{
    return std::fread(destination, 1, bytes, file) == bytes;
}

int64_t MInstrumentReader::remainingBytes() const
{
    const int64_t at = platform::tellFile(file);
    // A failed tell counts as nothing left, which makes every later plausibleCount return 0.
    return at < 0 ? 0 : std::max<int64_t>(0, fileLength - at);
}

int32_t MInstrumentReader::plausibleCount(int32_t count, int64_t minimumBytes) const
{
    if (count <= 0)
        return 0;
    // For example, a count of 1000 with 100 bytes left at 10 bytes each gives 10. A zero or
    // negative count gives 0.
    return static_cast<int32_t>(std::min<int64_t>(count, remainingBytes() / minimumBytes));
}

juce::Result MInstrumentReader::checkSignature(std::FILE* stream)
{
    char fileMagic[sizeof magic] = {};
    if (std::fread(fileMagic, 1, sizeof fileMagic, stream) != sizeof fileMagic)
        return juce::Result::fail("not an instrument file (too short)");
    if (std::memcmp(fileMagic, magic, sizeof magic) != 0)
        return juce::Result::fail("not an instrument file (no \"OSE \" signature)");
    return juce::Result::ok();
}

juce::Result MInstrumentReader::checkStart(std::FILE* stream, int32_t& version)
{
    if (auto signature = checkSignature(stream); signature.failed())
        return signature;
    int32_t fileVersion = 0;
    if (std::fread(&fileVersion, 1, sizeof fileVersion, stream) != sizeof fileVersion)
        return juce::Result::fail("not an instrument file (too short)");
    if (fileVersion < minimumVersion)
        return juce::Result::fail("the instrument could not be read: file version " + juce::String(fileVersion)
                                  + " is older than this build reads (" + juce::String(minimumVersion) + " and later)");
    version = fileVersion;
    return juce::Result::ok();
}

juce::Result MInstrumentReader::checkFile(const std::string& path)
{
    platform::FileHandle handle(platform::openFileUtf8(path));
    if (handle == nullptr)
        return juce::Result::fail("cannot open the file");
    int32_t version = 0;
    // Uses its own handle and discards the version, so a load's file position is untouched.
    return checkStart(handle.get(), version);
}

juce::Result MInstrumentReader::read(const std::string& path)
{
    platform::FileHandle handle(platform::openFileUtf8(path));
    if (handle == nullptr)
        return juce::Result::fail("cannot open the file");
    file = handle.get();
    // A failed size query counts as an empty file, so all counts cap at 0.
    fileLength = std::max<int64_t>(0, platform::fileSize(file));

    int32_t version = 0;
    if (auto start = checkStart(file, version); start.failed())
        return start;

    // Cleared only after the start check passes, so a rejected file leaves the instrument
    // unchanged.
    instrument.clearInstrument();

    unsigned char embeddedFlag = 0;
    // If this read fails, the flag stays 0 and the load is treated as not embedded.
    readBlock(&embeddedFlag, 1);
    const bool embedded = embeddedFlag != 0;
    instrument.fileVersion = version;
    instrument.embeddedSamples = embedded;
    instrument.name = readFileString(file, nameLimit);
    instrument.vendor = readFileString(file, nameLimit);

    // The settings come in whole or not at all: a file cut inside the block keeps
    // the settings the engine had.
    InstrumentSettings stored;
    if (readBlock(&stored, sizeof stored))
        std::memcpy(&instrument.settings, &stored, sizeof stored);
    // A damaged file must not reach the voices and effects with values they cannot play.
    instrument.settings.sanitize();

    instrument.noteText = readFileString(file, nameLimit);
    const int32_t imageLength = readInt32();
    if (imageLength > 0)
    {
        // Sized to the smaller of the stated length and the bytes left, then shrunk to what fread
        // actually returned.
        instrument.image.assign(static_cast<std::size_t>(std::min<int64_t>(imageLength, remainingBytes())), 0);
        instrument.image.resize(std::fread(instrument.image.data(), 1, instrument.image.size(), file));
    }
    instrument.layout = readFileString(file, layoutLimit);
    // Each reserved string takes at least its NUL byte, so the count is capped at the bytes left.
    // The strings are read only to move past them.
    const int32_t reservedStrings = plausibleCount(readInt32(), 1);
    for (int32_t i = 0; i < reservedStrings; ++i)
        readFileString(file, nameLimit);

    instrument.settings.applyStoredValues();

    instrument.createVoices();

    // Settings are read before any group because readZone sizes embedded sample data from
    // sixteenBitSamples.
    const int32_t groupCount = plausibleCount(readInt32(), minimumGroupBytes);
    bool abandoned = false;
    for (int32_t g = 0; g < groupCount && !abandoned; ++g)
    {
        MGroup& group = instrument.createGroup(readFileString(file, nameLimit));
        GroupRecord record;
        if (readBlock(&record, sizeof record))
            std::memcpy(&group.record, &record, sizeof record);
        group.record.sanitize();

        const int32_t zoneCount = plausibleCount(readInt32(), minimumZoneBytes);
        for (int32_t z = 0; z < zoneCount && !abandoned; ++z)
            readZone(group, z, zoneCount, g, groupCount, path, embedded, abandoned);

        // Runs even when a cancel stopped the zone loop partway, so a partly filled group is still
        // updated.
        group.updateZones();
        if (loadField(group.record.active) == 1)
        {
            storeField(group.record.active, 0);
            instrument.activateGroup(&group);
        }
    }

    // Embedded zones keep the file pointer, so ownership moves to the instrument and the handle
    // does not close it. This happens before the cancel return too.
    if (embedded)
        instrument.adoptSharedFile(handle.release());
    if (abandoned)
        return juce::Result::fail("the load was cancelled");

    // When the file marked no group active, the first group is activated.
    if (instrument.activeGroupList().empty() && instrument.groupCount() > 0)
        instrument.activateGroup(instrument.group(0));
    instrument.selectGroup(0);
    // The new instrument starts from controllers at rest, before anything that
    // follows the load (a host's restore) is applied.
    instrument.resetControllers();
    instrument.applySettings();
    return juce::Result::ok();
}

void MInstrumentReader::readZone(MGroup& group, int zoneIndex, int zoneCount, int groupIndex, int groupCount,
                                 const std::string& instrumentPath, bool embedded, bool& abandoned)
{
    const std::string sampleName = readFileString(file, nameLimit);
    std::string samplePath = sampleName;
    std::unique_ptr<MZone> zone;

    if (embedded)
    {
        // The first zone naming a sample carries its header and data; later ones share it.
        const int64_t behindName = platform::tellFile(file);
        int64_t header = behindName;
        int64_t continuation = behindName;
        const auto known = embeddedSamples.find(sampleName);
        // A repeated sample points at the first occurrence's header. No data follows its name, so
        // continuation stays behindName.
        if (known != embeddedSamples.end())
            header = known->second;
        else
        {
            embeddedSamples.emplace(sampleName, behindName);
            readInt32(); // bytes per sample as the header states it
            readInt32(); // sample rate
            const int64_t channels = readInt32();
            readInt32(); // reserved
            const uint64_t frames = readUInt64();
            // The data's size follows the instrument's sample format.
            const int64_t bytesPerSample = loadField(instrument.settings.sixteenBitSamples) != 0 ? 2 : 4;
            const int64_t room = std::max<int64_t>(0, fileLength - behindName);
            // Example: 1000 frames, 2 channels and 16-bit samples give 4000 bytes, so continuation
            // is behindName + 24 + 4000. If the stated size does not fit, continuation is the file
            // end, and later reads hit EOF.
            const bool fits = channels > 0 && frames <= static_cast<uint64_t>(room)
                              && static_cast<int64_t>(frames) * channels * bytesPerSample <= room;
            continuation = fits ? behindName + embeddedHeaderBytes + static_cast<int64_t>(frames) * channels * bytesPerSample
                                : fileLength;
        }
        zone = std::make_unique<MZone>(instrument, sampleName, file, header);
        // Moves past this sample's header and data to the zone record.
        platform::seekFile(file, continuation);
    }
    else
    {
        samplePath = resolveSamplePath(sampleName, instrumentPath);
        zone = std::make_unique<MZone>(instrument, samplePath, nullptr, 0);
    }

    if (auto* delegate = instrument.delegate())
    {
        // Example: zone 2 of 5 in group 1 of 4 gives 2/5/4 + 1/4 = 0.35.
        const float done = static_cast<float>(zoneIndex) / static_cast<float>(zoneCount) / static_cast<float>(groupCount)
                           + static_cast<float>(groupIndex) / static_cast<float>(groupCount);
        if (!delegate->loadProgress(done, group.name, sampleName))
        {
            // Cancelled before the zone record is read; the zone is dropped with it.
            abandoned = true;
            return;
        }
    }

    zone->sampleName = sampleName;
    if (zone->isLoaded())
    {
        addOpenedZone(group, std::move(zone), embedded);
        return;
    }

    zone.reset();
    auto* delegate = instrument.delegate();
    // The delegate is asked at most maximumLocateFailures times per load. An empty answer, or a
    // path that also fails to open, counts as one failure.
    if (delegate != nullptr && locateFailures < maximumLocateFailures)
    {
        char answer[locateAnswerSize] = {};
        delegate->locateMissingSample(samplePath, answer, locateAnswerSize);
        // Forces termination whatever the delegate wrote.
        answer[locateAnswerSize - 1] = 0;
        if (answer[0] != 0)
        {
            // The position is saved and restored around opening the located sample, so the zone
            // record is still read from here.
            const int64_t recordAt = platform::tellFile(file);
            auto located = std::make_unique<MZone>(instrument, std::string(answer), nullptr, 0);
            platform::seekFile(file, recordAt);
            if (located->isLoaded())
            {
                located->sampleName = sampleName;
                addOpenedZone(group, std::move(located), embedded);
                return;
            }
        }
        ++locateFailures;
    }
    // The zone is recorded as missing, and its record is skipped so the next zone's name is read
    // in place.
    instrument.missingSamples.push_back({ groupIndex, sampleName, samplePath });
    platform::seekFile(file, platform::tellFile(file) + static_cast<int64_t>(sizeof(ZoneRecord)));
}

bool MInstrumentReader::addOpenedZone(MGroup& group, std::unique_ptr<MZone> zone, bool embedded)
{
    ZoneRecord record;
    if (readBlock(&record, sizeof record))
        std::memcpy(&zone->record, &record, sizeof record);
    zone->record.sanitize();
    // Saved because, for embedded zones, the steps below may move the shared file position; it is
    // restored before returning.
    const int64_t behindRecord = platform::tellFile(file);

    // Keeps the zone's bounds within the frames its source holds.
    zone->clampBounds(zone->source()->frameCount());
    if (zone->isStreaming())
        zone->fillPreload();
    if (embedded)
        platform::seekFile(file, behindRecord);
    // read ignores this result.
    return group.addZone(std::move(zone));
}

uint32_t readInstrumentHeader(const std::string& path, bool wantVendor, std::string& text)
{
    platform::FileHandle handle(platform::openFileUtf8(path));
    if (handle == nullptr)
        return 0;
    std::FILE* file = handle.get();

    // The instrument list shows files of any version: only the signature counts here.
    if (MInstrumentReader::checkSignature(file).failed())
        return 0;
    int32_t version = 0;
    // Version and embedded flag are read only to move past them; any file with the signature is
    // accepted.
    std::fread(&version, 1, sizeof version, file);
    unsigned char embedded = 0;
    std::fread(&embedded, 1, 1, file);
    const std::string name = MInstrumentReader::readFileString(file, MInstrumentReader::nameLimit);
    const std::string vendor = MInstrumentReader::readFileString(file, MInstrumentReader::nameLimit);
    // Zero-initialised, so a file cut short before the colour returns colour 0.
    InstrumentSettings settings {};
    std::fread(&settings, 1, sizeof settings, file);
    text = wantVendor ? vendor : name;
    return settings.colour;
}
