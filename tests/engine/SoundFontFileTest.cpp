// The SoundFont reader on a file the fixture writes, and on that file damaged.

#include "SoundFontFixture.h"

#include "engine/SoundFontFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using namespace sf2test;

namespace
{
// The true flag makes the memory stream keep its own copy of the bytes, and the reader takes
// ownership of the stream, so the caller's vector need not outlive the read.
juce::Result readBytes(const Bytes& bytes, SoundFontFile& file)
{
    return file.read(std::make_unique<juce::MemoryInputStream>(bytes.data(), bytes.size(), true));
}

// The offset of the first occurrence of a four-byte tag.
std::size_t find(const Bytes& bytes, const char* tag)
{
    // If the tag is absent, a failure is recorded and 0 is returned, so a damage lambda then
    // writes at the file's start rather than past its end.
    for (std::size_t i = 0; i + 4 <= bytes.size(); ++i)
        if (std::memcmp(bytes.data() + i, tag, 4) == 0)
            return i;
    ADD_FAILURE() << "no " << tag;
    return 0;
}

// Writes v little-endian, the byte order of RIFF sizes, over four bytes that must already exist
// from at onwards.
void set32(Bytes& bytes, std::size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + static_cast<std::size_t>(i)] = uint8_t(v >> (8 * i));
}
} // namespace

TEST(SoundFontFile, ReadsPresetsInstrumentsSamplesAndTheirData)
{
    auto font = standardFixture();
    // With low bytes the fixture also writes an sm24 chunk, which the 24-bit frame checks below
    // need.
    font.lowBytes = true;
    SoundFontFile file;
    ASSERT_TRUE(readBytes(soundFontBytes(font), file).wasOk());
    EXPECT_TRUE(file.warnings().empty());
    EXPECT_EQ(file.name(), "Test Bank");
    EXPECT_EQ(file.engineers(), "Me");
    EXPECT_EQ(file.versionMinor(), 4);

    ASSERT_EQ(file.presets().size(), 2u);
    EXPECT_EQ(file.presets()[0].name, "Drums");
    EXPECT_EQ(file.presets()[0].bank, 128);
    EXPECT_EQ(file.presets()[1].zones.size(), 2u);
    ASSERT_EQ(file.instruments().size(), 2u);
    ASSERT_EQ(file.instruments()[0].zones.size(), 3u);
    EXPECT_EQ(file.instruments()[0].zones[2].modulatorCount, 1);
    EXPECT_EQ(file.instruments()[0].zones[1].generators.back().number, G::sampleID);

    ASSERT_EQ(file.samples().size(), 4u);
    const auto& looped = file.samples()[standard::looped];
    const auto starts = sampleStarts(font);
    EXPECT_EQ(looped.start, starts[standard::looped]);
    EXPECT_EQ(looped.end - looped.start, uint32_t(standard::loopedFrames));
    EXPECT_EQ(looped.loopStart - looped.start, standard::loopStart);
    EXPECT_EQ(looped.pitchCorrection, standard::leadCorrection);
    EXPECT_EQ(file.samples()[standard::left].link, standard::right);

    // 24-bit frames: the word shifted up, its low byte from "sm24".
    ASSERT_TRUE(file.hasLowBytes());
    std::vector<int32_t> frames;
    ASSERT_TRUE(file.readFrames(looped.start, 30, frames).wasOk());
    // With the default low byte 0x5a, a stored word of 100 reads back as 100*256+90 = 25690.
    for (std::size_t n = 0; n < frames.size(); ++n)
        EXPECT_EQ(frames[n], font.samples[0].data[n] * 256 + font.lowByte) << n;

    // Two frames from the last frame run one frame past the data, and a start of UINT32_MAX lies
    // far beyond it; both reads must fail.
    EXPECT_TRUE(file.readFrames(file.sampleDataFrames() - 1, 2, frames).failed());
    EXPECT_TRUE(file.readFrames(UINT32_MAX, 2, frames).failed());
}

// Damage that leaves nothing to read is refused with its reason; damage that spoils
// a part is noted and the rest is read. Nothing is read or allocated beyond the file.
TEST(SoundFontFile, DamagedFilesAreRefusedOrReadInPart)
{
    const Bytes good = soundFontBytes(standardFixture());
    struct Case
    {
        const char* what;
        std::function<void(Bytes&)> damage;
        const char* failure;    // nullptr: read, with a note containing `note`
        const char* note;
    };
    // Offsets follow the fixture's layouts: an 8-byte chunk header, 38-byte phdr records with the
    // bag index at byte 24, 4-byte ibag records and 46-byte shdr records. The phdr case sets the
    // low byte of the second preset's bag index, the ibag case zeroes the third bag's generator
    // index, and 5*46-3 is four samples plus the terminal record, three bytes short.
    const Case cases[] {
        { "empty", [](Bytes& b) { b.clear(); }, "too short", nullptr },
        { "not RIFF", [](Bytes& b) { b[0] = 'X'; }, "not a SoundFont 2 file", nullptr },
        { "a WAVE form", [](Bytes& b) { std::memcpy(b.data() + 8, "WAVE", 4); }, "not a SoundFont 2 file", nullptr },
        { "no pdta", [](Bytes& b) { std::memcpy(b.data() + find(b, "pdta"), "xxxx", 4); }, "no preset data", nullptr },
        { "no smpl", [](Bytes& b) { std::memcpy(b.data() + find(b, "smpl"), "xxxx", 4); }, "no sample data", nullptr },
        { "no shdr", [](Bytes& b) { std::memcpy(b.data() + find(b, "shdr"), "xxxx", 4); }, "'shdr' chunk is missing", nullptr },
        { "cut in the hydra", [](Bytes& b) { b.resize(find(b, "inst")); }, "'inst' chunk is missing", nullptr },
        { "RIFF size beyond the file", [](Bytes& b) { set32(b, 4, 0xfffffff0u); }, nullptr, "read as truncated" },
        { "sample data claims 4 GiB", [](Bytes& b) { set32(b, find(b, "smpl") + 4, 0xfffffff0u); }, nullptr,
          "claims 4294967280 bytes" },
        { "shdr not whole records", [](Bytes& b) { set32(b, find(b, "shdr") + 4, 5 * 46 - 3); }, nullptr,
          "not a whole number of records" },
        { "preset bag index past the table",
          [](Bytes& b) { b[find(b, "phdr") + 8 + 38 + 24] = 0xff; }, nullptr, "outside the zone table" },
        { "instrument generator index going back",
          [](Bytes& b) { b[find(b, "ibag") + 8 + 8] = 0; b[find(b, "ibag") + 8 + 9] = 0; }, nullptr,
          "generators lie outside the table" },
        { "a myriad of empty chunks", [](Bytes& b) {
              // The empty chunks are appended after the pdta list, and the RIFF size is then
              // rewritten so that the reader reaches them.
              for (int i = 0; i < 70000; ++i)
                  putChunk(b, "JUNK", {});
              set32(b, 4, uint32_t(b.size() - 8));
          }, nullptr, "chunks in one list; the rest is ignored" },
        { "short sm24", [](Bytes& b) {
              // The default fixture has no sm24 chunk, so the file is rebuilt with one, and its
              // declared size is then cut to 10 bytes, far fewer than its frames.
              auto font = standardFixture();
              font.lowBytes = true;
              b = soundFontBytes(font);
              set32(b, find(b, "sm24") + 4, 10);
          }, nullptr, "its low bytes are ignored" },
    };
    for (const auto& c : cases)
    {
        // Each case damages a fresh copy of the good file, so no case sees another's damage.
        Bytes bytes = good;
        c.damage(bytes);
        SoundFontFile file;
        const auto result = readBytes(bytes, file);
        if (c.failure != nullptr)
        {
            ASSERT_TRUE(result.failed()) << c.what;
            EXPECT_TRUE(result.getErrorMessage().contains(c.failure)) << c.what << ": " << result.getErrorMessage();
            continue;
        }
        ASSERT_TRUE(result.wasOk()) << c.what << ": " << result.getErrorMessage();
        bool noted = false;
        for (const auto& w : file.warnings())
            noted = noted || w.find(c.note) != std::string::npos;
        EXPECT_TRUE(noted) << c.what;
        // Each frame needs at least two bytes of smpl, so an accepted frame count can never exceed
        // half the damaged file's size.
        EXPECT_LE(uint64_t(file.sampleDataFrames()) * 2, bytes.size()) << c.what;
    }
}

// Every prefix of the file reads or fails cleanly.
TEST(SoundFontFile, EveryTruncationReadsOrFails)
{
    const Bytes good = soundFontBytes(standardFixture());
    // Prefix lengths grow in steps of 7 bytes; a failed read passes as it is, while a successful
    // one must not claim more frames than the prefix holds.
    for (std::size_t length = 0; length < good.size(); length += 7)
    {
        const Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(length));
        SoundFontFile file;
        if (readBytes(cut, file).wasOk())
        {
            EXPECT_LE(uint64_t(file.sampleDataFrames()) * 2, cut.size()) << length;
        }
    }
}
