/*
 * Builds WAVE files byte by byte for the pack tests and takes packed instrument files apart again.
 * The put helpers append little-endian values, four-byte tags and padded RIFF chunks, which
 * waveBytes assembles into a "fmt " chunk, optional "smpl" and "inst" chunks and a "data" chunk
 * whose size field may be overstated. ByteWalker reads values, byte runs and zero-terminated
 * strings from its own copy of a file and throws on any read past the end; parseInstrument drives
 * it in file order.
 */
#pragma once

// Builders and a byte walker for the kx17 pack tests: WAVE files written byte by
// byte, and an instrument file taken apart section by section.

#include "engine/GroupRecord.h"
#include "engine/InstrumentSettings.h"
#include "engine/ZoneRecord.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace packtest
{
using Bytes = std::vector<uint8_t>;

// Low byte first and only the low 16 bits, so 0x1234 becomes 34 12.
inline void put16(Bytes& b, uint32_t v) { b.push_back(uint8_t(v)); b.push_back(uint8_t(v >> 8)); }
inline void put32(Bytes& b, uint32_t v) { put16(b, v & 0xffff); put16(b, v >> 16); }
inline void putTag(Bytes& b, const char* tag) { b.insert(b.end(), tag, tag + 4); }

// claimedSize replaces only the size field; the content is written in full either way, so a test
// can make a chunk claim more bytes than it has.
inline void putChunk(Bytes& b, const char* tag, const Bytes& content, std::optional<uint32_t> claimedSize = {})
{
    putTag(b, tag);
    put32(b, claimedSize.value_or(uint32_t(content.size())));
    b.insert(b.end(), content.begin(), content.end());
    // RIFF pads an odd-sized chunk with one zero byte that its size field leaves out, so the
    // 7-byte "inst" chunk takes 8 + 7 + 1 = 16 bytes.
    if (content.size() % 2 != 0)
        b.push_back(0);
}

struct SmplChunk
{
    uint32_t unityNote = 60;
    std::vector<std::pair<uint32_t, uint32_t>> loops; // start, end
};

struct WaveFixture
{
    int channels = 1;
    int bits = 16;
    int formatTag = 1;
    int sampleRate = 44100;
    Bytes data {};                         // the "data" chunk's content
    std::optional<SmplChunk> smpl {};
    std::optional<uint32_t> instBaseNote {}; // an "inst" chunk after "smpl"
    std::optional<uint32_t> claimedDataSize {};
};

inline Bytes waveBytes(const WaveFixture& spec)
{
    Bytes fmt;
    // Stereo 16-bit gives 4-byte frames and a byte rate of 44100 * 4 = 176400.
    const int frameBytes = spec.channels * spec.bits / 8;
    put16(fmt, uint32_t(spec.formatTag));
    put16(fmt, uint32_t(spec.channels));
    put32(fmt, uint32_t(spec.sampleRate));
    put32(fmt, uint32_t(spec.sampleRate * frameBytes));
    put16(fmt, uint32_t(frameBytes));
    put16(fmt, uint32_t(spec.bits));

    Bytes body { 'W', 'A', 'V', 'E' };
    putChunk(body, "fmt ", fmt);
    if (spec.smpl)
    {
        Bytes smpl;
        // Nine 32-bit header words, with the unity note fourth and the loop count eighth; the
        // chunk is 36 bytes plus 24 for each loop.
        for (uint32_t v : { 0u, 0u, 22675u, spec.smpl->unityNote, 0u, 0u, 0u, uint32_t(spec.smpl->loops.size()), 0u })
            put32(smpl, v);
        // Each loop is six words, with its start and end in the third and fourth.
        for (auto [start, end] : spec.smpl->loops)
            for (uint32_t v : { 0u, 0u, start, end, 0u, 0u })
                put32(smpl, v);
        putChunk(body, "smpl", smpl);
    }
    if (spec.instBaseNote)
        putChunk(body, "inst", { uint8_t(*spec.instBaseNote), 0, 0, 0, 127, 0, 127 });
    putChunk(body, "data", spec.data, spec.claimedDataSize);

    Bytes file { 'R', 'I', 'F', 'F' };
    // Counts the WAVE tag and every chunk, but not the 8-byte RIFF header.
    put32(file, uint32_t(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

inline Bytes pcm16(std::initializer_list<int16_t> samples)
{
    Bytes b;
    for (auto s : samples)
        put16(b, uint16_t(s));
    return b;
}

inline void writeFile(const juce::File& file, const Bytes& bytes)
{
    file.getParentDirectory().createDirectory();
    ASSERT_TRUE(file.replaceWithData(bytes.data(), bytes.size())) << file.getFullPathName();
}

// An instrument file taken apart in file order. Embedded sample headers are
// expected where the file format puts them: the first time a name occurs.
struct ParsedInstrument
{
    struct EmbeddedSample
    {
        int32_t bytesPerSample, sampleRate, channels, reserved;
        uint64_t frames;
        Bytes data;
    };
    struct Zone
    {
        std::string sampleName;
        std::optional<EmbeddedSample> embedded;
        ZoneRecord record;
    };
    struct Group
    {
        std::string name;
        GroupRecord record;
        std::vector<Zone> zones;
    };

    std::string magic;
    int32_t version = 0;
    uint8_t embeddedFlag = 0;
    std::string name, vendor, noteText, layout;
    InstrumentSettings settings;
    Bytes image;
    int32_t reservedCount = -1;
    std::vector<Group> groups;
    bool endsExactly = false;   // every byte was accounted for
};

class ByteWalker
{
public:
    explicit ByteWalker(const juce::MemoryBlock& block)
        : bytes(static_cast<const uint8_t*>(block.getData()), static_cast<const uint8_t*>(block.getData()) + block.getSize())
    {
    }

    template <typename T>
    T read()
    {
        T value {};
        // Throws before moving, so position never passes the end; memcpy reads a value at any
        // offset regardless of alignment.
        if (position + sizeof(T) > bytes.size())
            throw std::runtime_error("read past the end");
        std::memcpy(&value, bytes.data() + position, sizeof(T));
        position += sizeof(T);
        return value;
    }

    Bytes take(size_t count)
    {
        if (position + count > bytes.size())
            throw std::runtime_error("read past the end");
        Bytes out(bytes.begin() + long(position), bytes.begin() + long(position + count));
        position += count;
        return out;
    }

    // Reads up to a zero byte, which is consumed but not kept; if no zero byte comes before the
    // end, it throws.
    std::string string()
    {
        std::string out;
        for (char c; (c = read<char>()) != 0;)
            out += c;
        return out;
    }

    bool atEnd() const { return position == bytes.size(); }

private:
    Bytes bytes;
    size_t position = 0;
};

inline ParsedInstrument parseInstrument(const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData(block);
    ByteWalker in(block);
    ParsedInstrument p;
    auto magic = in.take(4);
    p.magic.assign(magic.begin(), magic.end());
    p.version = in.read<int32_t>();
    p.embeddedFlag = in.read<uint8_t>();
    p.name = in.string();
    p.vendor = in.string();
    p.settings = in.read<InstrumentSettings>();
    p.noteText = in.string();
    p.image = in.take(size_t(in.read<int32_t>()));
    p.layout = in.string();
    p.reservedCount = in.read<int32_t>();
    std::set<std::string> seen;
    // Group and zone counts are read once at the start of their loops; a count of zero or less
    // reads nothing more.
    for (int32_t g = 0, groups = in.read<int32_t>(); g < groups; ++g)
    {
        ParsedInstrument::Group group;
        group.name = in.string();
        group.record = in.read<GroupRecord>();
        for (int32_t z = 0, zones = in.read<int32_t>(); z < zones; ++z)
        {
            ParsedInstrument::Zone zone;
            zone.sampleName = in.string();
            // insert reports true only for a name not yet in seen, so a header and its data are
            // read once per name and later zones go straight to their record.
            if (p.embeddedFlag != 0 && seen.insert(zone.sampleName).second)
            {
                ParsedInstrument::EmbeddedSample e;
                e.bytesPerSample = in.read<int32_t>();
                e.sampleRate = in.read<int32_t>();
                e.channels = in.read<int32_t>();
                e.reserved = in.read<int32_t>();
                e.frames = in.read<uint64_t>();
                // Three stereo 16-bit frames give 3 * 2 * 2 = 12 bytes.
                e.data = in.take(size_t(e.frames) * size_t(e.channels) * size_t(e.bytesPerSample));
                zone.embedded = e;
            }
            zone.record = in.read<ZoneRecord>();
            group.zones.push_back(zone);
        }
        p.groups.push_back(group);
    }
    p.endsExactly = in.atEnd();
    return p;
}

// Scans the bytes from offset from to the end of the record; a from at or past the record's size
// gives true.
template <typename Record>
bool reservedBytesAreZero(const Record& record, size_t from)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
    for (size_t i = from; i < sizeof(Record); ++i)
        if (bytes[i] != 0)
            return false;
    return true;
}
} // namespace packtest
