// The processor's instrument library, loading flow, saved state and missing-sample
// lookup, with instruments written by the pack code.

#include "LibraryFixture.h"

#include "FileStream.h"
#include "samples/MZone.h"
#include "plugin/COSP.h"
#include "samples/MSoundFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include <sys/stat.h>

using namespace librarytest;

namespace
{
// Exercises COSP against instruments that LibraryFolder packs into a temporary folder. Each test
// packs one or more instruments and hands their paths, folders or saved chunks to a processor. It
// then calls waitForLoad before checking, because a load finishes later and is handed over to the
// message thread. The last three tests need no fixture: they check where the instrument folder
// lies beside a plug-in module, the info text when nothing is loaded, and where the processor
// keeps its settings file.
class LibraryTest : public ::testing::Test
{
protected:
    // Packs without a layout file; no test here needs one, so the fixture's layout argument keeps
    // its empty default.
    juce::File pack(const juce::String& output, const juce::String& name, int groups = 1,
                    const juce::String& sample = "samples/tone.wav")
    {
        return libraryFolder.pack(output, name, groups, sample);
    }

    LibraryFolder libraryFolder;
    // Bound to the root of libraryFolder, which works only because libraryFolder is declared above
    // and so is constructed first.
    const juce::File& folder = libraryFolder.folder();
};
} // namespace

TEST_F(LibraryTest, ListsInstrumentsByPathIgnoringCaseAndLoadsTheFirst)
{
    const auto library = folder.getChildFile("library");
    pack("library/b.ose", "Bee");
    pack("library/A.ose", "Ay");
    pack("library/sub/c.OSE", "Cee");
    // A file with the instrument extension but no valid contents, to be skipped rather than
    // listed.
    library.getChildFile("z.ose").replaceWithText("not an instrument");

    COSP processor;
    processor.scanInstrumentFolders(library.getFullPathName());
    // Sorted by path ignoring case: A.ose, b.ose, then sub/c.OSE. The upper-case extension still
    // counts, subfolders are walked, and z.ose is dropped, so three programs remain.
    ASSERT_EQ(processor.getNumPrograms(), 3);
    EXPECT_EQ(processor.getProgramName(0), "Ay");
    EXPECT_EQ(processor.getProgramName(1), "Bee");
    EXPECT_EQ(processor.getProgramName(2), "Cee");
    EXPECT_EQ(processor.settings().getValue("1264070967.INSTRUMENTS"), library.getFullPathName())
        << "the folder is remembered (key names ignore case)";

    // No explicit load was asked for: the scan is expected to start loading program 0 by itself.
    ASSERT_TRUE(waitForLoad(processor));
    EXPECT_EQ(processor.instrument.name, "Ay");
    EXPECT_EQ(processor.getCurrentProgram(), 0);
    EXPECT_TRUE(processor.instrumentInfoText().startsWith("Vendor: Maker\n"))
        << "the loaded instrument's vendor, not that of the last file scanned (which has none)";

    // Quick program changes: only the last one is the instrument in the end.
    processor.setCurrentProgram(1);
    // Three requests follow one another without waiting; the out-of-range 7 must neither win nor
    // undo the request for 2.
    processor.setCurrentProgram(2);
    processor.setCurrentProgram(7); // not a program: nothing happens
    ASSERT_TRUE(waitForLoad(processor));
    EXPECT_EQ(processor.instrument.name, "Cee");
    EXPECT_EQ(processor.getCurrentProgram(), 2);
    // The processor's own index must agree with what the host reads through getCurrentProgram.
    EXPECT_EQ(processor.currentInstrumentIndex, 2);
}

TEST_F(LibraryTest, SavedStateReopensWithTheSameSettings)
{
    const auto file = pack("kit.ose", "Kit", 2);
    COSP processor;
    processor.loadInstrument(-1, file.getFullPathName(), {}, false);
    ASSERT_TRUE(waitForLoad(processor));
    ASSERT_EQ(processor.instrument.groupCount(), 2);

    // An instrument setting, a record of the second group and the group selection all change, and
    // each must come back from the chunk.
    processor.instrument.settings.gainDb = -9.0f;
    processor.instrument.group(1)->record.attackScale = 1.75f;
    processor.instrument.selectGroup(1);
    juce::MemoryBlock saved;
    processor.getStateInformation(saved);

    // A new instance (a reopened project) restores it all.
    COSP reopened;
    // A fresh instance stands for a reopened project: it must load the named file and then apply
    // the saved settings over it.
    reopened.setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
    ASSERT_TRUE(waitForLoad(reopened));
    EXPECT_EQ(reopened.instrument.name, "Kit");
    EXPECT_EQ(reopened.instrument.settings.gainDb, -9.0f);
    EXPECT_EQ(reopened.instrument.group(1)->record.attackScale, 1.75f);
    EXPECT_EQ(reopened.instrument.selectedGroupIndex(), 1);
    EXPECT_EQ(reopened.instrument.settings.colour, 4282400832u) << "the panel colour comes from the file";

    // The same chunk again only re-applies the settings.
    reopened.instrument.settings.gainDb = 0.0f;
    // The chunk names the instrument this instance already has, so no load is started, yet gainDb
    // returns from 0 to -9.
    reopened.setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
    EXPECT_FALSE(reopened.isLoadPending()) << "no reload for the instrument already requested";
    waitForLoad(reopened);
    // Both waits come before gainDb is read, since the pending check is already false at this
    // point.
    reopened.waitForLoaderIdle();
    EXPECT_EQ(reopened.instrument.settings.gainDb, -9.0f);
}

TEST_F(LibraryTest, StateWithAnotherGroupCountRestoresOnlyInstrumentSettings)
{
    const auto two = pack("two.ose", "Two", 2);
    const auto three = pack("three.ose", "Three", 3);
    COSP processor;
    processor.loadInstrument(-1, two.getFullPathName(), {}, false);
    ASSERT_TRUE(waitForLoad(processor));
    processor.instrument.settings.pan = 0.5f;
    processor.instrument.group(0)->record.decayScale = 0.25f;
    juce::MemoryBlock saved;
    processor.getStateInformation(saved);

    // The same path now holds an instrument with three groups.
    ASSERT_TRUE(three.copyFileTo(two));
    // The chunk still names two.ose, which now holds three groups: the instrument-wide pan
    // returns, but group 0's decay scale stays at its default 1.0.
    COSP reopened;
    reopened.setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
    ASSERT_TRUE(waitForLoad(reopened));
    ASSERT_EQ(reopened.instrument.groupCount(), 3);
    EXPECT_EQ(reopened.instrument.settings.pan, 0.5f);
    EXPECT_EQ(reopened.instrument.group(0)->record.decayScale, 1.0f);
}

TEST_F(LibraryTest, DamagedChunksChangeNothing)
{
    const auto file = pack("kit.ose", "Kit");
    COSP processor;
    processor.loadInstrument(-1, file.getFullPathName(), {}, false);
    ASSERT_TRUE(waitForLoad(processor));
    processor.instrument.settings.gainDb = -3.0f;
    // Copied whole and compared byte for byte below, so a change to any settings field by a
    // damaged chunk shows up.
    const auto before = processor.instrument.settings;

    const std::string path = file.getFullPathName().toStdString();
    // The cases read a chunk as a NUL-terminated path followed by a block. Each one breaks that
    // shape: no NUL, an empty path, a path to no file, an unknown path with too short a block, a
    // single byte, and a path whose bytes are not UTF-8.
    std::vector<std::pair<const char*, std::string>> chunks {
        { "no NUL", std::string(700, 'x') },
        { "empty path", std::string(1, '\0') + std::string(1200, '\x7f') },
        { "missing instrument", std::string("/nowhere/at/all.ose") + '\0' + std::string(1200, '\x01') },
        { "block shorter than the settings", path + "x" + '\0' + std::string(100, '\x01') },
        { "single byte", std::string(1, 'a') },
        { "path that is not UTF-8", std::string("/nowhere/\xff\xfe\xc3.ose") + '\0' + std::string(600, '\x01') },
    };
    for (const auto& [what, chunk] : chunks)
    {
        processor.setStateInformation(chunk.data(), static_cast<int>(chunk.size()));
        ASSERT_TRUE(waitForLoad(processor)) << what;
        EXPECT_EQ(std::memcmp(&processor.instrument.settings, &before, sizeof before), 0) << what;
        // After every failed restore the packed kit is still the loaded instrument.
        EXPECT_EQ(processor.loadedInstrumentPath, file.getFullPathName()) << what;
    }
    // An empty restore, after which the chunk to be saved is checked.
    processor.setStateInformation(nullptr, 0);
    juce::MemoryBlock afterFailure;
    processor.getStateInformation(afterFailure);
    // chunks[3] is the real path with an x appended and a 100-byte block; the save must return it
    // byte for byte.
    const auto& lastChunk = chunks[3].second;
    EXPECT_EQ(afterFailure, juce::MemoryBlock(lastChunk.data(), lastChunk.size()))
        << "after a restore that could not load, a save returns that chunk as it came";

    // The user choosing the loaded instrument again makes it the one a save names.
    processor.loadInstrument(-1, file.getFullPathName(), {}, false, COSP::LoadOrigin::window);

    // A block that holds the settings but not all of its group records restores the
    // settings alone.
    processor.instrument.group(0)->record.tuneSemitones = 3.0f;
    // Saved after the window's reload, so the chunk names this file. Cutting 100 bytes keeps the
    // path and settings but loses part of the group records.
    juce::MemoryBlock saved;
    processor.getStateInformation(saved);
    saved.setSize(saved.getSize() - 100);
    processor.instrument.settings.gainDb = 0.0f;
    processor.instrument.group(0)->record.tuneSemitones = 5.0f;
    processor.setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
    ASSERT_TRUE(waitForLoad(processor));
    processor.waitForLoaderIdle();
    EXPECT_EQ(processor.instrument.settings.gainDb, -3.0f);
    EXPECT_EQ(processor.instrument.group(0)->record.tuneSemitones, 5.0f) << "the group record is left as it is";
}

TEST_F(LibraryTest, MissingSamplesAreFoundBelowTheInstrumentFolderOrTheRememberedOne)
{
    // The instrument lies in lib/ while its zone names samples/tone.wav.
    const auto file = pack("lib/kit.ose", "Kit", 1, "samples/tone.wav");
    // The sample moves away: into a subfolder of the instrument's folder.
    const auto moved = folder.getChildFile("lib/deep/er/Tone.WAV");
    moved.getParentDirectory().createDirectory();
    // After the move the named sample is gone, so loading must search. The new name differs from
    // the old one in case as well as in folder.
    ASSERT_TRUE(folder.getChildFile("samples/tone.wav").moveFileTo(moved));

    COSP processor;
    processor.loadInstrument(-1, file.getFullPathName(), {}, false);
    ASSERT_TRUE(waitForLoad(processor));
    ASSERT_EQ(processor.instrument.group(0)->zoneCount(), 1) << "found below the instrument's folder, ignoring case";
    // The zone's source is the file that was found, not the path named in the instrument.
    EXPECT_EQ(processor.instrument.group(0)->zone(0)->source()->path(), moved.getFullPathName().toStdString());

    // Elsewhere: found below the remembered missing-sample folder.
    const auto elsewhere = folder.getChildFile("elsewhere/tone.wav");
    elsewhere.getParentDirectory().createDirectory();
    ASSERT_TRUE(moved.moveFileTo(elsewhere));
    processor.settings().setValue("missing folder", elsewhere.getParentDirectory().getFullPathName());
    COSP second;
    // The sample now lies outside lib/, so only the remembered missing-sample folder can lead the
    // fresh processor to it; it is set before the load starts.
    second.settings().setValue("missing folder", elsewhere.getParentDirectory().getFullPathName());
    second.loadInstrument(-1, file.getFullPathName(), {}, false);
    ASSERT_TRUE(waitForLoad(second));
    EXPECT_EQ(second.instrument.group(0)->zoneCount(), 1);
}

TEST_F(LibraryTest, LinkedFoldersAreFollowedOnceAndPipesAreNeverOpened)
{
    // Libraries and sample drives linked in from elsewhere, a link back up (a cycle)
    // and a named pipe with an instrument's name.
    pack("drive/strings.ose", "Strings", 1, "samples/tone.wav");
    const auto library = folder.getChildFile("library");
    pack("library/piano.ose", "Piano");
    // drive is linked into the library, so Strings can only be reached through the link.
    ASSERT_TRUE(folder.getChildFile("drive").createSymbolicLink(library.getChildFile("drive"), false));
    // drive/up leads back to the library itself, a cycle; the expected count of two shows it is
    // walked once.
    ASSERT_TRUE(library.createSymbolicLink(library.getChildFile("drive/up"), false));
    // again links the library a second time; Piano must still be listed once.
    ASSERT_TRUE(library.createSymbolicLink(library.getChildFile("again"), false));
    const auto pipe = library.getChildFile("pipe.ose");
    // A FIFO named like an instrument. Opening a FIFO for reading blocks until a writer appears,
    // so the scan has to pass it over without opening it.
    ASSERT_EQ(::mkfifo(pipe.getFullPathName().toRawUTF8(), 0600), 0);

    COSP processor;
    processor.scanInstrumentFolders(library.getFullPathName());
    ASSERT_EQ(processor.getNumPrograms(), 2) << "each real folder is walked once, and the pipe is no instrument";
    // Strings comes first because library/drive/strings.ose sorts before library/piano.ose.
    EXPECT_EQ(processor.getProgramName(0), "Strings");
    EXPECT_EQ(processor.getProgramName(1), "Piano");
    EXPECT_EQ(platform::openFileUtf8(pipe.getFullPathName().toStdString()), nullptr) << "opened without waiting for a writer";

    // A missing sample is found through a linked folder too, and a pipe with its
    // name is passed over.
    const auto samples = folder.getChildFile("samples");
    // A pipe called far.wav lies right in the search folder; it must be passed over in favour of
    // the real file reached through a link.
    ASSERT_EQ(::mkfifo(library.getChildFile("far.wav").getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_TRUE(samples.getChildFile("sub").createDirectory());
    ASSERT_TRUE(folder.getChildFile("samples/tone.wav").moveFileTo(samples.getChildFile("sub/far.wav")));
    // library/linked samples points to samples/, whose sub folder now holds far.wav.
    ASSERT_TRUE(samples.createSymbolicLink(library.getChildFile("linked samples"), false));
    processor.settings().setValue("missing folder", library.getFullPathName());
    char answer[2048] = {};
    // The found path is written into answer as a NUL-terminated string of at most the given size.
    processor.locateMissingSample("/gone/far.wav", answer, sizeof answer);
    std::error_code error;
    // equivalent compares the files themselves, because the answer may spell the path through the
    // link.
    EXPECT_TRUE(std::filesystem::equivalent(answer, samples.getChildFile("sub/far.wav").getFullPathName().toStdString(), error))
        << "found through a link: " << answer;
}

TEST_F(LibraryTest, LocatedPathsLongerThanTheEngineAnswerAreRefused)
{
    // A folder path of more than 511 bytes.
    juce::File deep = folder;
    // Three levels of 200 characters each make the folder path longer than 600 bytes, even before
    // the temporary folder's own path is added.
    for (int i = 0; i < 3; ++i)
        deep = deep.getChildFile(juce::String::repeatedString("d", 200));
    ASSERT_TRUE(deep.createDirectory());
    writeFile(deep.getChildFile("far.wav"), waveBytes({ .channels = 1, .data = constantPcm(10) }));

    COSP processor;
    processor.settings().setValue("missing folder", deep.getFullPathName());
    // 512 bytes cannot hold that path and its terminator, so the answer must stay empty rather
    // than hold a cut-off path.
    char answer[512] = {};
    processor.locateMissingSample("/gone/far.wav", answer, sizeof answer);
    EXPECT_EQ(answer[0], '\0');

    char roomy[2048] = {};
    // With 2048 bytes the same search returns the full path.
    processor.locateMissingSample("/gone/far.wav", roomy, sizeof roomy);
    EXPECT_EQ(juce::String(roomy), deep.getChildFile("far.wav").getFullPathName());
}

TEST(InstrumentFolder, LiesBesideThePlugInOrItsBundle)
{
    // For a module inside a .vst3 or .lv2 bundle, the folder lies beside the bundle and is named
    // after it, so the lib prefix is dropped. A bare module gets a folder beside itself, with its
    // extension replaced by .instruments or, if it has none, added.
    const std::pair<const char*, const char*> cases[] = {
        { "/home/u/.vst/KX-17.so", "/home/u/.vst/KX-17.instruments" },
        { "/home/u/.vst3/KX-17.vst3/Contents/x86_64-linux/KX-17.so", "/home/u/.vst3/KX-17.instruments" },
        { "/home/u/.lv2/KX-17.lv2/libKX-17.so", "/home/u/.lv2/KX-17.instruments" },
        { "/home/u/.local/lib/KX-17/KX-17", "/home/u/.local/lib/KX-17/KX-17.instruments" },
    };
    for (const auto& [module, folder] : cases)
        EXPECT_EQ(COSP::instrumentFolderFor(juce::File(module)).getFullPathName(), folder);
}

TEST(InstrumentInfo, SaysWhenNothingIsLoaded)
{
    COSP processor;
    // With nothing loaded the vendor line says so, and both version lines still follow.
    EXPECT_EQ(processor.instrumentInfoText(), "Vendor: No instrument loaded\nEngine Version: 2.90\nPlayer Version: 2.90");
}

TEST(ProcessorSettings, AreKeptInTheUsersConfigurationFolder)
{
    COSP processor;
    // The path is fixed under the user's ~/.config, whatever the processor instance.
    EXPECT_EQ(processor.settings().getFile(), juce::File("~/.config/Orlin Sampler Player/pluginsettings.dat"));
}
