// Instruments written by kx17 pack, and hand-damaged copies of them, read back
// through the engine's reader.

#include "PackFixtures.h"

#include "engine/MGroup.h"
#include "engine/MInstrument.h"
#include "engine/MInstrumentReader.h"
#include "samples/MZone.h"
#include "engine/OSEDelegate.h"
#include "kx17/Commands.h"
#include "import/InstrumentDescription.h"
#include "import/InstrumentWriter.h"
#include "samples/MSoundFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <sstream>

using namespace packtest;

namespace
{
// A ramp whose frame i holds i (left) and -i (right), so reads show which frames arrived.
Bytes ramp(int frames, int channels)
{
    // Values are written as 16-bit signed samples. The frame counts used here stay under 32768, so
    // frame i reads back as i / 32768 on the left channel.
    Bytes data;
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            put16(data, uint16_t(int16_t(c == 0 ? i : -i)));
    return data;
}

// Records every call the reader makes to it. loadProgress logs the fraction and sample name and
// returns false to cancel once abandonAfter calls have passed. locateMissingSample logs the path
// and writes answerWith into the reader's buffer.
class RecordingDelegate : public OSEDelegate
{
public:
    bool loadProgress(float fraction, const std::string&, const std::string& sample) override
    {
        progress.push_back(fraction);
        samples.push_back(sample);
        // With abandonAfter = 2, calls one and two return true and the third returns false. The
        // default of 1 << 30 never cancels in these tests.
        return progress.size() <= static_cast<std::size_t>(abandonAfter);
    }
    void activeGroupsChanged() override {}
    void locateMissingSample(const std::string& path, char* answer, int size) override
    {
        asked.push_back(path);
        // snprintf writes at most size bytes, terminator included.
        std::snprintf(answer, static_cast<std::size_t>(size), "%s", answerWith.c_str());
    }
    void settingsChanged() override {}

    std::vector<float> progress;
    std::vector<std::string> samples;
    std::vector<std::string> asked;
    std::string answerWith;
    int abandonAfter = 1 << 30;
};

// Each test gets a fresh temporary folder holding two samples. samples/c4.wav is mono, 1000
// frames, with one smpl loop from 200 to 800. samples/c5.wav is stereo, 600 frames, with no loops.
// pack() writes a JSON description into an .ose file in that folder.
class ReaderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = juce::File::createTempFile("kx17-reader");
        folder.createDirectory();
        writeFile(folder.getChildFile("samples/c4.wav"),
                  waveBytes({ .channels = 1, .data = ramp(1000, 1), .smpl = SmplChunk { 60, { { 200, 800 } } } }));
        writeFile(folder.getChildFile("samples/c5.wav"), waveBytes({ .channels = 2, .data = ramp(600, 2), .smpl = SmplChunk { 72, {} } }));
    }

    void TearDown() override { folder.deleteRecursively(); }

    // fromText is given the description's file as well as its text. The default output
    // lib/kits/test.ose sits two folders below the samples' folder.
    juce::File pack(const juce::String& json, const juce::String& output = "lib/kits/test.ose")
    {
        const auto descriptionFile = folder.getChildFile("description.json");
        descriptionFile.replaceWithText(json);
        kx17::InstrumentDescription description;
        const auto parsed = kx17::InstrumentDescription::fromText(json, descriptionFile, description);
        EXPECT_TRUE(parsed.wasOk()) << parsed.getErrorMessage();
        const auto destination = folder.getChildFile(output);
        destination.getParentDirectory().createDirectory();
        const auto written = kx17::InstrumentWriter::write(description, destination);
        EXPECT_TRUE(written.wasOk()) << written.getErrorMessage();
        return destination;
    }

    // Low holds c4 for keys 0 to 64, starting at frame 100, with an endFrame of 99999 that goes
    // past the sample. High is stored as active on output pair 3. It holds c5 and a c4 zone whose
    // loop runs from 0 to 0.
    static juce::String twoGroups(bool streaming)
    {
        return juce::String(R"({ "name": "Test Kit", "vendor": "Tester",
            "settings": { "streaming": )") + (streaming ? "1" : "0") + R"(, "preloadFrames": 64, "gainDb": -6 },
            "groups": [
              { "name": "Low", "record": { "attackScale": 2, "trigger": 0 },
                "zones": [ { "sampleName": "samples/c4.wav",
                             "record": { "lowKey": 0, "highKey": 64, "endFrame": 99999, "startFrame": 100, "gainDb": -3 } } ] },
              { "name": "High", "record": { "active": 1, "outputPair": 3 },
                "zones": [ { "sampleName": "samples/c5.wav", "record": { "lowKey": 65 } },
                           { "sampleName": "samples/c4.wav", "record": { "lowKey": 65, "loopEndFrame": 0, "loopStartFrame": 0 } } ] } ] })";
    }

    juce::File folder;
};
} // namespace

TEST_F(ReaderTest, FileInstrumentReadsBackWithClampedZones)
{
    const auto file = pack(twoGroups(false));
    MInstrument engine;
    ASSERT_TRUE(engine.readInstrument(file.getFullPathName().toStdString()));

    EXPECT_EQ(engine.name, "Test Kit");
    EXPECT_EQ(engine.vendor, "Tester");
    EXPECT_FALSE(engine.embeddedSamples);
    EXPECT_EQ(engine.settings.gainDb, -6.0f);
    EXPECT_EQ(engine.settings.streaming, 0);
    EXPECT_EQ(engine.settings.preloadFrames, 64);
    ASSERT_EQ(engine.groupCount(), 2);
    // Group 0 is selected even though only group 1 is active.
    EXPECT_EQ(engine.selectedGroupIndex(), 0);
    // Only the group stored as active joins the active list.
    EXPECT_FALSE(engine.isGroupActive(engine.group(0)));
    EXPECT_TRUE(engine.isGroupActive(engine.group(1)));

    const MGroup& low = *engine.group(0);
    EXPECT_EQ(low.name, "Low");
    EXPECT_EQ(low.record.attackScale, 2.0f);
    ASSERT_EQ(low.zoneCount(), 1);
    const MZone& c4 = *low.zone(0);
    // The name is stored relative to lib/kits/test.ose: up two folders, with backslash separators.
    EXPECT_EQ(c4.sampleName, "..\\..\\samples\\c4.wav");
    EXPECT_EQ(c4.source()->path(), folder.getChildFile("samples/c4.wav").getFullPathName().toStdString());
    // 99999 is cut to 999, the last of c4's 1000 frames.
    EXPECT_EQ(c4.record.endFrame, 999u) << "clamped to the sample";
    EXPECT_EQ(c4.record.startFrame, 100u);
    EXPECT_EQ(c4.record.loopStartFrame, 200u);
    EXPECT_EQ(c4.record.loopEndFrame, 801u) << "the frame after the last one \"smpl\" names";
    EXPECT_EQ(c4.record.gainDb, -3.0f);
    EXPECT_EQ(c4.memoryFrames(), 1000u);
    float left = 0, right = 0;
    c4.frame(321, left, right);
    // Frame 321 of the ramp holds 321, which reads back as a float divided by 32768.
    EXPECT_FLOAT_EQ(left, 321.0f / 32768.0f);

    const MGroup& high = *engine.group(1);
    EXPECT_EQ(high.record.outputPair, 3);
    ASSERT_EQ(high.zoneCount(), 2);
    EXPECT_FALSE(high.zone(0)->isMono());
    high.zone(0)->frame(5, left, right);
    EXPECT_FLOAT_EQ(right, -5.0f / 32768.0f);
    // The zone's own loop of 0 to 0 overrides c4's smpl loop.
    EXPECT_EQ(high.zone(1)->record.loopEndFrame, 1u) << "a loop end of 0 becomes 1";
    EXPECT_EQ(high.zone(1)->record.loopStartFrame, 0u);
    EXPECT_EQ(high.zonesAt(70, 100).size(), 2u);
}

TEST_F(ReaderTest, StreamingZonesHoldTheirPreloadFromTheStartFrame)
{
    // Streaming with preloadFrames 64 keeps only 64 frames in memory, starting at startFrame 100.
    // Frame 0 therefore reads 100, and frame 63 reads 163.
    const auto file = pack(twoGroups(true));
    MInstrument engine;
    ASSERT_TRUE(engine.readInstrument(file.getFullPathName().toStdString()));
    const MZone& c4 = *engine.group(0)->zone(0);
    EXPECT_TRUE(c4.isStreaming());
    EXPECT_EQ(c4.memoryFrames(), 64u);
    float left = 0, right = 0;
    c4.frame(0, left, right);
    EXPECT_FLOAT_EQ(left, 100.0f / 32768.0f) << "the preload starts at the zone's start frame";
    c4.frame(63, left, right);
    EXPECT_FLOAT_EQ(left, 163.0f / 32768.0f);
}

TEST_F(ReaderTest, EmbeddedSamplesAreSharedBetweenZones)
{
    // The same check runs with embedded samples stored as 16-bit ("1") and in the other form
    // ("0").
    for (const char* sixteenBit : { "1", "0" })
    {
        // The key is spliced into the description's text right after preloadFrames.
        const auto json = twoGroups(false).replace("\"preloadFrames\": 64", juce::String("\"preloadFrames\": 64, \"sixteenBitSamples\": ") + sixteenBit);
        const auto file = pack(json.replace("\"name\": \"Test Kit\"", "\"name\": \"Test Kit\", \"embedded\": true"));
        // The samples must come from the instrument file alone.
        folder.getChildFile("samples").deleteRecursively();

        MInstrument engine;
        ASSERT_TRUE(engine.readInstrument(file.getFullPathName().toStdString())) << sixteenBit;
        EXPECT_TRUE(engine.embeddedSamples);
        ASSERT_EQ(engine.group(0)->zoneCount(), 1);
        ASSERT_EQ(engine.group(1)->zoneCount(), 2);
        const MZone& first = *engine.group(0)->zone(0);
        const MZone& shared = *engine.group(1)->zone(1);
        // Two zones in different groups name the same embedded sample.
        EXPECT_EQ(first.sampleName, shared.sampleName);
        for (uint64_t i : { 0u, 1u, 500u, 999u })
        {
            float a = 0, b = 0, unused = 0;
            first.frame(i, a, unused);
            shared.frame(i, b, unused);
            // Frames 0, 1, 500 and 999 must read i / 32768 from both zones, whichever storage form
            // is used.
            EXPECT_FLOAT_EQ(a, static_cast<float>(i) / 32768.0f);
            EXPECT_EQ(a, b);
        }
        // Makes a new folder with fresh samples, since the loop deleted the samples folder above.
        SetUp();
    }
}

TEST_F(ReaderTest, PackAndInfoRoundTrip)
{
    const auto file = pack(twoGroups(false));

    std::stringstream captured;
    // The info command prints to std::cout, so its JSON is captured here.
    auto* previous = std::cout.rdbuf(captured.rdbuf());
    // Looks up the info command by name and runs it. If no command is named info, status is -1.
    const int status = [&] {
        for (const auto& command : kx17::commands())
            if (std::string(command.name) == "info")
                return command.run({ file.getFullPathName().toStdString(), "--json" });
        return -1;
    }();
    // cout is restored before any ASSERT, so an early return cannot leave it redirected.
    std::cout.rdbuf(previous);
    ASSERT_EQ(status, 0);

    const juce::var info = juce::JSON::parse(juce::String(captured.str()));
    EXPECT_EQ(info["name"].toString(), "Test Kit");
    EXPECT_EQ(info["version"].operator int(), 200);
    EXPECT_EQ(info["missingSamples"].size(), 0);
    EXPECT_EQ(info["groups"][1]["zones"][0]["channels"].operator int(), 2);
    EXPECT_EQ(info["groups"][1]["zones"][0]["frames"].operator int(), 600);
    // The endFrame of 99999 in the description prints as the clamped 999.
    EXPECT_EQ(info["groups"][0]["zones"][0]["record"]["endFrame"].operator int(), 999);

    // The printed instrument, with each zone pointing at the path it loaded from,
    // is itself a description that packs into the same instrument.
    auto* root = info.getDynamicObject();
    for (auto& group : *info["groups"].getArray())
        for (auto& zone : *group["zones"].getArray())
        {
            auto* z = zone.getDynamicObject();
            // Each zone's sample name becomes the absolute path it loaded from. The fields info
            // prints but pack does not read are then removed.
            z->setProperty("sampleName", z->getProperty("path"));
            for (const char* printedOnly : { "path", "loaded", "sampleRate", "channels", "frames" })
                z->removeProperty(printedOnly);
        }
    for (const char* printedOnly : { "version", "missingSamples" })
        root->removeProperty(printedOnly);
    // again/test.ose sits at a different depth from the first file, so relative sample names would
    // differ. The records must still match.
    const auto again = pack(juce::JSON::toString(info), "again/test.ose");

    MInstrument first, second;
    ASSERT_TRUE(first.readInstrument(file.getFullPathName().toStdString()));
    ASSERT_TRUE(second.readInstrument(again.getFullPathName().toStdString()));
    // memcmp compares the whole structs byte for byte, padding included.
    EXPECT_EQ(std::memcmp(&first.settings, &second.settings, sizeof(InstrumentSettings)), 0);
    ASSERT_EQ(first.groupCount(), second.groupCount());
    for (int g = 0; g < first.groupCount(); ++g)
    {
        EXPECT_EQ(std::memcmp(&first.group(g)->record, &second.group(g)->record, sizeof(GroupRecord)), 0);
        ASSERT_EQ(first.group(g)->zoneCount(), second.group(g)->zoneCount());
        for (int z = 0; z < first.group(g)->zoneCount(); ++z)
            EXPECT_EQ(std::memcmp(&first.group(g)->zone(z)->record, &second.group(g)->zone(z)->record, sizeof(ZoneRecord)), 0)
                << "group " << g << " zone " << z;
    }
}

TEST_F(ReaderTest, MissingSamplesAreLookedUpThreeTimesAtMost)
{
    // Five zones point at two samples, which are deleted before the read.
    const auto file = pack(R"({ "settings": { "streaming": 0 }, "groups": [ { "name": "G", "zones": [
        { "sampleName": "samples/c4.wav" }, { "sampleName": "samples/c5.wav" }, { "sampleName": "samples/c4.wav" },
        { "sampleName": "samples/c5.wav" }, { "sampleName": "samples/c4.wav", "record": { "gainDb": -9 } } ] } ] })");
    folder.getChildFile("samples").deleteRecursively();

    RecordingDelegate delegate;
    MInstrument engine;
    engine.setDelegate(&delegate);
    ASSERT_TRUE(engine.readInstrument(file.getFullPathName().toStdString()));
    // The delegate is asked for a missing sample only three times, even though all five zones
    // miss.
    EXPECT_EQ(delegate.asked.size(), 3u);
    EXPECT_EQ(engine.group(0)->zoneCount(), 0);
    // All five zones are listed as missing, and none loads.
    EXPECT_EQ(engine.missingSamples.size(), 5u);
    EXPECT_EQ(delegate.progress.size(), 5u);
    // The fifth progress call reports 4 of 5 zones done: 0.8.
    EXPECT_FLOAT_EQ(delegate.progress[4], 0.8f);

    // A located sample loads with the zone's own record.
    const auto elsewhere = folder.getChildFile("found/any.wav");
    // Every lookup is answered with this 100-frame file.
    writeFile(elsewhere, waveBytes({ .channels = 1, .data = ramp(100, 1) }));
    RecordingDelegate finder;
    finder.answerWith = elsewhere.getFullPathName().toStdString();
    MInstrument located;
    located.setDelegate(&finder);
    ASSERT_TRUE(located.readInstrument(file.getFullPathName().toStdString()));
    ASSERT_EQ(located.group(0)->zoneCount(), 5);
    EXPECT_EQ(located.group(0)->zone(4)->record.gainDb, -9.0f);
    // The zone keeps its own gainDb of -9. Its endFrame is clamped to 99, the last frame of the
    // file it was given.
    EXPECT_EQ(located.group(0)->zone(4)->record.endFrame, 99u);
    EXPECT_TRUE(located.missingSamples.empty());
}

TEST_F(ReaderTest, AbandonedLoadKeepsWhatWasBuilt)
{
    const auto file = pack(twoGroups(false));
    RecordingDelegate delegate;
    // The third loadProgress call cancels. That call is for High's second zone, so Low keeps its
    // zone and High keeps only its first.
    delegate.abandonAfter = 2;
    MInstrument engine;
    engine.setDelegate(&delegate);
    EXPECT_EQ(engine.readInstrument(file.getFullPathName().toStdString()).getErrorMessage(), "the load was cancelled");
    EXPECT_EQ(engine.groupCount(), 2);
    EXPECT_EQ(engine.group(0)->zoneCount(), 1);
    EXPECT_EQ(engine.group(1)->zoneCount(), 1) << "the zone before the refusal stays";
}

TEST_F(ReaderTest, RejectsWhatIsNotAnInstrument)
{
    const auto good = pack(twoGroups(false));
    juce::MemoryBlock bytes;
    ASSERT_TRUE(good.loadFileAsData(bytes));

    struct Case { const char* what; std::function<void(juce::MemoryBlock&)> damage; const char* reason; };
    // The four damages: the signature's fourth byte becomes '!'; the 32-bit version at offset 4
    // becomes 199 in native byte order; the file is emptied; the file is cut to 6 bytes, inside
    // the version field.
    const Case cases[] = {
        { "magic OSE!", [](juce::MemoryBlock& b) { b[3] = '!'; }, "not an instrument file (no \"OSE \" signature)" },
        { "version 199", [](juce::MemoryBlock& b) { int32_t v = 199; b.copyFrom(&v, 4, 4); },
          "the instrument could not be read: file version 199 is older than this build reads (200 and later)" },
        { "empty file", [](juce::MemoryBlock& b) { b.setSize(0); }, "not an instrument file (too short)" },
        { "no version", [](juce::MemoryBlock& b) { b.setSize(6); }, "not an instrument file (too short)" },
    };
    for (const auto& c : cases)
    {
        juce::MemoryBlock damaged(bytes);
        c.damage(damaged);
        const auto file = folder.getChildFile("damaged.ose");
        ASSERT_TRUE(file.replaceWithData(damaged.getData(), damaged.getSize()));
        ASSERT_TRUE(file.create()); // JUCE deletes a file replaced with nothing
        MInstrument engine;
        // A good instrument is loaded first, so the test can show that a failed read leaves it as
        // it was.
        ASSERT_TRUE(engine.readInstrument(good.getFullPathName().toStdString()));
        const int zones = engine.group(1)->zoneCount();
        EXPECT_EQ(engine.readInstrument(file.getFullPathName().toStdString()).getErrorMessage(), c.reason) << c.what;
        // checkFile gives the same reason without an instrument to load into.
        EXPECT_EQ(MInstrumentReader::checkFile(file.getFullPathName().toStdString()).getErrorMessage(), c.reason) << c.what;
        EXPECT_EQ(engine.groupCount(), 2) << c.what << ": the instrument loaded before stays, whole";
        EXPECT_EQ(engine.group(1)->zoneCount(), zones) << c.what;
    }

    MInstrument untouched;
    EXPECT_EQ(untouched.readInstrument(folder.getChildFile("nothing.ose").getFullPathName().toStdString()).getErrorMessage(),
              "cannot open the file");
    // A freshly built MInstrument has one group, and the failed open leaves that count unchanged.
    EXPECT_EQ(untouched.groupCount(), 1) << "a file that cannot be opened changes nothing";
}

TEST_F(ReaderTest, TruncatedFilesLoadWhatTheyHold)
{
    const auto good = pack(twoGroups(false).replace("\"name\": \"Test Kit\"", "\"name\": \"Test Kit\", \"embedded\": true"));
    juce::MemoryBlock bytes;
    ASSERT_TRUE(good.loadFileAsData(bytes));
    const auto file = folder.getChildFile("cut.ose");
    MInstrument engine; // each read starts by clearing it
    // Cut lengths go up by 7 bytes through the first 2000 and by 97 after that.
    for (std::size_t length = 0; length < bytes.getSize(); length += (length < 2000 ? 7 : 97))
    {
        ASSERT_TRUE(file.replaceWithData(bytes.getData(), length));
        // The result is ignored. Whatever zones a cut file yields must still keep their start
        // before their end, for both the zone's range and its loop.
        engine.readInstrument(file.getFullPathName().toStdString());
        for (int g = 0; g < engine.groupCount(); ++g)
            for (int z = 0; z < engine.group(g)->zoneCount(); ++z)
            {
                const auto& r = engine.group(g)->zone(z)->record;
                ASSERT_LT(r.startFrame, r.endFrame) << "cut at " << length;
                ASSERT_LT(r.loopStartFrame, r.loopEndFrame) << "cut at " << length;
            }
    }
}

TEST_F(ReaderTest, HugeCountsAreLimitedByTheFile)
{
    const auto good = pack(R"({ "groups": [] })");
    juce::MemoryBlock bytes;
    ASSERT_TRUE(good.loadFileAsData(bytes));
    // The group count is the last four bytes of a file without groups.
    const int32_t huge = 0x7fffffff;
    bytes.copyFrom(&huge, bytes.getSize() - 4, 4);
    const auto file = folder.getChildFile("huge.ose");
    ASSERT_TRUE(file.replaceWithData(bytes.getData(), bytes.getSize()));
    MInstrument engine;
    // The read still succeeds, but with no groups and so nothing selected.
    EXPECT_TRUE(engine.readInstrument(file.getFullPathName().toStdString()));
    EXPECT_EQ(engine.groupCount(), 0);
    EXPECT_EQ(engine.selectedGroup(), nullptr);
}

TEST(ReadFileString, KeepsAtMostItsLimit)
{
    struct Case { std::size_t length; std::size_t kept; };
    // Each case is the string's length before its terminator and how much of it readFileString
    // keeps. With a 1024 limit, 1025 keeps 1024, and an empty string keeps 0.
    for (const Case c : { Case { 1024, 1024 }, Case { 1025, 1024 }, Case { 2000, 1024 }, Case { 0, 0 } })
    {
        std::FILE* file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        const std::string text(c.length, 'x');
        std::fwrite(text.data(), 1, text.size(), file);
        std::fputc(0, file);
        // The terminator and "next" follow the string, so the test can show where reading stops.
        std::fputs("next", file);
        std::rewind(file);
        EXPECT_EQ(MInstrumentReader::readFileString(file, 1024).size(), c.kept) << c.length;
        // The field after a string cut at its limit begins 1025 bytes after its start.
        EXPECT_EQ(std::ftell(file), static_cast<long>(std::min<std::size_t>(c.length + 1, 1025)));
        std::fclose(file);
    }
}

TEST_F(ReaderTest, HeaderGivesColourAndNameOrVendor)
{
    // The colour 4278255360 is 0xff00ff00 in hexadecimal.
    const auto file = pack(R"({ "name": "Header", "vendor": "Maker", "settings": { "colour": 4278255360 }, "groups": [] })");
    std::string text = "unchanged";
    // true returns the vendor in text and false returns the name. The colour is the return value
    // in both cases.
    EXPECT_EQ(readInstrumentHeader(file.getFullPathName().toStdString(), true, text), 0xff00ff00u);
    EXPECT_EQ(text, "Maker");
    EXPECT_EQ(readInstrumentHeader(file.getFullPathName().toStdString(), false, text), 0xff00ff00u);
    EXPECT_EQ(text, "Header");

    text = "unchanged";
    const auto notAnInstrument = folder.getChildFile("samples/c4.wav");
    // A WAVE file and a missing file both return 0 and leave text as it was.
    EXPECT_EQ(readInstrumentHeader(notAnInstrument.getFullPathName().toStdString(), true, text), 0u);
    EXPECT_EQ(readInstrumentHeader(folder.getChildFile("none.ose").getFullPathName().toStdString(), true, text), 0u);
    EXPECT_EQ(text, "unchanged");
}
