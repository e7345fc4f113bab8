// kx17 pack: the JSON form of the records and the instrument files it writes.

#include "PackFixtures.h"
#include "kx17/Commands.h"
#include "import/RecordJson.h"
#include "resources/DefaultLayout.h"

#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace packtest;
namespace RecordJson = kx17::RecordJson;

namespace
{
// ---------------------------------------------------------------------------
// Record tables

struct TableCase
{
    const char* record;
    std::span<const RecordJson::Field> fields;
    size_t size;
    std::vector<std::pair<size_t, size_t>> reserved; // [from, to)
};

// Reserved ranges are half-open byte spans that no field may touch; ZoneRecord's starts at its
// reserved108 member.
std::vector<TableCase> tableCases()
{
    return {
        { "InstrumentSettings", RecordJson::settingsFields(), sizeof(InstrumentSettings), { { 88, 92 }, { 192, 592 } } },
        { "GroupRecord", RecordJson::groupFields(), sizeof(GroupRecord), { { 96, 580 } } },
        { "ZoneRecord", RecordJson::zoneFields(), sizeof(ZoneRecord), { { offsetof(ZoneRecord, reserved108), 608 } } },
    };
}

// A uint64 field spans 8 bytes and every other type spans 4.
size_t fieldSize(const RecordJson::Field& field)
{
    return field.type == RecordJson::FieldType::uint64 ? 8 : 4;
}

// A forgotten or doubled field shows up as a byte covered zero or two times.
TEST(RecordJsonTest, TablesCoverEveryByteButTheReservedOnesExactlyOnce)
{
    for (const auto& c : tableCases())
    {
        std::vector<int> cover(c.size, 0);
        for (const auto& field : c.fields)
        {
            // Fields must sit at a multiple of their own size, e.g. a uint64 at offset 8 or 16 but
            // not at 12.
            EXPECT_EQ(field.offset % fieldSize(field), 0u) << c.record << "." << field.name;
            // The i < c.size bound keeps a field that runs past the record from indexing outside
            // cover; its bytes inside the record are still counted.
            for (size_t i = field.offset; i < field.offset + fieldSize(field) && i < c.size; ++i)
                ++cover[i];
        }
        for (auto [from, to] : c.reserved)
            for (size_t i = from; i < to; ++i)
                ++cover[i];
        // ASSERT stops at the first byte covered zero times or several times, naming the record
        // and the byte.
        for (size_t i = 0; i < c.size; ++i)
            ASSERT_EQ(cover[i], 1) << c.record << " byte " << i;
    }
}

// The record is zeroed first, so reserved bytes and padding still match in a memcmp after a round
// trip.
template <typename Record>
Record recordWithDistinctValues(std::span<const RecordJson::Field> fields)
{
    Record record;
    std::memset(&record, 0, sizeof record);
    auto* bytes = reinterpret_cast<uint8_t*>(&record);
    for (size_t i = 0; i < fields.size(); ++i)
    {
        const auto& field = fields[i];
        // A pair holds one value in both fields.
        const size_t n = field.pairedWith != nullptr ? i / 2 : i;
        switch (field.type)
        {
            // Worked values for n = 0: int32 -1000, uint32 0xf0000000, float -6.9, uint64 2^40;
            // the uint64 value does not fit in 32 bits, so it passes only if its upper bytes
            // survive.
            case RecordJson::FieldType::int32: { int32_t v = -1000 * int32_t(n + 1); std::memcpy(bytes + field.offset, &v, 4); break; }
            case RecordJson::FieldType::uint32: { uint32_t v = 0xf0000000u + uint32_t(n); std::memcpy(bytes + field.offset, &v, 4); break; }
            case RecordJson::FieldType::float32: { float v = 0.1f * float(n + 1) - 7.0f; std::memcpy(bytes + field.offset, &v, 4); break; }
            case RecordJson::FieldType::uint64: { uint64_t v = (uint64_t(1) << 40) + n; std::memcpy(bytes + field.offset, &v, 8); break; }
        }
    }
    return record;
}

template <typename Record>
void expectRoundTrip(std::span<const RecordJson::Field> fields)
{
    // Printed to JSON text, parsed back and applied to a zeroed copy, so both toVar and apply must
    // handle every field for the bytes to compare equal.
    const auto original = recordWithDistinctValues<Record>(fields);
    const auto text = juce::JSON::toString(RecordJson::toVar(original));
    Record copy;
    std::memset(&copy, 0, sizeof copy);
    const auto applied = RecordJson::apply(juce::JSON::parse(text), copy);
    ASSERT_TRUE(applied.wasOk()) << applied.getErrorMessage();
    EXPECT_EQ(std::memcmp(&original, &copy, sizeof copy), 0) << text;
}

TEST(RecordJsonTest, EveryFieldSurvivesPrintingAndApplying)
{
    expectRoundTrip<InstrumentSettings>(RecordJson::settingsFields());
    expectRoundTrip<GroupRecord>(RecordJson::groupFields());
    expectRoundTrip<ZoneRecord>(RecordJson::zoneFields());
}

TEST(RecordJsonTest, PrintsFloatsShortAndHugeFramesAsText)
{
    auto group = GroupRecord::makeNew();
    group.gainDb = 0.7f;
    // 0.7f is printed as 0.7, not as the longer decimal of its double value.
    EXPECT_EQ(juce::JSON::toString(RecordJson::toVar(group)["gainDb"]), "0.7");

    auto zone = ZoneRecord::makeNew();
    // The largest uint64 is beyond what a JSON number (a double) holds exactly, so it is printed
    // as a decimal string and read back from one.
    zone.endFrame = ~uint64_t(0);
    const auto printed = RecordJson::toVar(zone);
    EXPECT_EQ(printed["endFrame"].toString(), "18446744073709551615");
    auto back = ZoneRecord::makeNew();
    ASSERT_TRUE(RecordJson::apply(printed, back).wasOk());
    EXPECT_EQ(back.endFrame, ~uint64_t(0));
}

TEST(RecordJsonTest, EitherNameOfASettingsPairWritesBoth)
{
    auto settings = InstrumentSettings::makeNew();
    // voiceCount and preloadSetting each name one side of a pair; the checks below show that both
    // sides receive the value.
    ASSERT_TRUE(RecordJson::apply(juce::JSON::parse(R"({"voiceCount": 8, "preloadSetting": 1024})"), settings).wasOk());
    EXPECT_EQ(settings.voiceCount, 8);
    EXPECT_EQ(settings.voiceCountSetting, 8);
    EXPECT_EQ(settings.preloadFrames, 1024);
    EXPECT_EQ(settings.preloadSetting, 1024);
}

TEST(RecordJsonTest, RefusesBadObjectsAndLeavesTheRecordAlone)
{
    struct Case { const char* json; const char* mentions; };
    // Wrong-case keys, wrong JSON types, a fraction, 2147483648 (one past the int32 maximum), 1e39
    // (beyond float range), a negative or non-numeric uint64, an unknown key after a valid one,
    // and an array instead of an object.
    const Case cases[] = {
        { R"({"lowkey": 3})", "unknown field \"lowkey\"" },
        { R"({"lowKey": true})", "\"lowKey\"" },
        { R"({"lowKey": "3"})", "\"lowKey\"" },
        { R"({"lowKey": 1.5})", "\"lowKey\"" },
        { R"({"lowKey": 2147483648})", "\"lowKey\"" },
        { R"({"gainDb": "loud"})", "\"gainDb\"" },
        { R"({"gainDb": 1e39})", "\"gainDb\"" },
        { R"({"endFrame": -1})", "\"endFrame\"" },
        { R"({"endFrame": "12x"})", "\"endFrame\"" },
        { R"({"rootKey": 60, "bogus": 1})", "\"bogus\"" },
        { R"([1, 2])", "object" },
    };
    for (const auto& c : cases)
    {
        auto record = ZoneRecord::makeNew();
        const auto before = record;
        // Each case must fail with a one-line message naming the key and leave the record byte for
        // byte as it was; the bogus case shows that a valid rootKey given alongside it is not
        // written either.
        const auto result = RecordJson::apply(juce::JSON::parse(c.json), record);
        ASSERT_TRUE(result.failed()) << c.json;
        EXPECT_TRUE(result.getErrorMessage().contains(c.mentions)) << c.json << " -> " << result.getErrorMessage();
        EXPECT_FALSE(result.getErrorMessage().containsChar('\n'));
        EXPECT_EQ(std::memcmp(&record, &before, sizeof record), 0) << c.json;
    }

    auto settings = InstrumentSettings::makeNew();
    // colour is a uint32, so -1 and 2^32 fall just outside its range, while 4294967295 is the
    // largest value accepted.
    EXPECT_TRUE(RecordJson::apply(juce::JSON::parse(R"({"colour": -1})"), settings).failed());
    EXPECT_TRUE(RecordJson::apply(juce::JSON::parse(R"({"colour": 4294967296})"), settings).failed());
    // Giving the two sides of a pair different values is refused, and the message names the pair.
    EXPECT_TRUE(RecordJson::apply(juce::JSON::parse(R"({"voiceCount": 8, "voiceCountSetting": 9})"), settings)
                    .getErrorMessage().contains("voiceCount"));
    EXPECT_TRUE(RecordJson::apply(juce::JSON::parse(R"({"colour": 4294967295, "velocityCurve": 2.0})"), settings).wasOk());
    EXPECT_EQ(settings.colour, 0xffffffffu);
}

// ---------------------------------------------------------------------------
// Packing

class PackTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // createTempFile names a file that does not yet exist; it is made a folder here, with the
        // output in its own out subfolder so a failing test can count what remains there.
        folder = juce::File::createTempFile("kx17-pack");
        ASSERT_TRUE(folder.createDirectory());
        output = folder.getChildFile("out/instrument.ose");
        output.getParentDirectory().createDirectory();
    }

    void TearDown() override { folder.deleteRecursively(); }

    void writeWave(const char* relativePath, const WaveFixture& spec) { writeFile(folder.getChildFile(relativePath), waveBytes(spec)); }

    // Runs "kx17 pack" on the JSON text; the standard error text goes to lastError.
    int pack(const juce::String& json, bool embed = false)
    {
        const auto description = folder.getChildFile("description.json");
        description.replaceWithText(json);
        // Both paths are absolute, and runPack is called in-process rather than as a separate
        // command.
        kx17::Arguments arguments { description.getFullPathName().toStdString(), "-o", output.getFullPathName().toStdString() };
        if (embed)
            arguments.push_back("--embed");
        // Standard error is captured around the call so tests can check the one-line messages.
        testing::internal::CaptureStderr();
        const int status = kx17::runPack(arguments);
        lastError = testing::internal::GetCapturedStderr();
        return status;
    }

    ParsedInstrument packAndParse(const juce::String& json, bool embed = false)
    {
        // A nonzero status is only a test failure; parsing still runs on whatever is at the output
        // path.
        EXPECT_EQ(pack(json, embed), 0) << lastError;
        return parseInstrument(output);
    }

    juce::File folder, output;
    std::string lastError;
};

TEST_F(PackTest, WritesEverySectionOfAFileInstrument)
{
    writeWave("samples/c4.wav", { .data = pcm16({ 1, 2, 3, 4, 5 }) });
    writeWave("out/local/d4.wav", { .channels = 2, .data = pcm16({ 1, 2, 3, 4 }) });
    folder.getChildFile("layout.xml").replaceWithText("<Player w=\"400\"/>");
    juce::MemoryOutputStream pngStream;
    // A 4 by 3 transparent ARGB picture encoded as PNG; its bytes must come back unchanged as the
    // image section.
    ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(juce::Image(juce::Image::ARGB, 4, 3, true), pngStream));
    const Bytes png(static_cast<const uint8_t*>(pngStream.getData()),
                    static_cast<const uint8_t*>(pngStream.getData()) + pngStream.getDataSize());
    writeFile(folder.getChildFile("panel.png"), png);

    const auto p = packAndParse(R"({
        "name": "Piano", "vendor": "Me", "version": 201, "noteText": "soft",
        "layout": "layout.xml", "background": "panel.png",
        "settings": { "voiceCount": 64, "gainDb": -6.5, "colour": 4278190335 },
        "groups": [
          { "name": "Keys", "record": { "trigger": 2, "gainDb": -3 },
            "zones": [ { "sampleName": "samples/c4.wav", "record": { "lowKey": 40, "highKey": 50, "fineTuneCents": 12.5 } },
                       { "sampleName": "out/local/d4.wav" } ] },
          { "name": "Empty" } ] })");

    EXPECT_EQ(p.magic, "OSE ");
    EXPECT_EQ(p.version, 201);
    EXPECT_EQ(p.embeddedFlag, 0);
    EXPECT_EQ(p.name, "Piano");
    EXPECT_EQ(p.vendor, "Me");
    EXPECT_EQ(p.noteText, "soft");
    EXPECT_EQ(p.image, png);
    EXPECT_EQ(p.layout, "<Player w=\"400\"/>");
    EXPECT_EQ(p.reservedCount, 0);
    EXPECT_TRUE(p.endsExactly);

    // Settings not given keep a new instrument's values; a pair is written whole.
    auto expected = InstrumentSettings::makeNew();
    // Setting voiceCount alone also sets voiceCountSetting, and colour 4278190335 is 0xff0000ff.
    expected.voiceCount = expected.voiceCountSetting = 64;
    expected.gainDb = -6.5f;
    expected.colour = 0xff0000ffu;
    EXPECT_EQ(std::memcmp(&p.settings, &expected, sizeof expected), 0);

    ASSERT_EQ(p.groups.size(), 2u);
    EXPECT_EQ(p.groups[0].name, "Keys");
    EXPECT_EQ(p.groups[0].record.trigger, 2);
    EXPECT_EQ(p.groups[0].record.gainDb, -3.0f);
    // highKey and attackScale were not given, so they keep a new group's values.
    EXPECT_EQ(p.groups[0].record.highKey, 127);
    EXPECT_EQ(p.groups[0].record.attackScale, 1.0f);
    EXPECT_TRUE(reservedBytesAreZero(p.groups[0].record, 96));
    EXPECT_EQ(p.groups[1].name, "Empty");
    EXPECT_TRUE(p.groups[1].zones.empty());

    ASSERT_EQ(p.groups[0].zones.size(), 2u);
    const auto& c4 = p.groups[0].zones[0];
    // Stored sample names are relative to the output's folder and use backslashes: samples/c4.wav
    // seen from out/ becomes ..\samples\c4.wav, and out/local/d4.wav becomes local\d4.wav.
    EXPECT_EQ(c4.sampleName, "..\\samples\\c4.wav");
    EXPECT_FALSE(c4.embedded);
    EXPECT_EQ(c4.record.lowKey, 40);
    EXPECT_EQ(c4.record.highKey, 50);
    EXPECT_EQ(c4.record.fineTuneCents, 12.5f);
    // endFrame is the last frame: five mono samples give frames 0 to 4, and four stereo samples
    // give two frames, so d4's endFrame is 1.
    EXPECT_EQ(c4.record.endFrame, 4u);
    EXPECT_TRUE(reservedBytesAreZero(c4.record, offsetof(ZoneRecord, reserved108)));
    EXPECT_EQ(p.groups[0].zones[1].sampleName, "local\\d4.wav");
    EXPECT_EQ(p.groups[0].zones[1].record.endFrame, 1u);
}

TEST_F(PackTest, ZoneDefaultsComeFromTheWaveFile)
{
    struct Case { const char* file; std::optional<SmplChunk> smpl; std::optional<uint32_t> inst; int32_t rootKey; int32_t loopMode; uint64_t loopStart, loopEnd; };
    // Each file holds ten mono frames, so endFrame is 9 and without a loop the loop spans 0 to 9.
    // Only the low byte of unity note 0x145 is kept, giving root key 0x45, and only the first of
    // the two loops is used.
    const Case cases[] = {
        { "plain.wav", {}, {}, 60, ZoneRecord::PlayToEnd, 0, 9 },
        { "unity.wav", SmplChunk { 62, {} }, {}, 62, ZoneRecord::PlayToEnd, 0, 9 },
        // "smpl" names the loop's last frame; the zone's loop end is the frame after it.
        { "loop.wav", SmplChunk { 0x145, { { 2, 7 }, { 3, 4 } } }, {}, 0x45, ZoneRecord::ForwardLoop, 2, 8 },
        // JUCE files an "inst" base note under the unity-note key; "smpl" must win.
        { "inst.wav", SmplChunk { 64, {} }, 70, 64, ZoneRecord::PlayToEnd, 0, 9 },
        { "instonly.wav", {}, 70, 60, ZoneRecord::PlayToEnd, 0, 9 },
    };
    juce::String zones;
    for (const auto& c : cases)
    {
        writeWave(c.file, { .data = pcm16({ 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 }), .smpl = c.smpl, .instBaseNote = c.inst });
        // Builds a comma-separated list of zone objects that name only the sample, so every record
        // value comes from the file or from the defaults.
        zones << (zones.isEmpty() ? "" : ",") << R"({ "sampleName": ")" << c.file << R"(" })";
    }
    const auto p = packAndParse(R"({ "groups": [ { "zones": [ )" + zones + " ] } ] }");

    ASSERT_EQ(p.groups.size(), 1u);
    // A group without a name is stored as Default Group.
    EXPECT_EQ(p.groups[0].name, "Default Group");
    EXPECT_EQ(p.layout, defaultLayoutText()) << "without a layout of its own, the standard player";
    ASSERT_EQ(p.groups[0].zones.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        const auto& c = cases[i];
        const auto& r = p.groups[0].zones[i].record;
        EXPECT_EQ(r.rootKey, c.rootKey) << c.file;
        EXPECT_EQ(r.loopMode, c.loopMode) << c.file;
        EXPECT_EQ(r.loopStartFrame, c.loopStart) << c.file;
        EXPECT_EQ(r.loopEndFrame, c.loopEnd) << c.file;
        EXPECT_EQ(r.startFrame, 0u) << c.file;
        EXPECT_EQ(r.endFrame, 9u) << c.file;
        EXPECT_EQ(r.lowKey, 0) << c.file;
        EXPECT_EQ(r.highKey, 127) << c.file;
        EXPECT_EQ(r.lowVelocity, 0) << c.file;
        EXPECT_EQ(r.highVelocity, 127) << c.file;
        EXPECT_EQ(r.releaseMs, 100.0f) << c.file;
        EXPECT_EQ(r.gainDb, 0.0f) << c.file;
    }
}

TEST_F(PackTest, EmbeddedSamplesAreStoredOnceUnderUniqueKeys)
{
    writeWave("a/c4.wav", { .channels = 2, .sampleRate = 48000, .data = pcm16({ 1, -1, 2, -2, 3, -3 }) });
    writeWave("b/c4.wav", { .data = pcm16({ 7, 8 }) });

    // The description itself asks for embedding here, without --embed.
    const auto p = packAndParse(R"({ "embedded": true, "groups": [ { "zones": [
        { "sampleName": "a/c4.wav" }, { "sampleName": "a/c4.wav", "record": { "rootKey": 70 } },
        { "sampleName": "b/c4.wav" } ] } ] })");

    EXPECT_EQ(p.embeddedFlag, 1);
    EXPECT_TRUE(p.endsExactly);
    const auto& zones = p.groups.at(0).zones;
    ASSERT_EQ(zones.size(), 3u);
    // Both files are named c4.wav; embedded names drop the folder, and the second distinct file
    // becomes c4 (2).wav.
    EXPECT_EQ(zones[0].sampleName, "c4.wav");
    EXPECT_EQ(zones[1].sampleName, "c4.wav");
    EXPECT_EQ(zones[2].sampleName, "c4 (2).wav");

    ASSERT_TRUE(zones[0].embedded);
    EXPECT_EQ(zones[0].embedded->bytesPerSample, 2);
    EXPECT_EQ(zones[0].embedded->sampleRate, 48000);
    EXPECT_EQ(zones[0].embedded->channels, 2);
    EXPECT_EQ(zones[0].embedded->reserved, 0);
    EXPECT_EQ(zones[0].embedded->frames, 3u);
    EXPECT_EQ(zones[0].embedded->data, pcm16({ 1, -1, 2, -2, 3, -3 }));
    // The second zone names the same file, so it carries no header or data, only its record with
    // its own rootKey and the file's endFrame of 2 from three frames.
    EXPECT_FALSE(zones[1].embedded);
    EXPECT_EQ(zones[1].record.rootKey, 70);
    EXPECT_EQ(zones[1].record.endFrame, 2u);
    ASSERT_TRUE(zones[2].embedded);
    EXPECT_EQ(zones[2].embedded->data, pcm16({ 7, 8 }));

    // The file holds the two samples' data once each and nothing else (besides the
    // standard layout, as none is given).
    const auto recordsAndHeaders = 4 + 4 + 1 + 9 + 7 + 592 + 1 + 4 + 1 + 4 + 4 + (14 + 580 + 4)
                                   + 3 * 608 + (7 + 7 + 11) + 2 * 24 + std::strlen(defaultLayoutText());
    EXPECT_EQ(output.getSize(), recordsAndHeaders + 12 + 4);
}

// The embedded data is what the player's own conversion gives: int16 by
// truncating toward zero, float by 2^-31 of the full-scale value.
TEST_F(PackTest, EmbeddedDataFollowsTheSixteenBitSetting)
{
    // Each case is checked twice, once with sixteenBitSamples 1 for 2-byte integers and once with
    // 0 for 4-byte floats; s.wav is rewritten each time.
    struct Case { const char* name; int channels; int bits; Bytes data; std::vector<int16_t> asInt16; std::vector<float> asFloat; };
    // 8-bit data is unsigned, so 0, 128 and 255 give -32768, 0 and 127 * 256 = 32512. In the
    // 24-bit case the bytes 01 00 80 read as -0x7fffff, which divided by 256 is -32767.996 and
    // truncates to -32767. In the 32-bit case ff ff fe ff reads as -65537, which divided by 65536
    // truncates to -1, while the float keeps -65537 * 2^-31.
    const Case cases[] = {
        { "8-bit", 1, 8, { 0, 128, 255 }, { -32768, 0, 32512 }, { -1.0f, 0.0f, 127.0f / 128 } },
        { "16-bit stereo", 2, 16, pcm16({ 1000, -1000, 32767, -32768 }), { 1000, -1000, 32767, -32768 },
          { 1000.0f / 32768, -1000.0f / 32768, 32767.0f / 32768, -1.0f } },
        { "24-bit", 1, 24, { 0, 0, 0x80, 1, 0, 0x80, 0xff, 0xff, 0x7f }, { -32768, -32767, 32767 },
          { -1.0f, float(-0x7fffff * 0x1p-23), float(0x7fffff * 0x1p-23) } },
        { "32-bit", 1, 32, { 0, 0, 0, 0x40, 0xff, 0xff, 0xfe, 0xff }, { 16384, -1 }, { 0.5f, float(-65537 * 0x1p-31) } },
    };
    for (const auto& c : cases)
        for (int sixteenBit : { 1, 0 })
        {
            SCOPED_TRACE(std::string(c.name) + (sixteenBit ? " as int16" : " as float"));
            writeWave("s.wav", { .channels = c.channels, .bits = c.bits, .data = c.data });
            const auto p = packAndParse(R"({ "settings": { "sixteenBitSamples": )" + juce::String(sixteenBit)
                                            + R"( }, "groups": [ { "zones": [ { "sampleName": "s.wav" } ] } ] })",
                                        true);
            const auto& sample = p.groups.at(0).zones.at(0).embedded;
            ASSERT_TRUE(sample);
            // The JSON key sixteenBitSamples lands in the record's sixteenBitSetting field.
            EXPECT_EQ(p.settings.sixteenBitSetting, sixteenBit);
            EXPECT_EQ(sample->channels, c.channels);
            if (sixteenBit)
            {
                EXPECT_EQ(sample->bytesPerSample, 2);
                std::vector<int16_t> values(sample->data.size() / 2);
                std::memcpy(values.data(), sample->data.data(), sample->data.size());
                EXPECT_EQ(values, c.asInt16);
            }
            else
            {
                EXPECT_EQ(sample->bytesPerSample, 4);
                std::vector<float> values(sample->data.size() / 4);
                std::memcpy(values.data(), sample->data.data(), sample->data.size());
                EXPECT_EQ(values, c.asFloat);
            }
        }
}

// 512 two-byte characters make exactly 1024 UTF-8 bytes and are accepted, while the 1025-byte name
// in the failure cases is refused, so the limit counts bytes, not characters.
TEST_F(PackTest, StringLimitCountsUtf8Bytes)
{
    juce::String name;
    for (int i = 0; i < 512; ++i)
        name << juce::String::fromUTF8("\xc3\xa9"); // two bytes each
    EXPECT_EQ(pack(R"({ "name": ")" + name + R"(" })"), 0) << lastError;
    EXPECT_EQ(parseInstrument(output).name, name.toStdString());
}

// A failed pack reports one line and leaves the folder as it was: an older
// instrument of the same name survives and no temporary file remains.
TEST_F(PackTest, FailuresLeaveNothingBehind)
{
    writeWave("good.wav", { .data = pcm16({ 1, 2 }) });
    writeWave("float.wav", { .bits = 32, .formatTag = 3, .data = Bytes(8, 0) });
    // Claims a million data bytes but holds four.
    writeWave("short.wav", { .data = pcm16({ 1, 2 }), .claimedDataSize = 1000000 });
    writeWave("three.wav", { .channels = 3, .data = pcm16({ 1, 2, 3 }) });
    // These three bytes under a .png name are refused with a message naming the file; a real GIF
    // header is refused separately as not PNG or JPEG.
    writeFile(folder.getChildFile("notimage.png"), { 'G', 'I', 'F' });
    // A picture the player's window would not decode is refused when packing.
    writeFile(folder.getChildFile("panel.gif"), { 'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, ';' });
    const juce::String tooLong = juce::String::repeatedString("a", 1025);
    const auto zoneWith = [](const char* zone) { return juce::String(R"({ "groups": [ { "zones": [ )") + zone + " ] } ] }"; };

    struct Case { juce::String json; int status; const char* mentions; };
    // Status 2 marks a bad description or JSON (unknown or misspelt keys, wrong types, an overlong
    // name, version 199, a zone without sampleName); status 1 marks a referenced file that is
    // missing or unusable.
    const Case cases[] = {
        { zoneWith(R"({ "sampleName": "good.wav", "record": { "lowkey": 1 } })"), 2, "lowkey" },
        { R"({ "settings": { "voiceCount": "many" } })", 2, "voiceCount" },
        { R"({ "nmae": "x" })", 2, "nmae" },
        { R"({ "name": ")" + tooLong + "\" }", 2, "1025 bytes" },
        { R"({ "version": 199 })", 2, "version" },
        { R"({ "groups": [ { "zones": [ { "record": {} } ] } ] })", 2, "sampleName" },
        { "{ \"name\": ", 2, "JSON" },
        { zoneWith(R"({ "sampleName": "good.wav" }, { "sampleName": "missing.wav" })"), 1, "missing.wav" },
        { zoneWith(R"({ "sampleName": "float.wav" })"), 1, "format tag 3" },
        { zoneWith(R"({ "sampleName": "short.wav" })"), 1, "\"data\" chunk claims 1000000 bytes" },
        { zoneWith(R"({ "sampleName": "three.wav" })"), 1, "3 channels" },
        { R"({ "layout": "nolayout.xml" })", 1, "nolayout.xml" },
        { R"({ "background": "notimage.png" })", 1, "notimage.png" },
        { R"({ "background": "panel.gif" })", 1, "PNG or JPEG" },
    };
    // Its text is compared after each case, and it must remain the only entry in the out folder.
    output.replaceWithText("older instrument");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.json.toStdString());
        EXPECT_EQ(pack(c.json), c.status);
        EXPECT_EQ(lastError.rfind("kx17 pack: ", 0), 0u) << lastError;
        EXPECT_NE(lastError.find(c.mentions), std::string::npos) << lastError;
        EXPECT_EQ(std::count(lastError.begin(), lastError.end(), '\n'), 1) << lastError;
        EXPECT_EQ(output.loadFileAsString(), "older instrument");
        // Any temporary file left next to the output would raise this count above one.
        EXPECT_EQ(output.getParentDirectory().getNumberOfChildFiles(juce::File::findFilesAndDirectories), 1);
    }
}

TEST(PackCommandTest, RefusesBadArguments)
{
    // No arguments, a description without -o, -o without a path, an unknown option, and two
    // descriptions all give status 2.
    for (const kx17::Arguments& arguments : { kx17::Arguments {}, kx17::Arguments { "d.json" },
                                              kx17::Arguments { "d.json", "-o" },
                                              kx17::Arguments { "d.json", "-o", "x.ose", "--zip" },
                                              kx17::Arguments { "d.json", "e.json", "-o", "x.ose" } })
    {
        testing::internal::CaptureStderr();
        EXPECT_EQ(kx17::runPack(arguments), 2);
        EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("kx17 pack: ", 0), 0u);
    }
}
} // namespace
