// What a host session relies on: a save at any moment is complete, a failed restore
// loses nothing, parameters show what the engine holds, tools leave the user's setup
// alone and an instance without a window creates nothing of the desktop.

#include "LibraryFixture.h"

#include "MessageLoop.h"

#include "editor/CLookAndFeel.h"
#include "editor/COSPGUI.h"
#include "engine/MGroup.h"
#include "engine/MidiStatus.h"
#include "plugin/COSP.h"
#include "plugin/StateChunk.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

using namespace librarytest;

namespace
{
// Each test works in its own library folder. packWithSettings writes instruments into it, save and
// projectChunk build state chunks, and hostValue and setHostValue read and write host parameters
// by name in real units.
class HostSessionTest : public ::testing::Test
{
protected:
    // An instrument of the given groups whose settings say what the description says.
    juce::File packWithSettings(const juce::String& output, const juce::String& name, int groups, const juce::String& settings)
    {
        juce::String groupList;
        // Each group is active with attackScale 1.5 and has one zone on samples/tone.wav. This is
        // why Group 1 Attack reads 1.5 after a load.
        for (int g = 0; g < groups; ++g)
            groupList << (g > 0 ? "," : "") << R"({ "name": "G)" << g
                      << R"(", "record": { "active": 1, "attackScale": 1.5 }, "zones": [ { "sampleName": "samples/tone.wav" } ] })";
        // settings is pasted straight after "streaming": 0, so a non-empty value must begin with a
        // comma, as the callers' values do.
        const juce::String json = R"({ "name": ")" + name + R"(", "vendor": "Maker", "settings": { "streaming": 0)"
                                  + settings + R"( }, "groups": [ )" + groupList + " ] }";
        kx17::InstrumentDescription description;
        EXPECT_TRUE(kx17::InstrumentDescription::fromText(json, folder.getChildFile("description.json"), description).wasOk());
        const auto destination = folder.getChildFile(output);
        // Outputs such as library/a.ose or elsewhere/b.ose need their folder made before the
        // writer runs.
        destination.getParentDirectory().createDirectory();
        EXPECT_TRUE(kx17::InstrumentWriter::write(description, destination).wasOk());
        return destination;
    }

    static juce::MemoryBlock save(COSP& processor)
    {
        juce::MemoryBlock chunk;
        processor.getStateInformation(chunk);
        return chunk;
    }

    static float hostValue(COSP& processor, const juce::String& name)
    {
        // Parameters are matched by their displayed name, read up to 100 characters. Only ranged
        // parameters count, and their normalised value is converted to real units through the
        // parameter's range.
        for (auto* parameter : processor.getParameters())
            if (parameter->getName(100) == name)
                if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter))
                    return ranged->convertFrom0to1(parameter->getValue());
        // Records a non-fatal failure, so the test goes on with 0.
        ADD_FAILURE() << "no parameter " << name;
        return 0.0f;
    }

    static void setHostValue(COSP& processor, const juce::String& name, float value)
    {
        for (auto* parameter : processor.getParameters())
            if (parameter->getName(100) == name)
                if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter))
                    return ranged->setValueNotifyingHost(ranged->convertTo0to1(value));
        ADD_FAILURE() << "no parameter " << name;
    }

    // The chunk a project keeps for the instrument at path: the saved state block with
    // the LFO rate at 7.5, the LFO depth at 0.4 and the first group's attack at 0.5.
    static juce::MemoryBlock projectChunk(COSP& processor, const juce::File& path)
    {
        const auto saved = save(processor);
        // A saved chunk is the instrument path with its NUL, followed by the state block. blockAt
        // is the first byte after that NUL.
        const auto blockAt = std::strlen(static_cast<const char*>(saved.getData())) + 1;
        juce::MemoryBlock block(static_cast<const char*>(saved.getData()) + blockAt, saved.getSize() - blockAt);
        const auto put = [&](std::size_t offset, float value) { block.copyFrom(&value, static_cast<int>(offset), sizeof value); };
        // The settings record starts the block, and group records start at
        // StateChunk::groupsOffset, so the last write lands in the first group's record.
        put(offsetof(InstrumentSettings, lfoRate), 7.5f);
        put(offsetof(InstrumentSettings, lfoDepth), 0.4f);
        put(StateChunk::groupsOffset + offsetof(GroupRecord, attackScale), 0.5f);
        // The path put in front is the one given, not the loaded one, so a test can name another
        // instrument over this state block.
        juce::MemoryBlock chunk;
        const auto* utf8 = path.getFullPathName().toRawUTF8();
        chunk.append(utf8, std::strlen(utf8) + 1);
        chunk.append(block.getData(), block.getSize());
        return chunk;
    }

    static void play(COSP& processor, const juce::MidiMessage& message)
    {
        // Runs one 64-sample block over every output. Tests that call play prepare the processor
        // with 64-sample blocks.
        juce::AudioBuffer<float> buffer(processor.getTotalNumOutputChannels(), 64);
        juce::MidiBuffer midi;
        midi.addEvent(message, 0);
        processor.processBlock(buffer, midi);
    }

    LibraryFolder libraryFolder;
    const juce::File& folder = libraryFolder.folder();
};

// The path and group count a chunk claims, when its size matches them exactly.
struct ChunkShape
{
    // Stays false, with path empty and groups at -1, when the chunk has no NUL or is shorter than
    // the part before the group records.
    bool consistent = false;
    juce::String path;
    int32_t groups = -1;
};

ChunkShape shapeOf(const juce::MemoryBlock& chunk)
{
    ChunkShape shape;
    const auto* bytes = static_cast<const char*>(chunk.getData());
    // The search is bounded by the chunk's size, so a chunk without a NUL yields no shape rather
    // than a read past its end.
    const auto* nul = static_cast<const char*>(std::memchr(bytes, 0, chunk.getSize()));
    if (nul == nullptr)
        return shape;
    const auto blockAt = static_cast<std::size_t>(nul - bytes) + 1;
    if (chunk.getSize() < blockAt + StateChunk::groupsOffset)
        return shape;
    shape.path = juce::String::fromUTF8(bytes, static_cast<int>(nul - bytes));
    std::memcpy(&shape.groups, bytes + blockAt + StateChunk::groupCountOffset, 4);
    // For example, a 20-byte path plus its NUL with 3 groups is consistent only at 21 +
    // groupsOffset + 3 × sizeof(GroupRecord) bytes. The sign check comes first so a negative count
    // is never turned into a huge size.
    shape.consistent = shape.groups >= 0
                       && chunk.getSize() == blockAt + StateChunk::groupsOffset + static_cast<std::size_t>(shape.groups) * sizeof(GroupRecord);
    return shape;
}
} // namespace

TEST_F(HostSessionTest, EverySaveDuringProgramChangesIsCompleteAndNamesOneOfThem)
{
    // With 120 and 90 groups, the two instruments' chunks differ in size. A save that mixed A's
    // path with B's groups, or stopped early, would fail the size check.
    const auto a = packWithSettings("library/a.ose", "Ay", 120, {});
    const auto b = packWithSettings("library/b.ose", "Bee", 90, {});
    COSP processor;
    processor.scanInstrumentFolders(folder.getChildFile("library").getFullPathName());
    ASSERT_TRUE(waitForLoad(processor));

    // Another thread changes programs as fast as it can while this one saves.
    std::atomic<bool> done { false };
    std::thread host([&] {
        for (int i = 0; i < 60; ++i)
        {
            processor.setCurrentProgram(i % 2);
            // Only every third change (i = 0, 3, 6 and so on) waits for its load, so most changes
            // arrive while an earlier load is still pending.
            while (processor.isLoadPending() && (i % 3) == 0)
                std::this_thread::yield();
        }
        done = true;
    });
    int saves = 0;
    // Keeps saving while the other thread runs, and makes at least 50 saves even if that thread
    // ends first.
    while (!done.load() || saves < 50)
    {
        const auto shape = shapeOf(save(processor));
        ASSERT_TRUE(shape.consistent) << "save " << saves << " is cut or mixes two instruments";
        if (shape.path == a.getFullPathName())
            EXPECT_EQ(shape.groups, 120);
        else
            EXPECT_EQ(shape.path, b.getFullPathName()) << "save " << saves;
        ++saves;
    }
    host.join();
    // The last change, at i = 59, selects program 1, and the final save must name B with its 90
    // groups.
    ASSERT_TRUE(waitForLoad(processor));
    const auto last = shapeOf(save(processor));
    EXPECT_EQ(last.path, b.getFullPathName());
    EXPECT_EQ(last.groups, 90);
}

TEST_F(HostSessionTest, AFailedRestoreKeepsTheProjectsChunkAndCanBeTriedAgain)
{
    const auto a = packWithSettings("a.ose", "Ay", 2, {});
    const auto b = packWithSettings("b.ose", "Bee", 3, R"(, "gainDb": -12)");
    // A tool-role instance. As the tools test below shows, it neither scans the remembered library
    // nor writes the user's settings.
    COSP processor(COSP::Role::tool);

    // The project's chunk, saved with B loaded.
    processor.loadInstrument(-1, b.getFullPathName(), {}, false);
    ASSERT_TRUE(waitForLoad(processor));
    // This project chunk names B and carries B's settings, gainDb -12 among them.
    const auto project = save(processor);

    // B goes away (a disk not mounted); A is loaded when the project opens.
    const auto moved = folder.getChildFile("b-moved.ose");
    ASSERT_TRUE(b.moveFileTo(moved));
    processor.loadInstrument(-1, a.getFullPathName(), {}, false);
    ASSERT_TRUE(waitForLoad(processor));

    // Two attempts show that one failed restore leaves nothing behind that changes the next.
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        processor.setStateInformation(project.getData(), static_cast<int>(project.getSize()));
        ASSERT_TRUE(waitForLoad(processor));
        processor.waitForLoaderIdle();
        EXPECT_FALSE(processor.didLastLoadSucceed());
        EXPECT_EQ(processor.instrument.name, "Ay") << "the instrument loaded before is still whole";
        EXPECT_EQ(processor.instrument.groupCount(), 2);
        EXPECT_FLOAT_EQ(loadField(processor.instrument.settings.gainDb), 0.0f) << "B's settings never reach A";
        // Compared byte for byte: saving must hand the host back the chunk it gave, including B's
        // path and settings, not A's state.
        EXPECT_EQ(save(processor), project) << "attempt " << attempt << ": saving returns the project's chunk unchanged";
    }
    // A window opening asks for the instrument that is there again: no choice of the
    // user's, so the project's chunk stays.
    processor.loadInstrument(-1, processor.loadedInstrumentPath, {}, false);
    EXPECT_EQ(save(processor), project);

    // With B back, the same chunk loads it and its settings.
    ASSERT_TRUE(moved.moveFileTo(b));
    processor.setStateInformation(project.getData(), static_cast<int>(project.getSize()));
    ASSERT_TRUE(waitForLoad(processor));
    processor.waitForLoaderIdle();
    EXPECT_TRUE(processor.didLastLoadSucceed());
    EXPECT_EQ(processor.instrument.name, "Bee");
    EXPECT_FLOAT_EQ(loadField(processor.instrument.settings.gainDb), -12.0f);
    EXPECT_EQ(shapeOf(save(processor)).path, b.getFullPathName());
}

TEST_F(HostSessionTest, ARestoreAppliesOnlyToTheInstrumentItWasSavedWith)
{
    const auto a = packWithSettings("a.ose", "Ay", 2, {});
    COSP processor(COSP::Role::tool);
    processor.loadInstrument(-1, a.getFullPathName(), {}, false);
    ASSERT_TRUE(waitForLoad(processor));

    // A chunk naming a file that is not an instrument, restored twice in a row: the
    // second restore must not take the settings-only path onto A.
    const auto junk = folder.getChildFile("junk.ose");
    ASSERT_TRUE(junk.replaceWithText("not an instrument"));
    // The chunk starts from A's own saved state, with the path changed and gainDb set to -20. The
    // gain therefore shows whether these settings were applied to A.
    auto chunk = save(processor);
    const auto pathBytes = std::strlen(static_cast<const char*>(chunk.getData())) + 1;
    InstrumentSettings settings;
    std::memcpy(&settings, static_cast<const char*>(chunk.getData()) + pathBytes, sizeof settings);
    settings.gainDb = -20.0f;
    juce::MemoryBlock block(&settings, sizeof settings);
    // Holds only the path with its NUL and the settings record; no group count or group records
    // follow.
    const auto junkChunk = [&] {
        juce::MemoryBlock c;
        c.append(junk.getFullPathName().toRawUTF8(), std::strlen(junk.getFullPathName().toRawUTF8()) + 1);
        c.append(block.getData(), block.getSize());
        return c;
    }();
    processor.setStateInformation(junkChunk.getData(), static_cast<int>(junkChunk.getSize()));
    // The second restore arrives before the first has been waited for.
    processor.setStateInformation(junkChunk.getData(), static_cast<int>(junkChunk.getSize()));
    ASSERT_TRUE(waitForLoad(processor));
    processor.waitForLoaderIdle();
    EXPECT_EQ(processor.instrument.name, "Ay");
    // A stays loaded with its gain of 0; a gain of -20 would mean the junk chunk's settings
    // reached it.
    EXPECT_FLOAT_EQ(loadField(processor.instrument.settings.gainDb), 0.0f);
}

TEST_F(HostSessionTest, HostParametersShowWhatTheEngineHoldsAfterLoadsAndRestores)
{
    const auto a = packWithSettings("a.ose", "Ay", 2,
                                    R"(, "lfoRate": 3.0, "lfoDepth": 0.0, "filterCutoff": 0.0, "gainDb": -6)");
    COSP processor(COSP::Role::tool);
    // Counts only the notifications that tell the host to read parameter information again; value
    // changes are ignored.
    struct Counter : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details) override
        {
            parameterInfo += details.parameterInfoChanged ? 1 : 0;
        }
        int parameterInfo = 0;
    } counter;
    processor.addListener(&counter);

    processor.loadInstrument(-1, a.getFullPathName(), {}, false);
    ASSERT_TRUE(waitForLoad(processor));
    EXPECT_NEAR(hostValue(processor, "LFO Rate"), 3.0f, 1e-3f);
    EXPECT_NEAR(hostValue(processor, "LFO Depth"), 0.0f, 1e-6f);
    EXPECT_NEAR(hostValue(processor, "Filter Cutoff Frequency"), 0.0f, 1e-6f);
    EXPECT_NEAR(hostValue(processor, "Gain"), -6.0f, 1e-3f);
    EXPECT_NEAR(hostValue(processor, "Group 1 Attack"), 1.5f, 1e-3f);
    EXPECT_NEAR(hostValue(processor, "Group 3 Attack"), 1.0f, 1e-3f) << "a group the instrument lacks shows its default";
    EXPECT_FLOAT_EQ(loadField(processor.instrument.settings.lfoRate), 3.0f) << "showing writes nothing back";
    EXPECT_GE(counter.parameterInfo, 1) << "the host is told to read them again";

    // A restore changes what the host sees, and tells it so.
    auto chunk = save(processor);
    // The offset of lfoRate in the chunk: past the path and its NUL, plus its offset within the
    // settings record.
    const auto at = std::strlen(static_cast<const char*>(chunk.getData())) + 1 + offsetof(InstrumentSettings, lfoRate);
    const float rate = 7.5f;
    chunk.copyFrom(&rate, static_cast<int>(at), sizeof rate);
    const int before = counter.parameterInfo;
    processor.setStateInformation(chunk.getData(), static_cast<int>(chunk.getSize()));
    processor.waitForLoaderIdle();
    // Turns the message loop for 20 ms so that anything the restore left for the message thread is
    // handled before the checks.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    EXPECT_NEAR(hostValue(processor, "LFO Rate"), 7.5f, 1e-3f);
    EXPECT_GT(counter.parameterInfo, before);
    processor.removeListener(&counter);
}

// A host reads the parameters as soon as a restore returns (a VST3 host copies them
// into its controller then) and may play or bounce at once: nothing of the instrument's
// own load may land after the restore and undo it.
TEST_F(HostSessionTest, ARestoreOfTheLoadedInstrumentLandsBeforeItReturns)
{
    // The LFO depth follows the mod wheel, which the load returns to rest.
    const auto a = packWithSettings("a.ose", "Ay", 2, R"(, "lfoRate": 3.0, "lfoDepthSource": 1, "lfoDepth": 0.0)");
    COSP processor(COSP::Role::tool);
    // Uses 64-sample blocks to match play().
    processor.prepareToPlay(44100.0, 64);
    processor.loadInstrument(-1, a.getFullPathName(), {}, false);
    ASSERT_TRUE(waitForLoad(processor));

    const auto project = projectChunk(processor, a);
    // No wait follows the restore: the checks run as soon as it returns, as a host's would.
    processor.setStateInformation(project.getData(), static_cast<int>(project.getSize()));
    EXPECT_FLOAT_EQ(loadField(processor.instrument.settings.lfoRate), 7.5f);
    EXPECT_NEAR(hostValue(processor, "LFO Rate"), 7.5f, 1e-3f);
    EXPECT_NEAR(hostValue(processor, "Group 1 Attack"), 0.5f, 1e-3f);
    EXPECT_EQ(save(processor), project);

    // Playing a note runs a block after the restore. The depth must stay at 0.4 and the save must
    // stay unchanged.
    play(processor, juce::MidiMessage::noteOn(1, 60, 0.8f));
    EXPECT_FLOAT_EQ(loadField(processor.instrument.settings.lfoDepth), 0.4f) << "the load's controller reset came after the restore";
    EXPECT_EQ(save(processor), project);
}

// A restore that has to wait, for the loader (held here through the model lock) or
// for its own instrument's load, shows the host its values when it returns; what
// the host and MIDI change before it lands is what it lands with.
TEST_F(HostSessionTest, AWaitingRestoreShowsItsValuesAtOnceAndKeepsWhatFollowsIt)
{
    const auto a = packWithSettings("a.ose", "Ay", 2, R"(, "lfoRate": 3.0, "gainDb": -6, "pan": 0.0)");
    const auto b = packWithSettings("b.ose", "Bee", 2, R"(, "lfoRate": 4.0, "gainDb": -12)");
    // Runs once with the loaded instrument A and once with B, a different file, so both kinds of
    // waiting restore are covered.
    for (const auto& restoredFile : { a, b })
    {
        SCOPED_TRACE(restoredFile.getFileName());
        COSP processor(COSP::Role::tool);
        processor.prepareToPlay(44100.0, 64);
        processor.loadInstrument(-1, a.getFullPathName(), {}, false);
        ASSERT_TRUE(waitForLoad(processor));
        // The block comes from A's saved state even when the path is B's. A landed restore of B
        // therefore takes A's gain of -6, not B's -12, along with the rate of 7.5.
        const auto project = projectChunk(processor, restoredFile);

        juce::WaitableEvent holding, letGo;
        std::thread holder([&] {
            // The holder thread keeps the model held until letGo is signalled; holding tells this
            // thread that it has the model.
            processor.readModel([&] {
                holding.signal();
                letGo.wait(-1);
            });
        });
        // The restore must start only once the model is held; otherwise it could land at once.
        holding.wait(-1);

        processor.setStateInformation(project.getData(), static_cast<int>(project.getSize()));
        // When the restore returns, the engine still holds 3.0, while the host parameters already
        // show the chunk's 7.5, -6 and 0.5.
        EXPECT_FLOAT_EQ(loadField(processor.instrument.settings.lfoRate), 3.0f) << "the restore waits for the loader";
        EXPECT_NEAR(hostValue(processor, "LFO Rate"), 7.5f, 1e-3f);
        EXPECT_NEAR(hostValue(processor, "Gain"), -6.0f, 1e-3f);
        EXPECT_NEAR(hostValue(processor, "Group 1 Attack"), 0.5f, 1e-3f);

        // These are changes from the host and from MIDI, made after the restore returned but
        // before it lands.
        setHostValue(processor, "Gain", -3.0f);
        setHostValue(processor, "Group 1 Attack", 1.8f);
        play(processor, juce::MidiMessage::controllerEvent(1, MidiController::pan, 127));
        EXPECT_NEAR(hostValue(processor, "Gain"), -3.0f, 1e-3f);
        // A save meanwhile returns the restore as it will land, or while its own
        // instrument loads the project's chunk as it came.
        const auto waiting = save(processor);
        const auto blockAt = std::strlen(static_cast<const char*>(waiting.getData())) + 1;
        float savedGain = 0.0f;
        std::memcpy(&savedGain, static_cast<const char*>(waiting.getData()) + blockAt + offsetof(InstrumentSettings, gainDb), sizeof savedGain);
        EXPECT_EQ(shapeOf(waiting).path, restoredFile.getFullPathName());
        // For A, the save already carries the host's -3. For B, whose load is still to come, the
        // save is the project's chunk byte for byte.
        if (restoredFile == a)
            EXPECT_FLOAT_EQ(savedGain, -3.0f);
        else
            EXPECT_EQ(waiting, project);

        // Releases the model so the restore can land.
        letGo.signal();
        holder.join();
        ASSERT_TRUE(waitForLoad(processor));
        processor.waitForLoaderIdle();
        EXPECT_EQ(processor.instrument.name, restoredFile == a ? "Ay" : "Bee");
        const auto& settings = processor.instrument.settings;
        // The rate comes from the chunk, but gain, pan and attack come from the changes made while
        // the restore waited.
        EXPECT_FLOAT_EQ(loadField(settings.lfoRate), 7.5f);
        EXPECT_FLOAT_EQ(loadField(settings.gainDb), -3.0f) << "the host's change after the restore";
        EXPECT_FLOAT_EQ(loadField(settings.pan), 63.0f / 64.0f) << "the controller played after the restore";
        EXPECT_FLOAT_EQ(loadField(processor.instrument.group(0)->record.attackScale), 1.8f);
        EXPECT_NEAR(hostValue(processor, "Gain"), -3.0f, 1e-3f);
        EXPECT_NEAR(hostValue(processor, "Group 1 Attack"), 1.8f, 1e-3f);
        EXPECT_EQ(shapeOf(save(processor)).path, restoredFile.getFullPathName());
    }
}

TEST_F(HostSessionTest, ToolsNeitherScanTheLibraryNorWriteTheSettings)
{
    const auto a = packWithSettings("library/a.ose", "Ay", 1, {});
    const auto library = folder.getChildFile("library").getFullPathName();
    juce::File settingsFile;
    {
        // The user's plug-in remembers the library.
        COSP plugin;
        plugin.scanInstrumentFolders(library);
        ASSERT_TRUE(waitForLoad(plugin));
        // The settings file this plug-in used; its text is kept to compare after the tool is done.
        settingsFile = plugin.settings().getFile();
    }
    ASSERT_TRUE(settingsFile.existsAsFile());
    const auto before = settingsFile.loadFileAsString();
    {
        COSP plugin;
        // A fresh plug-in finds the library from the settings the first one wrote, so it has the
        // one program.
        EXPECT_EQ(plugin.getNumPrograms(), 1) << "a new plug-in scans the remembered library";
        ASSERT_TRUE(waitForLoad(plugin));
    }

    COSP tool(COSP::Role::tool);
    // A tool starts with no programs and no load pending, unlike the plug-ins above.
    EXPECT_EQ(tool.getNumPrograms(), 0);
    EXPECT_FALSE(tool.isLoadPending());
    const auto other = packWithSettings("elsewhere/b.ose", "Bee", 1, {});
    // An explicit scan still works in a tool, and it loads Bee.
    tool.scanInstrumentFolders(other.getParentDirectory().getFullPathName());
    ASSERT_TRUE(waitForLoad(tool));
    EXPECT_EQ(tool.instrument.name, "Bee");
    // Even when asked to save, the tool's settings leave the user's file as it was before.
    tool.settings().saveIfNeeded();
    EXPECT_EQ(settingsFile.loadFileAsString(), before) << "the user's settings file is untouched";
}

TEST_F(HostSessionTest, AnInstanceWithoutAWindowLeavesTheDesktopsLookAlone)
{
    COSP processor;
    // Before any editor is created, the default look is not the instrument's; creating an editor
    // changes it.
    EXPECT_EQ(dynamic_cast<CLookAndFeel*>(&juce::LookAndFeel::getDefaultLookAndFeel()), nullptr);
    std::unique_ptr<juce::AudioProcessorEditor> editor(processor.createEditorIfNeeded());
    EXPECT_NE(dynamic_cast<CLookAndFeel*>(&juce::LookAndFeel::getDefaultLookAndFeel()), nullptr)
        << "the window and its dialogs take the instrument's look";
    editor.reset();
}

namespace
{
bool hasDisplay()
{
    // Tests that show a window skip when DISPLAY is unset or empty.
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && *display != '\0';
}

// Turns the message loop until a question or message box is on screen, or the load is over.
bool waitForQuestion(COSP& processor, int timeoutMs = 30000)
{
    auto* modal = juce::ModalComponentManager::getInstance();
    const auto until = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs);
    // Each turn runs the loop for 10 ms. Once the load is over, it runs 20 ms more so that a
    // question posted at the end can appear, and only then gives up with false.
    while (modal->getNumModalComponents() == 0 && juce::Time::getMillisecondCounter() < until)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
        if (!processor.isLoadPending())
            juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
        if (!processor.isLoadPending() && modal->getNumModalComponents() == 0)
            return false;
    }
    // Also returns false when the time runs out with nothing on screen.
    return modal->getNumModalComponents() > 0;
}

int openAlertWindows()
{
    int count = 0;
    // Counts the desktop's top-level components that are alert windows.
    for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
        count += dynamic_cast<juce::AlertWindow*>(juce::Desktop::getInstance().getComponent(i)) != nullptr ? 1 : 0;
    return count;
}

juce::MemoryBlock chunkNaming(const juce::File& file)
{
    juce::MemoryBlock chunk;
    const auto* path = file.getFullPathName().toRawUTF8();
    // A chunk of only the path and its NUL, with no state block after it.
    chunk.append(path, std::strlen(path) + 1);
    return chunk;
}
} // namespace

// Only a load the user starts in the window may ask for a missing sample folder. A
// host's program change or restore runs unattended: it never asks, and completes
// with the sample missing, whether or not the window is open.
TEST(EditorSessionTest, LoadsAHostStartsNeverAskForAMissingSample)
{
    if (!hasDisplay())
        GTEST_SKIP() << "needs a display to show the question";
    LibraryFolder library;
    // gone.wav exists while the pack is written and is deleted afterwards, so b.ose refers to a
    // sample that is missing.
    ASSERT_TRUE(library.file("samples/tone.wav").copyFileTo(library.file("samples/gone.wav")));
    library.pack("library/a.ose", "Present", 1);
    const auto missing = library.pack("library/b.ose", "Missing", 1, "samples/gone.wav");
    ASSERT_TRUE(library.file("samples/gone.wav").deleteFile());

    // Two loads that a host starts: a program change to program 1, the Missing instrument, and a
    // restore of a chunk naming that instrument.
    const std::pair<const char*, std::function<void(COSP&)>> hostLoads[] {
        { "program change", [](COSP& p) { p.setCurrentProgram(1); } },
        { "restore", [&missing](COSP& p) {
              const auto chunk = chunkNaming(missing);
              p.setStateInformation(chunk.getData(), static_cast<int>(chunk.getSize()));
          } },
    };
    for (const auto& [what, load] : hostLoads)
    {
        SCOPED_TRACE(what);
        COSP processor;
        processor.scanInstrumentFolders(library.file("library").getFullPathName());
        ASSERT_TRUE(waitForLoad(processor));
        // The window is open, so a question could be shown if the load asked one.
        std::unique_ptr<juce::AudioProcessorEditor> editor(processor.createEditorIfNeeded());
        load(processor);
        EXPECT_FALSE(waitForQuestion(processor)) << "a question was put on screen";
        ASSERT_TRUE(waitForLoad(processor));
        // The load counts as succeeded, with its one sample listed as missing.
        EXPECT_TRUE(processor.didLastLoadSucceed());
        EXPECT_EQ(processor.instrument.name, "Missing");
        EXPECT_EQ(processor.instrument.missingSamples.size(), 1u);
        editor.reset();
    }
}

// A newer request takes over from a load that waits on the user's answer.
TEST(EditorSessionTest, ANewerLoadWithdrawsTheOpenQuestion)
{
    if (!hasDisplay())
        GTEST_SKIP() << "needs a display to show the question";
    LibraryFolder library;
    ASSERT_TRUE(library.file("samples/tone.wav").copyFileTo(library.file("samples/gone.wav")));
    const auto kit = library.pack("kit.ose", "Kit", 1, "samples/gone.wav");
    const auto keys = library.pack("keys.ose", "Keys", 1);
    ASSERT_TRUE(library.file("samples/gone.wav").deleteFile());
    COSP processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor(processor.createEditorIfNeeded());
    // Started from the window, this load asks for the missing sample folder.
    processor.loadInstrument(-1, kit.getFullPathName(), {}, false, COSP::LoadOrigin::window);
    ASSERT_TRUE(waitForQuestion(processor)) << "the folder question was never shown";

    const auto chunk = chunkNaming(keys);
    processor.setStateInformation(chunk.getData(), static_cast<int>(chunk.getSize()));
    // The restore must finish even though the kit load's question was open when it came.
    ASSERT_TRUE(waitForLoad(processor)) << "the restore waited behind the question";
    // Gives the withdrawn question time to close.
    messageloop::runMessageLoop(50);
    EXPECT_EQ(juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0) << "the question is still open";
    EXPECT_EQ(processor.instrument.name, "Keys");
    editor.reset();
}

// Failures while the window is open are reported in one message box at a time: a
// newer failure takes it over, and the box goes with the window.
TEST(EditorSessionTest, FailuresShareOneMessageBoxThatShowsTheLatest)
{
    if (!hasDisplay())
        GTEST_SKIP() << "needs a display to show a message box";
    LibraryFolder library;
    const auto junk = [&library](const char* name) {
        const auto file = library.file(name);
        EXPECT_TRUE(file.replaceWithText("not an instrument"));
        return file;
    };
    const auto first = junk("first.ose"), second = junk("second.ose");
    // A pack whose layout text is malformed XML, so the load fails with a layout error rather than
    // as an unreadable file.
    const auto badLayout = library.pack("layout.ose", "Layout", 1, "samples/tone.wav", "<Player><label></Player>");
    COSP processor;
    auto editor = std::unique_ptr<juce::AudioProcessorEditor>(processor.createEditorIfNeeded());
    auto* gui = dynamic_cast<COSPGUI*>(editor.get());
    ASSERT_NE(gui, nullptr);
    // Counts the alert windows already on the desktop, so the checks count only the one this test
    // expects.
    const auto before = openAlertWindows();

    struct Step
    {
        juce::File file;
        const char* shownText;
    };
    // Three failures in a row. After each there is exactly one more alert window than at the
    // start, so each new box replaces the last rather than stacking.
    for (const auto& [file, shownText] : { Step { first, "Unable to load this instrument: " }, Step { second, "Unable to load this instrument: " },
                                           Step { badLayout, "Layout XML Format Error" } })
    {
        SCOPED_TRACE(file.getFileName().toStdString());
        processor.loadInstrument(-1, file.getFullPathName(), {}, false);
        ASSERT_TRUE(waitForLoad(processor));
        messageloop::runMessageLoop(20);
        ASSERT_NE(gui->messageBox(), nullptr);
        EXPECT_TRUE(gui->messageBox()->getDescription().contains(shownText)) << gui->messageBox()->getDescription();
        // The layout error's text is not checked for the file's path.
        if (file != badLayout)
        {
            EXPECT_TRUE(gui->messageBox()->getDescription().contains(file.getFullPathName()));
        }
        EXPECT_EQ(openAlertWindows(), before + 1);
    }

    editor.reset();
    messageloop::runMessageLoop(20);
    EXPECT_EQ(openAlertWindows(), before) << "the box outlived the window";
    EXPECT_EQ(juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
}

// With a window open and a desktop to show it on, a missing sample of a load the
// user started is asked for; closing the instance withdraws the question at once.
TEST(EditorSessionTest, ClosingWhileTheMissingSampleQuestionIsOpenReturnsAtOnce)
{
    if (!hasDisplay())
        GTEST_SKIP() << "needs a display to show the question";
    LibraryFolder library;
    ASSERT_TRUE(library.file("samples/tone.wav").copyFileTo(library.file("samples/gone.wav")));
    const auto file = library.pack("kit.ose", "Kit", 1, "samples/gone.wav");
    ASSERT_TRUE(library.file("samples/gone.wav").deleteFile());
    auto processor = std::make_unique<COSP>();
    std::unique_ptr<juce::AudioProcessorEditor> editor(processor->createEditorIfNeeded());
    ASSERT_NE(editor, nullptr);
    // Started from the window, so the folder question is shown.
    processor->loadInstrument(-1, file.getFullPathName(), {}, false, COSP::LoadOrigin::window);

    auto* modal = juce::ModalComponentManager::getInstance();
    ASSERT_TRUE(waitForQuestion(*processor)) << "the folder question was never shown";
    EXPECT_TRUE(processor->isLoadPending()) << "the load waits for the answer";

    // The editor goes first, and the question is still open when the instance is destroyed.
    editor.reset();
    const auto start = juce::Time::getMillisecondCounterHiRes();
    // Destroying the instance must return within a second, even though the load is still waiting
    // on the answer.
    processor.reset();
    EXPECT_LT(juce::Time::getMillisecondCounterHiRes() - start, 1000.0) << "closing waited for the question";
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    EXPECT_EQ(modal->getNumModalComponents(), 0) << "the question went away with the instance";
}

TEST_F(HostSessionTest, NamesThatAreNotUtf8AreShownByteForByte)
{
    // A name written in a single-byte Windows encoding: "Ay" becomes 0xE9 'y'.
    const auto file = packWithSettings("library/a.ose", "Ay", 1, {});
    juce::MemoryBlock bytes;
    ASSERT_TRUE(file.loadFileAsData(bytes));
    constexpr int nameAt = 4 + 4 + 1; // magic, version, embedded flag
    // Checks that the name really starts at that byte before changing it.
    ASSERT_EQ(static_cast<char>(bytes[nameAt]), 'A');
    bytes[nameAt] = static_cast<char>(0xE9);
    ASSERT_TRUE(file.replaceWithData(bytes.getData(), bytes.getSize()));

    COSP processor(COSP::Role::tool);
    processor.scanInstrumentFolders(file.getParentDirectory().getFullPathName());
    ASSERT_EQ(processor.getNumPrograms(), 1);
    // The byte 0xE9 is shown as the character with that same code, followed by y.
    EXPECT_EQ(processor.getProgramName(0), juce::String::charToString(0xE9) + "y");
    ASSERT_TRUE(waitForLoad(processor));
    EXPECT_TRUE(processor.didLastLoadSucceed());
}
