/*
 * Reads the structure of a SoundFont 2 file through a seekable stream and keeps that stream so
 * sample frames can be read later on request. read() resets the object. readStructure then walks
 * the top-level chunks with forEachChunk to find the INFO, sdta and pdta lists, and it records
 * where the 16-bit sample words and any 24-bit low bytes lie without loading them. readInfo takes
 * the version and the names. readHydra loads the nine hydra sub-chunks into memory and turns their
 * fixed-size records into presets, instruments, zones and sample headers. A fault that spoils only
 * one part is appended to notes, and the read fails only when a needed list or hydra chunk is
 * missing or unreadable.
 */
#include "engine/SoundFontFile.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <utility>

namespace
{
// Every chunk starts with a four-byte tag followed by a four-byte little-endian content size.
constexpr int chunkHeaderBytes = 8;
// INFO strings hold at most 256 bytes; longer ones are cut there.
constexpr int64_t infoStringLimit = 256;
// Preset, instrument and sample records all start with a name field of this many bytes.
constexpr int recordNameBytes = 20;
// Where a preset and an instrument header keep the index of their first zone.
constexpr std::size_t presetBagIndexOffset = 24;
// The instrument header is 22 bytes: a 20-byte name followed by its first zone's index. The preset
// header also keeps program at 20 and bank at 22.
constexpr std::size_t instrumentBagIndexOffset = 20;
// A list holds a handful of chunks; a file of millions of empty ones is not walked to its end.
constexpr int maximumChunks = 65536;
// Sample reads go through a buffer of this many frames.
constexpr uint32_t readBlockFrames = 65536;

// Little-endian; for example, the bytes 0x34 0x12 give 0x1234.
uint16_t u16(const uint8_t* p) noexcept { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t u32(const uint8_t* p) noexcept
{
    // Each byte is widened to 32 bits before shifting, so the top byte cannot shift into the sign
    // bit of an int.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16)
         | (static_cast<uint32_t>(p[3]) << 24);
}
// Compares exactly four bytes, so the tag in the file needs no terminating NUL.
bool tagIs(const uint8_t* p, const char* tag) noexcept { return std::memcmp(p, tag, 4) == 0; }

// Renders a tag for messages, with each non-printable byte shown as '?'.
std::string tagText(const uint8_t* p)
{
    std::string text;
    for (int i = 0; i < 4; ++i)
        text += (p[i] >= 0x20 && p[i] < 0x7f) ? static_cast<char>(p[i]) : '?';
    return text;
}

// A fixed-size name: up to its first NUL, printable ASCII only, trailing blanks removed.
std::string nameText(const uint8_t* p, std::size_t size)
{
    std::string text;
    // Stops at size even when no NUL is present.
    for (std::size_t i = 0; i < size && p[i] != 0; ++i)
        text += (p[i] >= 0x20 && p[i] < 0x7f) ? static_cast<char>(p[i]) : '?';
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

bool readAt(juce::InputStream& in, int64_t position, void* destination, int bytes)
{
    // A failed seek and a short read both give false, so callers treat truncated data as
    // unreadable.
    return in.setPosition(position) && in.read(destination, bytes) == bytes;
}

// Calls visit(tag, content) for each chunk inside [begin, end). A chunk that claims
// more than remains is cut to what remains, with a note.
template <typename Visit>
void forEachChunk(juce::InputStream& in, int64_t begin, int64_t end, std::vector<std::string>& notes, Visit visit)
{
    int64_t at = begin;
    // The walk goes on while a whole header fits; fewer than 8 bytes left before end are ignored.
    for (int visited = 0; at + chunkHeaderBytes <= end; ++visited)
    {
        if (visited == maximumChunks)
        {
            notes.push_back("more than " + std::to_string(maximumChunks) + " chunks in one list; the rest is ignored");
            return;
        }
        std::array<uint8_t, chunkHeaderBytes> head {};
        if (!readAt(in, at, head.data(), chunkHeaderBytes))
        {
            notes.push_back("the file cannot be read at byte " + std::to_string(at));
            return;
        }
        const int64_t content = at + chunkHeaderBytes;
        // The size is held in 64 bits so that end - content and the sums below cannot overflow.
        int64_t size = u32(head.data() + 4);
        // Example: end 100, at 80 gives content 88; a claimed size of 50 exceeds the 12 that
        // remain and is cut to 12.
        if (size > end - content)
        {
            notes.push_back("chunk '" + tagText(head.data()) + "' claims " + std::to_string(size) + " bytes but "
                            + std::to_string(end - content) + " remain; read as truncated");
            size = end - content;
        }
        visit(head.data(), content, size);
        // Chunks with an odd size are followed by one pad byte: content 88 with size 11 puts the
        // next chunk at 100. A pad past end simply ends the loop.
        at = content + size + (size & 1);
    }
}

// A hydra sub-chunk as whole records.
struct Records
{
    // Points into a MemoryBlock owned by readHydra; at() checks no bounds, so callers keep i below
    // count.
    const uint8_t* data = nullptr;
    std::size_t count = 0;
    const uint8_t* at(std::size_t i) const noexcept { return data + i * stride; }
    std::size_t stride = 1;
};
} // namespace

juce::Result SoundFontFile::read(const juce::File& file)
{
    auto stream = std::make_unique<juce::FileInputStream>(file);
    if (stream->failedToOpen())
        return juce::Result::fail(file.getFullPathName() + ": " + stream->getStatus().getErrorMessage());
    return read(std::move(stream));
}

juce::Result SoundFontFile::read(std::unique_ptr<juce::InputStream> stream)
{
    *this = SoundFontFile();
    input = std::move(stream);
    if (input == nullptr)
        return juce::Result::fail("no input");
    // A negative length means the stream cannot tell its size.
    fileSize = input->getTotalLength();
    if (fileSize < 0)
        return juce::Result::fail("the file's size cannot be told");
    return readStructure();
}

juce::Result SoundFontFile::readStructure()
{
    // "RIFF", the form's size, then the form type "sfbk".
    std::array<uint8_t, 12> header {};
    if (fileSize < static_cast<int64_t>(header.size()) || !readAt(*input, 0, header.data(), static_cast<int>(header.size())))
        return juce::Result::fail("too short to be a SoundFont");
    if (!tagIs(header.data(), "RIFF") || !tagIs(header.data() + 8, "sfbk"))
        return juce::Result::fail("not a SoundFont 2 file (no RIFF 'sfbk' header)");

    // The RIFF size counts from after the size field, so the form ends 8 bytes later than it says:
    // a size of 1000 ends at byte 1008.
    int64_t end = chunkHeaderBytes + static_cast<int64_t>(u32(header.data() + 4));
    if (end > fileSize)
    {
        notes.push_back("the RIFF chunk claims " + std::to_string(end) + " bytes but the file holds "
                        + std::to_string(fileSize) + "; read as truncated");
        end = fileSize;
    }

    // An offset of -1 means not found; the first list of each type is kept and later ones are
    // ignored.
    Chunk info, sampleData, hydra;
    forEachChunk(*input, static_cast<int64_t>(header.size()), end, notes, [&](const uint8_t* tag, int64_t content, int64_t size) {
        std::array<uint8_t, 4> type {};
        // Chunks that are not LIST, and lists too small to hold their four-byte type, are skipped.
        if (!tagIs(tag, "LIST") || size < 4 || !readAt(*input, content, type.data(), 4))
            return;
        // The list's content begins after its type.
        const Chunk list { content + 4, size - 4 };
        if (tagIs(type.data(), "INFO") && info.offset < 0)
            info = list;
        else if (tagIs(type.data(), "sdta") && sampleData.offset < 0)
            sampleData = list;
        else if (tagIs(type.data(), "pdta") && hydra.offset < 0)
            hydra = list;
    });

    if (hydra.offset < 0)
        return juce::Result::fail("no preset data (the 'pdta' list is missing)");
    if (sampleData.offset < 0)
        return juce::Result::fail("no sample data (the 'sdta' list is missing)");

    Chunk words, lowBytes;
    forEachChunk(*input, sampleData.offset, sampleData.offset + sampleData.size, notes,
                 [&](const uint8_t* tag, int64_t content, int64_t size) {
                     if (tagIs(tag, "smpl") && words.offset < 0)
                         words = { content, size };
                     else if (tagIs(tag, "sm24") && lowBytes.offset < 0)
                         lowBytes = { content, size };
                 });
    if (words.offset < 0)
        return juce::Result::fail("no sample data (the 'smpl' chunk is missing)");
    dataOffset = words.offset;
    // Two bytes per frame, with an odd trailing byte dropped: 1001 bytes give 500 frames. The
    // count is capped to fit in 32 bits.
    dataFrames = static_cast<uint32_t>(std::min<int64_t>(words.size / 2, UINT32_MAX));
    if (lowBytes.offset >= 0)
    {
        // sm24 holds one byte per frame, so it must have at least dataFrames bytes to be used.
        if (lowBytes.size >= static_cast<int64_t>(dataFrames))
            lowBytesOffset = lowBytes.offset;
        else
            notes.push_back("the 'sm24' chunk is shorter than the sample data; its low bytes are ignored");
    }

    // INFO is optional; without it the names stay empty and the version stays 0.0.
    if (info.offset >= 0)
        readInfo(info);
    return readHydra(hydra);
}

void SoundFontFile::readInfo(const Chunk& list)
{
    forEachChunk(*input, list.offset, list.offset + list.size, notes, [&](const uint8_t* tag, int64_t content, int64_t size) {
        if (tagIs(tag, "ifil") && size >= 4)
        {
            std::array<uint8_t, 4> version {};
            if (readAt(*input, content, version.data(), 4))
            {
                // ifil holds the major version and then the minor, as 16-bit words.
                major = u16(version.data());
                minor = u16(version.data() + 2);
            }
        }
        else if (tagIs(tag, "INAM") || tagIs(tag, "IENG"))
        {
            std::array<uint8_t, infoStringLimit> text {};
            // For example, a 300-byte string reads 256 bytes and a 10-byte one reads 10; nameText
            // then stops at the first NUL.
            const int bytes = static_cast<int>(std::min(size, infoStringLimit));
            if (readAt(*input, content, text.data(), bytes))
                (tagIs(tag, "INAM") ? bankName : bankEngineers) = nameText(text.data(), static_cast<std::size_t>(bytes));
        }
    });
}

bool SoundFontFile::readChunk(const Chunk& chunk, juce::MemoryBlock& out)
{
    // The size was cut to what the file holds, so this allocation is backed by it.
    out.setSize(static_cast<std::size_t>(chunk.size));
    // An empty chunk succeeds without reading. The int cast holds because readHydra refuses chunks
    // larger than the int maximum.
    return chunk.size == 0 || readAt(*input, chunk.offset, out.getData(), static_cast<int>(chunk.size));
}

juce::Result SoundFontFile::readHydra(const Chunk& list)
{
    struct Part
    {
        const char* tag;
        int recordBytes;
    };
    // The order of these rows must match the enum below, because the enum values index parts,
    // bytes, records and found.
    static constexpr std::array<Part, 9> parts { { { "phdr", presetHeaderBytes }, { "pbag", bagBytes },
                                                   { "pmod", modulatorBytes }, { "pgen", generatorBytes },
                                                   { "inst", instrumentHeaderBytes }, { "ibag", bagBytes },
                                                   { "imod", modulatorBytes }, { "igen", generatorBytes },
                                                   { "shdr", sampleHeaderBytes } } };
    enum { phdr, pbag, pmod, pgen, inst, ibag, imod, igen, shdr };
    // bytes owns each loaded chunk; records only point into it, so both live only for the rest of
    // this function.
    std::array<juce::MemoryBlock, parts.size()> bytes;
    std::array<Records, parts.size()> records {};
    // Only the first chunk of each tag is taken; later duplicates are ignored.
    std::array<bool, parts.size()> found {};

    juce::String failure;
    forEachChunk(*input, list.offset, list.offset + list.size, notes, [&](const uint8_t* tag, int64_t content, int64_t size) {
        for (std::size_t i = 0; i < parts.size(); ++i)
        {
            const Part& part = parts[i];
            if (!tagIs(tag, part.tag) || found[i])
                continue;
            // Chunks are at most 4 GiB; an int read of one that large is refused here.
            if (size > std::numeric_limits<int>::max() || !readChunk({ content, size }, bytes[i]))
            {
                // Returning ends only this chunk's visit. Later chunks are still walked, and the
                // failure is reported after the walk.
                failure = juce::String("the '") + part.tag + "' chunk cannot be read";
                return;
            }
            found[i] = true;
            // For example, a 10-byte pgen chunk gives 2 records and ignores the 2 bytes left over.
            if (size % part.recordBytes != 0)
                notes.push_back(std::string("the '") + part.tag + "' chunk is not a whole number of records; the rest is ignored");
            records[i] = { static_cast<const uint8_t*>(bytes[i].getData()), static_cast<std::size_t>(size / part.recordBytes),
                           static_cast<std::size_t>(part.recordBytes) };
        }
    });
    if (failure.isNotEmpty())
        return juce::Result::fail(failure);
    // pmod and imod are not required, since zones may have no modulators.
    for (int required : { phdr, pbag, pgen, inst, ibag, igen, shdr })
        if (records[static_cast<std::size_t>(required)].count == 0)
            return juce::Result::fail(juce::String("the '") + parts[static_cast<std::size_t>(required)].tag + "' chunk is missing or empty");
    // The last record is the terminal one, so at least two are needed for one preset.
    if (records[phdr].count < 2)
        return juce::Result::fail("the file has no presets");

    // Each list ends with a terminal record whose index closes the list before it.
    // Indexes only ever grow; a zone list that goes back or beyond its table is
    // skipped, so no record is ever read twice.
    struct ZoneReader
    {
        const Records& headers;
        std::size_t bagIndexOffset;  // where a header keeps the index of its first zone
        const Records& bags;
        const Records& generators;
        const Records& modulators;
        std::vector<std::string>& notes;
        // Each cursor holds the end of the last accepted range, so a range that starts below it is
        // refused. Lists must therefore come in ascending order.
        std::size_t bagCursor = 0, generatorCursor = 0;

        std::vector<Zone> zones(std::size_t first, std::size_t next, const std::string& owner)
        {
            std::vector<Zone> out;
            // Bag b + 1 is read to close bag b, so next must itself be a real bag. With 5 bags,
            // next 4 is accepted and next 5 is refused.
            if (first < bagCursor || next < first || next >= bags.count)
            {
                notes.push_back(owner + ": its zone list lies outside the zone table; skipped");
                return out;
            }
            // The cursor moves before the zones are checked, so a skipped generator range does not
            // move it back.
            bagCursor = next;
            for (std::size_t b = first; b < next; ++b)
            {
                // A bag holds its first generator index and then its first modulator index; the
                // following bag's indexes close both ranges.
                const std::size_t genFirst = u16(bags.at(b)), genNext = u16(bags.at(b + 1));
                const std::size_t modFirst = u16(bags.at(b) + 2), modNext = u16(bags.at(b + 1) + 2);
                // genNext is an exclusive end, so it may equal generators.count.
                if (genFirst < generatorCursor || genNext < genFirst || genNext > generators.count)
                {
                    notes.push_back(owner + ", zone " + std::to_string(b - first) + ": its generators lie outside the table; skipped");
                    continue;
                }
                generatorCursor = genNext;
                Zone zone;
                zone.generators.reserve(genNext - genFirst);
                for (std::size_t g = genFirst; g < genNext; ++g)
                    zone.generators.push_back({ u16(generators.at(g)), u16(generators.at(g) + 2) });
                if (modNext > modFirst)
                    zone.modulatorCount = static_cast<int>(std::min(modNext, modulators.count) - std::min(modFirst, modulators.count));
                out.push_back(std::move(zone));
            }
            return out;
        }

        // The headers before the terminal one, which closes the last zone list.
        std::size_t headerCount() const noexcept { return headers.count > 0 ? headers.count - 1 : 0; }

        // Header h's zones: from its own first zone up to the next header's.
        std::vector<Zone> zonesOf(std::size_t h, const std::string& owner)
        {
            // Reading header h + 1 stays inside the table because h is below headerCount().
            return zones(u16(headers.at(h) + bagIndexOffset), u16(headers.at(h + 1) + bagIndexOffset), owner);
        }
    };

    ZoneReader presetZones { records[phdr], presetBagIndexOffset, records[pbag], records[pgen], records[pmod], notes };
    for (std::size_t p = 0; p < presetZones.headerCount(); ++p)
    {
        const uint8_t* record = records[phdr].at(p);
        Preset preset;
        preset.name = nameText(record, recordNameBytes);
        // The program number is at byte 20 and the bank at byte 22 of the 38-byte preset header.
        preset.program = u16(record + 20);
        preset.bank = u16(record + 22);
        preset.zones = presetZones.zonesOf(p, "preset " + std::to_string(preset.bank) + ":" + std::to_string(preset.program));
        presetList.push_back(std::move(preset));
    }

    ZoneReader instrumentZones { records[inst], instrumentBagIndexOffset, records[ibag], records[igen], records[imod], notes };
    for (std::size_t i = 0; i < instrumentZones.headerCount(); ++i)
    {
        Instrument instrument;
        instrument.name = nameText(records[inst].at(i), recordNameBytes);
        // Instruments are named by index as well as by name, since names may repeat or be empty.
        instrument.zones = instrumentZones.zonesOf(i, "instrument " + std::to_string(i) + " \"" + instrument.name + "\"");
        instrumentList.push_back(std::move(instrument));
    }

    const Records& sampleHeaders = records[shdr];
    // The last sample header is the terminal one and is not taken as a sample.
    for (std::size_t s = 0; s + 1 < sampleHeaders.count; ++s)
    {
        const uint8_t* record = sampleHeaders.at(s);
        Sample sample;
        sample.name = nameText(record, recordNameBytes);
        // The sample header layout after the name: start, end, loop start and loop end as 32-bit
        // frame numbers at 20 to 35, then the rate at 36.
        sample.start = u32(record + 20);
        sample.end = u32(record + 24);
        sample.loopStart = u32(record + 28);
        sample.loopEnd = u32(record + 32);
        sample.sampleRate = u32(record + 36);
        sample.originalPitch = record[40];
        // The pitch correction byte is signed.
        sample.pitchCorrection = static_cast<int8_t>(record[41]);
        sample.link = u16(record + 42);
        sample.type = u16(record + 44);
        sampleList.push_back(std::move(sample));
    }
    return juce::Result::ok();
}

juce::Result SoundFontFile::readFrames(uint32_t first, uint32_t count, std::vector<int32_t>& out) const
{
    // The sum is formed in 64 bits so it cannot wrap: first 4,000,000,000 plus count 1,000,000,000
    // is refused rather than wrapping below dataFrames.
    if (input == nullptr || static_cast<uint64_t>(first) + count > dataFrames)
        return juce::Result::fail("frames " + juce::String(first) + ".." + juce::String(static_cast<juce::uint64>(first) + count)
                                  + " lie outside the sample data (" + juce::String(dataFrames) + " frames)");
    out.assign(count, 0);
    // The buffer holds one block of words at 2 bytes per frame and is reused for the low bytes,
    // which need only 1 byte per frame.
    std::vector<uint8_t> buffer(static_cast<std::size_t>(std::min(count, readBlockFrames)) * 2);
    for (uint32_t done = 0; done < count;)
    {
        const uint32_t n = std::min(count - done, readBlockFrames);
        // first + done fits in 32 bits because it never exceeds first + count, which was checked
        // against dataFrames.
        if (!readAt(*input, dataOffset + 2 * static_cast<int64_t>(first + done), buffer.data(), static_cast<int>(n * 2)))
            return juce::Result::fail("the sample data cannot be read");
        for (uint32_t i = 0; i < n; ++i)
            out[done + i] = static_cast<int32_t>(static_cast<int16_t>(u16(buffer.data() + 2 * i))) * 256;
        if (lowBytesOffset >= 0)
        {
            // The low bytes sit one per frame, at lowBytesOffset plus the frame index.
            if (!readAt(*input, lowBytesOffset + first + done, buffer.data(), static_cast<int>(n)))
                return juce::Result::fail("the 24-bit sample data cannot be read");
            for (uint32_t i = 0; i < n; ++i)
                out[done + i] |= buffer[i];
        }
        done += n;
    }
    return juce::Result::ok();
}

std::vector<const SoundFontFile::Preset*> SoundFontFile::presetsInOrder() const
{
    // The pointers point into presetList, so they stay valid only until the next read().
    std::vector<const Preset*> ordered;
    ordered.reserve(presetList.size());
    for (const auto& preset : presetList)
        ordered.push_back(&preset);
    std::stable_sort(ordered.begin(), ordered.end(), [](const Preset* a, const Preset* b) {
        return std::pair(a->bank, a->program) < std::pair(b->bank, b->program);
    });
    return ordered;
}
