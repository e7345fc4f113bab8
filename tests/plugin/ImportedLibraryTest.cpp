// SFZ files and SoundFont presets in the processor's library beside instrument
// files: the program list, loading (through the import cache), saving and
// restoring, and malformed files among good ones.

#include "LibraryFixture.h"
#include "../engine/SoundFontFixture.h"

#include "import/ImportCache.h"
#include "import/InstrumentAddress.h"
#include "plugin/COSP.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace librarytest;

namespace
{
class ImportedLibraryTest : public ::testing::Test
{
protected:
    ImportedLibraryTest()
    {
        libraryFolder.pack("library/a.ose", "Ay");
        writeText("library/b.sfz", "<region> sample=../samples/tone.wav lokey=0 hikey=127\n");
        const auto font = sf2test::soundFontBytes(sf2test::standardFixture());
        library().getChildFile("c.sf2").replaceWithData(font.data(), font.size());
        // Malformed files among them: a SoundFont that is none adds nothing; an SFZ
        // file is listed and says why it does not load.
        writeText("library/bad.sf2", "RIFF....sfbk");
        writeText("library/broken.sfz", "<region> sample=nowhere.wav\n");
    }

    void writeText(const juce::String& path, const juce::String& text) const
    {
        const auto file = libraryFolder.file(path);
        file.getParentDirectory().createDirectory();
        ASSERT_TRUE(file.replaceWithText(text));
    }

    juce::File library() const { return libraryFolder.file("library"); }
    juce::File cache() const { return libraryFolder.file("cache"); }

    // A processor whose imports go to the test's own folder.
    std::unique_ptr<COSP> makeProcessor() const
    {
        auto processor = std::make_unique<COSP>();
        processor->importCacheFolder = cache();
        processor->reportsLoadFailures = false;
        return processor;
    }

    // The peak of the first output pair over a few blocks of a held note.
    static float playNote(COSP& processor, int key)
    {
        processor.setRateAndBufferSizeDetails(44100.0, 512);
        processor.prepareToPlay(44100.0, 512);
        juce::AudioBuffer<float> buffer(COSP::numOutputBuses * 2, 512);
        float peak = 0.0f;
        for (int block = 0; block < 8; ++block)
        {
            juce::MidiBuffer midi;
            if (block == 0)
                midi.addEvent(juce::MidiMessage::noteOn(1, key, static_cast<juce::uint8>(127)), 0);
            processor.processBlock(buffer, midi);
            peak = std::max(peak, buffer.getMagnitude(0, 0, 512));
        }
        return peak;
    }

    LibraryFolder libraryFolder;
};
} // namespace

TEST_F(ImportedLibraryTest, ProgramsListEachKindInAStableOrderAndEachLoadsAndPlays)
{
    auto processor = makeProcessor();
    processor->scanInstrumentFolders(library().getFullPathName());
    ASSERT_TRUE(waitForLoad(*processor));

    // Files by path; a SoundFont's presets by bank, then program.
    const juce::StringArray names { "Ay", "b", "broken", "Lead", "Drums" };
    ASSERT_EQ(processor->getNumPrograms(), names.size());
    for (int i = 0; i < names.size(); ++i)
        EXPECT_EQ(processor->getProgramName(i), names[i]) << i;
    const auto soundFont = library().getChildFile("c.sf2").getFullPathName();
    EXPECT_EQ(processor->instrumentFiles[3], soundFont + "#0:0");
    EXPECT_EQ(processor->instrumentFiles[4], soundFont + "#128:0");

    struct Case
    {
        int program;
        const char* name;
        int key;
    };
    for (const auto& c : { Case { 1, "b", 60 }, Case { 3, "Lead", 60 }, Case { 4, "Drums", 42 }, Case { 0, "Ay", 60 } })
    {
        SCOPED_TRACE(c.name);
        processor->setCurrentProgram(c.program);
        ASSERT_TRUE(waitForLoad(*processor));
        ASSERT_TRUE(processor->didLastLoadSucceed()) << processor->lastLoadFailure();
        EXPECT_EQ(processor->instrument.name, c.name);
        EXPECT_EQ(processor->getCurrentProgram(), c.program);
        EXPECT_GT(playNote(*processor, c.key), 0.01f);
    }

    // The broken SFZ file leaves the instrument that was there, and says why.
    processor->setCurrentProgram(2);
    ASSERT_TRUE(waitForLoad(*processor));
    EXPECT_FALSE(processor->didLastLoadSucceed());
    EXPECT_EQ(processor->instrument.name, "Ay");
    EXPECT_TRUE(processor->lastLoadFailure().contains("nothing playable remains")) << processor->lastLoadFailure();
}

TEST_F(ImportedLibraryTest, ASavedProjectNamesTheFileAndPresetAndRestoresThem)
{
    const auto soundFont = library().getChildFile("c.sf2").getFullPathName();
    for (const juce::String& address : { soundFont + "#128:0", library().getChildFile("b.sfz").getFullPathName() })
    {
        SCOPED_TRACE(address);
        juce::MemoryBlock saved;
        {
            auto processor = makeProcessor();
            processor->loadInstrument(-1, address, {}, false);
            ASSERT_TRUE(waitForLoad(*processor));
            ASSERT_TRUE(processor->didLastLoadSucceed()) << processor->lastLoadFailure();
            processor->instrument.settings.gainDb = -7.0f;
            processor->getStateInformation(saved);
        }
        ASSERT_GT(saved.getSize(), static_cast<std::size_t>(address.getNumBytesAsUTF8()));
        EXPECT_EQ(std::strcmp(static_cast<const char*>(saved.getData()), address.toRawUTF8()), 0);

        auto restored = makeProcessor();
        restored->scanInstrumentFolders(library().getFullPathName());
        ASSERT_TRUE(waitForLoad(*restored));
        restored->setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
        ASSERT_TRUE(waitForLoad(*restored));
        EXPECT_EQ(restored->loadedInstrumentPath, address);
        EXPECT_EQ(restored->instrumentFiles[restored->getCurrentProgram()], address);
        EXPECT_FLOAT_EQ(restored->instrument.settings.gainDb, -7.0f);
    }
}

TEST_F(ImportedLibraryTest, AnImportIsMadeOnceUntilItsSourceChangesAndTheOldOneGoesWhenNobodyPlaysIt)
{
    const auto sfz = library().getChildFile("b.sfz").getFullPathName();
    auto imported = [this] {
        juce::Array<juce::File> files;
        for (const auto& folder : cache().findChildFiles(juce::File::findDirectories, false, "*"))
            if (const auto file = folder.getChildFile(kx17::ImportCache::instrumentFileName); file.existsAsFile())
                files.add(file);
        return files;
    };
    auto load = [this](const juce::String& path) {
        auto processor = makeProcessor();
        processor->loadInstrument(-1, path, {}, false);
        EXPECT_TRUE(waitForLoad(*processor));
        EXPECT_TRUE(processor->didLastLoadSucceed()) << processor->lastLoadFailure();
        return processor;
    };

    auto first = load(sfz);
    EXPECT_EQ(first->instrument.groupCount(), 1);
    ASSERT_EQ(imported().size(), 1);
    const auto made = imported()[0].getLastModificationTime();
    EXPECT_EQ(load(sfz)->instrument.groupCount(), 1);
    ASSERT_EQ(imported().size(), 1);
    EXPECT_EQ(imported()[0].getLastModificationTime(), made) << "read again, not made again";

    // A changed source is a new import: here it gains a key-switched group. The
    // first instance still plays the old one, which stays.
    writeText("library/b.sfz", "<region> sample=../samples/tone.wav\n<region> sw_last=30 sample=../samples/tone.wav\n");
    auto second = load(sfz);
    EXPECT_EQ(second->instrument.groupCount(), 2);
    EXPECT_EQ(imported().size(), 2);
    EXPECT_GT(playNote(*first, 60), 0.01f);

    // So is a sample replaced under the same name (a FLAC or Ogg sample is copied
    // into the import); with nobody playing the older imports, only the new one is left.
    first.reset();
    second.reset();
    const auto older = imported();
    writeFile(libraryFolder.file("samples/tone.wav"), waveBytes({ .channels = 1, .data = constantPcm(300) }));
    auto third = load(sfz);
    EXPECT_EQ(third->instrument.groupCount(), 2);
    ASSERT_EQ(imported().size(), 1);
    EXPECT_FALSE(older.contains(imported()[0]));
}

TEST_F(ImportedLibraryTest, AnSfzFilesMissingSampleIsFoundBelowItsFolder)
{
    // The sample moved into a folder of its own: looked for as an instrument file's are.
    ASSERT_TRUE(library().getChildFile("moved").createDirectory());
    ASSERT_TRUE(libraryFolder.file("samples/tone.wav").copyFileTo(library().getChildFile("moved/tone2.wav")));
    writeText("library/d.sfz", "<region> sample=gone/tone2.wav\n");

    auto processor = makeProcessor();
    processor->loadInstrument(-1, library().getChildFile("d.sfz").getFullPathName(), {}, false);
    ASSERT_TRUE(waitForLoad(*processor));
    ASSERT_TRUE(processor->didLastLoadSucceed()) << processor->lastLoadFailure();
    EXPECT_GT(playNote(*processor, 60), 0.01f);
}

TEST(InstrumentAddress, ReadsAndWritesEveryKind)
{
    using kx17::InstrumentAddress;
    using Kind = InstrumentAddress::Kind;
    struct Case
    {
        const char* text;
        Kind kind;
        const char* file;
        int bank, program;
    };
    const Case cases[] {
        { "/i/a.ose", Kind::instrument, "/i/a.ose", -1, -1 },
        { "/i/a.sfz", Kind::sfz, "/i/a.sfz", -1, -1 },
        { "/i/a.SF2", Kind::soundFont, "/i/a.SF2", -1, -1 },
        { "/i/a.sf2#128:0", Kind::soundFont, "/i/a.sf2", 128, 0 },
        // A "#" anywhere else belongs to the file's name.
        { "/i/a#0:1.ose", Kind::instrument, "/i/a#0:1.ose", -1, -1 },
        { "/i/a.sf2#x:1", Kind::instrument, "/i/a.sf2#x:1", -1, -1 },
        { "/i/a.sf2#1:", Kind::instrument, "/i/a.sf2#1:", -1, -1 },
        { "/i/a.sf2#123456:1", Kind::instrument, "/i/a.sf2#123456:1", -1, -1 },
        { "/i/a.ose#0:1", Kind::instrument, "/i/a.ose#0:1", -1, -1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        const auto address = InstrumentAddress::parse(c.text);
        EXPECT_EQ(address.kind(), c.kind);
        EXPECT_EQ(address.file.getFullPathName(), c.file);
        EXPECT_EQ(address.bank, c.bank);
        EXPECT_EQ(address.program, c.program);
        EXPECT_EQ(address.toString(), c.text);
    }
    EXPECT_EQ(InstrumentAddress::parse("relative.sfz").file, juce::File());
}
